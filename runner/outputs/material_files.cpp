#include "runner/outputs/material_files.h"
#include "runner/files/native_files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "runner/files/json_text.h"
#include "runner/files/output_file.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && isSpace(text[a])) ++a;
    while (b > a && isSpace(text[b - 1])) --b;
    return text.substr(a, b - a);
}

struct Token {
    size_t start, end;
};

std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) out.push_back({start, i});
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool isNumber(const std::string& text) {
    double value = 0;
    const char* first = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(first, text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool isTextureStatement(const std::string& keyword) {
    const std::string k = lower(keyword);
    return k.rfind("map_", 0) == 0 || k == "bump" || k == "disp" || k == "decal" || k == "refl" || k == "norm";
}

/// The reference's place in statementArguments: [start, end).
std::pair<size_t, size_t> referenceSpan(const std::string& args) {
    const std::vector<Token> t = tokens(args);
    auto text = [&](size_t i) { return args.substr(t[i].start, t[i].end - t[i].start); };
    size_t i = 0;
    while (i < t.size() && args[t[i].start] == '-' && !isNumber(text(i))) {
        const std::string option = lower(text(i));
        ++i;
        size_t arguments = 0, upTo = 0;
        if (option == "-o" || option == "-s" || option == "-t") {
            upTo = 3;  // one to three numbers
        } else if (option == "-mm") {
            arguments = 2;
        } else if (option == "-blendu" || option == "-blendv" || option == "-cc" || option == "-clamp" ||
                   option == "-bm" || option == "-boost" || option == "-texres" || option == "-imfchan" ||
                   option == "-type") {
            arguments = 1;
        }
        for (size_t k = 0; k < arguments && i < t.size(); ++k) ++i;
        for (size_t k = 0; k < upTo && i < t.size() && isNumber(text(i)); ++k) ++i;
    }
    if (i >= t.size()) return {args.size(), args.size()};
    return {t[i].start, t.back().end};
}

bool readableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

/// Whether the file at path is a regular file this process can open for reading; reason
/// otherwise.
bool readableSource(const fs::path& path, std::string& reason) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) {
        reason = fs::exists(path, ec) ? "not a regular file" : std::strerror(ENOENT);
        return false;
    }
    std::FILE* in = std::fopen(path.string().c_str(), "rb");
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    std::fclose(in);
    return true;
}

/// reference resolved from folder: as written, or with `\` read as a separator (files made
/// on Windows) when only that form names a file.
fs::path resolve(const fs::path& folder, const std::string& reference) {
    const fs::path written = folder / fs::path(reference);
    if (readableFile(written) || reference.find('\\') == std::string::npos) return written;
    std::string slashed = reference;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const fs::path other = folder / fs::path(slashed);
    return readableFile(other) ? other : written;
}

std::string canonicalText(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return (ec ? fs::absolute(path, ec) : canonical).lexically_normal().string();
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

/// Reads a text file of at most kMaxMaterialFile bytes; false with reason otherwise.
constexpr uintmax_t kMaxMaterialFile = uintmax_t(64) << 20;

bool readText(const fs::path& path, std::string& text, std::string& reason) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) {
        reason = ec ? ec.message() : fs::exists(path, ec) ? "not a regular file" : std::strerror(ENOENT);
        return false;
    }
    const uintmax_t size = fs::file_size(nativePath(path), ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    if (size > kMaxMaterialFile) {
        reason = "larger than 64 MiB, which no material file is";
        return false;
    }
    std::ifstream in(nativePath(path), std::ios::binary);
    if (!in) {
        reason = lastOsError();
        return false;
    }
    text.assign(size_t(size), '\0');
    in.read(text.data(), std::streamsize(size));
    if (!in || in.gcount() != std::streamsize(size)) {
        reason = in.bad() ? lastOsError() : "the file changed while it was read";
        return false;
    }
    return true;
}

class Finder {
public:
    Finder(const std::string& outDir, MaterialFiles::Builder& out) : outDir_(outDir), out_(out) {
        // Names of the run's own files in the folder: a material file of that name from
        // elsewhere is copied under another (`tenvik-run_2.js`).
        for (const char* own : {"index.html", "tenvik-run.js", "tenvik-viewer.js", "scene.glb", "contact.png"})
            taken_.insert(own);
    }

    /// The name in the output folder for source (a new copy is planned the first time).
    /// Empty when source is already there under that name (nothing to copy).
    std::string placeFor(const fs::path& source, const std::string& reference, bool& planned) {
        const std::string key = canonicalText(source);
        planned = false;
        auto known = bySource_.find(key);
        if (known != bySource_.end()) return known->second;
        const std::string base = copyName(reference);
        std::string name = base;
        const size_t dot = base.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
        const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
        for (int n = 2; taken_.count(lower(name)); ++n) name = stem + "_" + std::to_string(n) + ext;
        taken_.insert(lower(name));
        bySource_[key] = name;
        const fs::path target = fs::path(outDir_) / name;
        planned = !sameFile(source, target);
        out_.inputs.push_back(key);
        return name;
    }

    /// The materials of the `.mtl` at source, its copy planned with its textures.
    void material(const fs::path& source, const std::string& reference, const std::string& meshFile,
                  std::string& copy, std::map<std::string, Material>& materials) {
        std::string text, reason;
        if (!readText(source, text, reason)) {
            out_.warnings.push_back(meshFile + " names the material file " + reference + " (" + source.string() +
                                    "), which cannot be read: " + reason + "; output OBJs name it as written");
            copy.clear();
            return;
        }
        MtlPass pass{source, source.parent_path(), false, {}, false, materials, 0};
        copy = placeFor(source, reference, pass.planned);
        // Line by line, line ends kept; texture references pointed at their copies.
        std::string rewritten;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            ++pass.line;
            rewritten += mtlLine(text.substr(at, end - at), pass) + (end < text.size() ? "\n" : "");
            at = end + 1;
        }
        if (pass.planned)
            out_.copies.push_back({canonicalText(source), (fs::path(outDir_) / copy).string(),
                                   pass.changed ? std::optional<std::string>(rewritten) : std::nullopt});
    }

private:
    /// What one `.mtl` file's lines share as they are read.
    struct MtlPass {
        fs::path source;
        fs::path folder;
        bool planned;         ///< the file is copied (it is not already in the output folder)
        std::string current;  ///< the material being defined
        bool changed;         ///< a texture line names a copy of another name
        std::map<std::string, Material>& materials;
        size_t line;          ///< of the line being read, from 1
    };

    /// One line of a `.mtl`, as its copy has it; its colour or texture noted.
    std::string mtlLine(const std::string& line, MtlPass& pass) {
        const std::vector<Token> t = tokens(line);
        if (t.empty() || line[t[0].start] == '#') return line;
        const std::string keyword = line.substr(t[0].start, t[0].end - t[0].start);
        const std::string args = line.substr(t[0].end);
        const std::string key = lower(keyword);
        // A name that goes into the glb (newmtl, a texture's file name): said once if not UTF-8.
        if (key == "newmtl" || isTextureStatement(keyword))
            asUtf8(trim(args), pass.source.string() + " line " + std::to_string(pass.line) + " (" + keyword + ")",
                   out_.warnings);
        if (key == "newmtl") {
            pass.current = trim(args);
            pass.materials.emplace(pass.current, Material{pass.current, std::nullopt, std::nullopt, {}});
        } else if (!pass.current.empty() && (key == "kd" || key == "d" || key == "tr")) {
            colour(key, args, pass.materials[pass.current], pass.current);
        }
        if (!isTextureStatement(keyword)) return line;
        const auto span = referenceSpan(args);
        const std::string texture = trim(args.substr(span.first, span.second - span.first));
        if (texture.empty()) return line;
        const std::string name = textureCopy(texture, key, pass);
        if (name.empty() || name == texture) return line;
        pass.changed = true;
        const size_t offset = t[0].end + span.first;
        return line.substr(0, offset) + name + line.substr(t[0].end + span.second);
    }

    /// Kd, d or Tr of the material being defined.
    static void colour(const std::string& key, const std::string& args, Material& m, const std::string& current) {
        if (m.name != current) return;
        std::vector<double> numbers;
        for (const Token& k : tokens(args)) {
            const std::string s = args.substr(k.start, k.end - k.start);
            if (!isNumber(s)) break;
            numbers.push_back(std::stod(s));
        }
        if (numbers.empty()) return;
        if (key == "kd")
            m.diffuse = std::array<double, 3>{numbers[0], numbers.size() >= 3 ? numbers[1] : numbers[0],
                                              numbers.size() >= 3 ? numbers[2] : numbers[0]};
        if (key == "d") m.opacity = numbers[0];
        if (key == "tr" && !m.opacity) m.opacity = 1 - numbers[0];
    }

    /// The texture named in a `.mtl`: its copy planned (when the `.mtl` is copied) and the
    /// name the copy's line gives it; empty when it stays as written (it cannot be read, or
    /// the `.mtl` is already in the output folder).
    std::string textureCopy(const std::string& texture, const std::string& key, MtlPass& pass) {
        const fs::path source = resolve(pass.folder, texture);
        std::string reason;
        if (!readableSource(source, reason)) {
            out_.warnings.push_back(pass.source.string() + " names the texture " + texture + " (" + source.string() +
                                    "), which cannot be read: " + reason + "; the copy names it as written");
            return {};
        }
        if (key == "map_kd" && !pass.current.empty() && pass.materials[pass.current].texturePath.empty())
            pass.materials[pass.current].texturePath = source.string();
        if (!pass.planned) {
            // The .mtl is already in the output folder: its references resolve there as
            // they are, and nothing is copied beside it.
            out_.inputs.push_back(canonicalText(source));
            return {};
        }
        bool planned = false;
        const std::string name = placeFor(source, texture, planned);
        if (planned) out_.copies.push_back({canonicalText(source), (fs::path(outDir_) / name).string(), std::nullopt});
        return name;
    }

    std::string outDir_;
    MaterialFiles::Builder& out_;
    std::map<std::string, std::string> bySource_;  ///< canonical source -> name in the folder
    std::set<std::string> taken_;                  ///< names given, in lower case
};

}  // namespace

std::string copyName(const std::string& reference) {
    const size_t slash = reference.find_last_of("/\\");
    std::string name = slash == std::string::npos ? reference : reference.substr(slash + 1);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("<>:\"|?*", c)) c = '_';
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.empty()) name = "material";
    return name;
}

std::string textureReference(const std::string& statementArguments) {
    const auto span = referenceSpan(statementArguments);
    return trim(statementArguments.substr(span.first, span.second - span.first));
}

std::string meshFileOf(const standin::ObjectDesc& mesh, const std::string& sceneDirectory) {
    if (!mesh.meshSequencePattern.empty()) return mesh.meshPath;
    return (fs::path(sceneDirectory) / fs::path(mesh.meshPath)).lexically_normal().string();
}

MaterialFiles MaterialFiles::find(const std::vector<const standin::ObjectDesc*>& meshes,
                                  const std::vector<std::string>& meshFiles, const std::string& outDir) {
    MaterialFiles files;
    Builder builder;
    Finder finder(outDir, builder);
    std::map<std::string, std::pair<std::string, std::map<std::string, Material>>> read;  // canonical -> copy, materials
    for (size_t m = 0; m < meshes.size() && m < meshFiles.size(); ++m) {
        const standin::ObjectDesc& mesh = *meshes[m];
        const fs::path folder = fs::path(meshFiles[m]).parent_path();
        std::map<std::string, Material> materials;
        for (size_t l = 0; l < mesh.fileLines.size(); ++l) {
            const standin::MeshFileLine& line = mesh.fileLines[l];
            if (line.text.rfind("mtllib", 0) != 0 || line.text.size() < 7 || !isSpace(line.text[6])) continue;
            const std::string args = trim(line.text.substr(6));
            // One name with spaces when the whole names a file, else names separated by spaces.
            std::vector<std::string> names;
            if (readableFile(resolve(folder, args))) {
                names.push_back(args);
            } else {
                for (const Token& t : tokens(args)) names.push_back(args.substr(t.start, t.end - t.start));
            }
            std::string text = "mtllib";
            for (const std::string& name : names) {
                const fs::path source = resolve(folder, name);
                const std::string key = canonicalText(source);
                auto known = read.find(key);
                if (known == read.end()) {
                    std::pair<std::string, std::map<std::string, Material>> entry;
                    finder.material(source, name, meshFiles[m], entry.first, entry.second);
                    known = read.emplace(key, std::move(entry)).first;
                }
                for (const auto& material : known->second.second) materials.emplace(material.first, material.second);
                text += " " + (known->second.first.empty() ? name : known->second.first);
            }
            if (text != line.text) files.lines_[&mesh][l] = text;
        }
        if (!materials.empty()) files.materials_[&mesh] = std::move(materials);
    }
    files.inputs_ = std::move(builder.inputs);
    files.copies_ = std::move(builder.copies);
    files.warnings_ = std::move(builder.warnings);
    return files;
}

std::vector<std::string> MaterialFiles::outputs() const {
    std::vector<std::string> out;
    for (const MaterialCopy& c : copies_) out.push_back(c.output);
    return out;
}

const std::map<size_t, std::string>* MaterialFiles::replacedLines(const standin::ObjectDesc* mesh) const {
    auto it = lines_.find(mesh);
    return it == lines_.end() ? nullptr : &it->second;
}

const std::map<std::string, Material>* MaterialFiles::materialsOf(const standin::ObjectDesc* mesh) const {
    auto it = materials_.find(mesh);
    return it == materials_.end() ? nullptr : &it->second;
}

namespace {

/// Copies the file at source into file, each read checked; false with the OS reason when
/// the source cannot be read to its end.
bool copyInto(const std::string& source, AtomicFile& file, std::string& reason) {
    std::FILE* in = openFile(source, "rb");
    if (!in) {
        reason = lastOsError();
        return false;
    }
    std::string buffer(size_t(1) << 20, '\0');
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) file.write(std::string_view(buffer.data(), n));
    const bool failed = std::ferror(in) != 0;
    if (failed) reason = lastOsError();
    std::fclose(in);
    return !failed;
}

}  // namespace

std::vector<std::string> MaterialFiles::writeCopies(std::vector<std::string>* written) const {
    std::vector<std::string> warnings;
    for (const MaterialCopy& copy : copies_) {
        std::error_code ec;
        const fs::perms sourceMode = fs::status(nativePath(copy.source), ec).permissions();
        AtomicFile file(copy.output);
        if (!ec) file.restrictMode(static_cast<unsigned>(sourceMode) & 07777u);
        std::string reason;
        if (copy.text) {
            file.write(*copy.text);
        } else if (!copyInto(copy.source, file, reason)) {
            // As for a material file that cannot be read when the run starts: said, not copied.
            warnings.push_back(copy.source + " cannot be read: " + reason + "; it is not copied into the output folder");
            continue;
        }
        file.commit();
        if (written) written->push_back(copy.output);
    }
    return warnings;
}

}  // namespace runner

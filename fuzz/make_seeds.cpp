// Writes the seed corpus of the scene fuzz target: one input per scene file given on the
// command line (the scene with every mesh file it names, see bundle.h), plus a few small
// scenes made here so that the corpus is never empty.
//
//   tenvik_fuzz_seeds OUTPUT_DIR [SCENE.json ...]
//
// Mesh paths are rewritten to plain file names, and a mesh sequence is cut to its first
// frames, so that every seed stands on its own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fuzz/bundle.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Caps how many meshes of a sequence go into one seed, which keeps the inputs small.
constexpr int kMaxSequenceFrames = 4;

// Leaves text untouched when the file cannot be opened. An empty file succeeds with empty text.
bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// A name already in the bundle counts as added and is not read again, so objects sharing a mesh
// file store it once.
bool addFile(fuzzbundle::Bundle& bundle, const fs::path& path, const std::string& name) {
    for (const auto& file : bundle.files)
        if (file.name == name) return true;
    fuzzbundle::File file;
    file.name = name;
    if (!readText(path, file.contents)) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    bundle.files.push_back(std::move(file));
    return true;
}

// Fills the bundle while rewriting the parsed scene to match it. On false the bundle may be partly
// filled and must be discarded, as main does.
bool bundleScene(const fs::path& scenePath, fuzzbundle::Bundle& bundle) {
    std::string text;
    if (!readText(scenePath, text)) return false;
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line rejects.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    // Relative mesh paths are resolved against the scene's folder; an absolute one replaces it
    // when joined with the / operator.
    const fs::path dir = scenePath.parent_path();

    // A scene without a usable pair of integer frames is treated as the single frame 1.
    int first = 1, last = 1;
    if (json.contains("frames") && json["frames"].is_array() && json["frames"].size() == 2 &&
        json["frames"][0].is_number_integer() && json["frames"][1].is_number_integer()) {
        first = json["frames"][0].get<int>();
        last = json["frames"][1].get<int>();
    }
    bool hasSequence = false;
    if (json.contains("objects") && json["objects"].is_array()) {
        for (auto& object : json["objects"]) {
            if (!object.is_object()) continue;
            if (object.contains("mesh") && object["mesh"].is_string()) {
                const fs::path mesh = object["mesh"].get<std::string>();
                const std::string name = mesh.filename().string();
                if (!addFile(bundle, dir / mesh, name)) return false;
                object["mesh"] = name;
            }
            if (object.contains("meshSequence") && object["meshSequence"].is_string()) {
                hasSequence = true;
                const fs::path pattern = object["meshSequence"].get<std::string>();
                const std::string namePattern = pattern.filename().string();
                // Frames 10 to 50 give min(50, 13) = 13, so 10 to 13 are bundled; frames 1 to 3
                // stay whole. The sum is done in long long because first + 3 could overflow an
                // int, while the minimum never exceeds last.
                const int end =
                    std::min<long long>(last, (long long)first + kMaxSequenceFrames - 1);
                for (int f = first; f <= end; ++f) {
                    try {
                        // The pattern is expanded twice for each frame: with its folders to find
                        // the file, and without them for the name in the bundle. Both must use the
                        // same frame number, or the rewritten scene would not find its meshes.
                        const fs::path file = runner::expandFramePattern(pattern.string(), f);
                        if (!addFile(bundle, dir / file,
                                     runner::expandFramePattern(namePattern, f)))
                            return false;
                    } catch (const runner::SceneError&) {
                        return false;
                    }
                }
                // The scene keeps a pattern, not a list of names, so the loader expands it to the
                // names stored above.
                object["meshSequence"] = namePattern;
            }
        }
    }
    // The frame range must shrink with the sequence, or the scene would ask for meshes that were
    // not bundled: 10 to 50 becomes 10 to 13. Scenes with only fixed meshes keep their range.
    if (hasSequence && last - first + 1 > kMaxSequenceFrames)
        json["frames"] = Json::array({first, first + kMaxSequenceFrames - 1});
    // dump writes control characters as escapes, so the scene text holds no raw NUL byte that
    // split would take for its end.
    bundle.scene = json.dump(2);
    return true;
}

// A unit square with a raised centre vertex. Its faces use each index style in turn: plain, with a
// slash, with a double slash, and negative, which counts back from the latest vertex, so -2 -5 -1
// means 4 1 5 here. The last face is a quad.
const char* const kSquareObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 0.25\n"
    "f 1 2 5\nf 2/1 3/2 5/3\nf 3//1 4//2 5//3\nf -2 -5 -1\nf 1 2 3 4\n";

// Small scenes that touch every key of the format at least once.
std::vector<fuzzbundle::Bundle> builtInSeeds() {
    std::vector<fuzzbundle::Bundle> seeds;
    seeds.push_back(
        {R"({"frames": [1, 2], "objects": [{"name": "Sheet", "type": "Mesh", "mesh": "square.obj"}],
 "effects": [{"name": "Relax", "targets": ["Sheet"], "iterations": 3, "pull": 1, "push": 0.5}]})",
         {{"square.obj", kSquareObj}}});
    // Mixes constant values with values keyed by frame. The weight lists have five entries, one
    // for each vertex of the square.
    seeds.push_back({R"({"frames": [1, 3],
 "objects": [
  {"name": "Root", "type": "Null", "position": {"1": [0, 0, 0], "3": [1, 0, 0]}, "angles": [0.5, 0, 0.1],
   "scale": [2, 1, 1], "childOffset": [0.5, 0, 0]},
  {"name": "Sheet", "type": "Mesh", "parent": "Root", "mesh": "square.obj",
   "weights": {"pin": [1, 0.5, 0, 1, 0.25], "wave": {"1": [0, 0, 0, 0, 0], "3": [1, 1, 1, 1, 1]}}},
  {"name": "Ball", "type": "Procedural", "position": [0.5, 0.5, 0], "scale": [0.3, 0.3, 0.3]}],
 "effects": [{"name": "Relax", "targets": ["Sheet"], "weight": {"map": "wave", "animated": true},
   "colliders": ["Ball", "Root"], "threads": 2, "pull": {"1": 0.2, "3": 1},
   "data": {"Iterations": 4, "StregthWeightTool": [1, 1, 0], "CollisionItemsNum": 1, "CollisionItem_0": "Ball"}}]})",
                     {{"square.obj", kSquareObj}}});
    // A sequence needs one file per frame, so both names the pattern gives for frames 1 and 2 are
    // supplied. The second mesh moves two vertices and keeps the faces.
    seeds.push_back(
        {R"({"frames": [1, 2], "objects": [{"name": "Cloth", "type": "Mesh", "meshSequence": "cloth_%04d.obj"}],
 "effects": [{"name": "Relax", "targets": ["Cloth"]}]})",
         {{"cloth_0001.obj", kSquareObj},
          {"cloth_0002.obj",
           "v 0 0 0.1\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 0.5\n"
           "f 1 2 5\nf 2/1 3/2 5/3\nf 3//1 4//2 5//3\nf -2 -5 -1\nf 1 2 3 4\n"}}});
    return seeds;
}

// Binary mode keeps the NUL separators and newlines exactly as join laid them out, which split
// relies on.
void writeSeed(const fs::path& path, const fuzzbundle::Bundle& bundle) {
    std::ofstream out(path, std::ios::binary);
    const std::string bytes = fuzzbundle::join(bundle);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [SCENE.json ...]\n", argv[0]);
        return 1;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    int written = 0;
    int k = 0;
    // Built-in seeds come first and need no input files, so running with only OUTPUT_DIR still
    // gives builtin_0 to builtin_2.
    for (const auto& seed : builtInSeeds())
        writeSeed(out / ("builtin_" + std::to_string(k++)), seed), ++written;
    for (int i = 2; i < argc; ++i) {
        fuzzbundle::Bundle bundle;
        // A scene that cannot be bundled is reported and skipped; the others are still written and
        // the exit status stays 0.
        if (!bundleScene(argv[i], bundle)) {
            std::fprintf(stderr, "skipped %s (not a scene with readable meshes)\n", argv[i]);
            continue;
        }
        // Named after the scene without folder or extension: scenes/cube.json becomes cube.seed.
        writeSeed(out / (fs::path(argv[i]).stem().string() + ".seed"), bundle);
        ++written;
    }
    std::printf("%d seeds in %s\n", written, out.string().c_str());
    return 0;
}

/*
 * Reads, checks, compares and writes outputs described as lists of pieces. streamPieces is the
 * centre: it hands bytes to a sink block by block while streamFile hashes them, and checkPiece and
 * alreadyThere are sinks on top of it. A file's digest is known only at its end, so a sink has
 * already received the bytes when a mismatch throws, and its result must then be dropped.
 * StagedFile keeps its own write position, so several of them can fill different parts of one file
 * at once.
 */
#include "farm/merge/pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace farm {
namespace {

namespace fs = std::filesystem;

// 4 MiB for each buffer; the comparisons hold two of them per call.
constexpr size_t kBlock = size_t(4) << 20;

// Owns the descriptor; copying is barred because two owners would close it twice.
class InputFile {
public:
    explicit InputFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    }
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    /// Up to n bytes; 0 at the end.
    size_t read(char* into, size_t n) {
        // A read interrupted by a signal is tried again, not reported.
        for (;;) {
            const ssize_t got = ::read(fd_, into, n);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) throw FarmError("cannot read " + path_ + ": " + std::strerror(errno));
        }
    }
    /// Fills into with up to n bytes; fewer only at the end.
    size_t readFull(char* into, size_t n) {
        // One read may return less than asked before the end of the file; sameBytes needs full
        // blocks so that both files stay in step.
        size_t have = 0;
        while (have < n) {
            const size_t got = read(into + have, n - have);
            if (got == 0) break;
            have += got;
        }
        return have;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Chunk 0 marks an input, which has no chunk to blame. For a chunk's file the size is compared
// first, so the SHA-256 is named only when the sizes agree.
[[noreturn]] void notAsRecorded(const Piece& piece, uint64_t size) {
    if (piece.chunk == 0) throw FarmError(piece.path + " changed while the merge read it");
    const std::string why = size != piece.expected.size ? "size " + std::to_string(size) + ", recorded " +
                                                              std::to_string(piece.expected.size)
                                                        : std::string("its SHA-256 differs");
    throw ChunkFileError(piece.chunk, piece.path + " is not the file its record lists (" + why + ")");
}

void streamFile(const Piece& piece, const ByteSink& sink, std::vector<char>& buffer) {
    InputFile in(piece.path);
    Sha256 digest;
    uint64_t at = 0;
    for (;;) {
        const size_t got = in.read(buffer.data(), buffer.size());
        if (got == 0) break;
        digest.add(buffer.data(), got);
        const uint64_t start = at;
        at += got;
        // The digest covers the skipped bytes too, but the sink does not get them. With skip 10
        // and reads of 6 bytes, the first passes nothing, the second (bytes 6 to 11) passes its
        // last 2, and later ones pass whole.
        if (at > piece.skip) {
            const uint64_t from = std::max<uint64_t>(start, piece.skip) - start;
            sink(buffer.data() + from, got - static_cast<size_t>(from));
        }
    }
    if (at != piece.expected.size || digest.hex() != piece.expected.sha256) notAsRecorded(piece, at);
}

}  // namespace

// skip must not exceed the recorded size, or the unsigned subtraction in size() wraps round.
Piece Piece::ofFile(const std::string& path, const FileDigest& digest, int chunk, uint64_t skip) {
    Piece piece;
    piece.path = path;
    piece.expected = digest;
    piece.chunk = chunk;
    piece.skip = skip;
    return piece;
}

// The path stays empty, which is what marks a piece as held in memory.
Piece Piece::ofBytes(std::string bytes) {
    Piece piece;
    piece.bytes = std::move(bytes);
    return piece;
}

uint64_t MergedFile::size() const {
    uint64_t total = 0;
    for (const Piece& p : pieces) total += p.size();
    return total;
}

void streamPieces(const std::vector<Piece>& pieces, const ByteSink& sink) {
    // Allocated at the first file piece and reused for the rest, so pieces in memory cost no
    // block.
    std::vector<char> buffer;
    for (const Piece& piece : pieces) {
        if (piece.path.empty()) {
            sink(piece.bytes.data(), piece.bytes.size());
            continue;
        }
        if (buffer.empty()) buffer.resize(kBlock);
        streamFile(piece, sink, buffer);
    }
}

void checkPiece(const Piece& piece) {
    streamPieces({piece}, [](const char*, size_t) {});
}

bool alreadyThere(const MergedFile& file) {
    std::error_code ec;
    const fs::path target = fs::is_symlink(file.path, ec) ? fs::weakly_canonical(file.path, ec) : fs::path(file.path);
    // A differing size settles it without reading any piece.
    if (!fs::is_regular_file(target, ec) || fs::file_size(target, ec) != file.size()) return false;
    InputFile existing(target.string());
    std::vector<char> theirs(kBlock);
    bool same = true;
    streamPieces(file.pieces, [&](const char* data, size_t n) {
        // After a mismatch the comparison stops but the stream runs on, so the chunk files are
        // still checked to their end.
        while (same && n > 0) {
            const size_t got = existing.read(theirs.data(), std::min(n, theirs.size()));
            if (got == 0 || std::memcmp(theirs.data(), data, got) != 0) same = false;
            data += got;
            n -= got;
        }
    });
    return same;
}

bool sameBytes(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (!fs::is_regular_file(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
    InputFile x(a), y(b);
    std::vector<char> bx(kBlock), by(kBlock);
    for (;;) {
        const size_t got = x.readFull(bx.data(), bx.size());
        if (y.readFull(by.data(), got) != got || std::memcmp(bx.data(), by.data(), got) != 0) return false;
        // A short block means the first file has ended, so the second must have no byte left. When
        // the size is an exact multiple of the block, this is reached with got at 0.
        if (got < bx.size()) return y.readFull(by.data(), 1) == 0;
    }
}

StagedFile::StagedFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw FarmError("cannot write " + path + ": " + std::strerror(errno));
}

// Neither creates nor truncates: the file must exist already, and bytes that other tasks have
// written stay.
StagedFile::StagedFile(const std::string& path, uint64_t offset) : path_(path), offset_(static_cast<int64_t>(offset)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw FarmError("cannot write " + path + ": " + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// pwrite takes its position from offset_, not from the descriptor, and may write less than asked,
// so the loop advances by what was put. A result of 0 sets no errno and is reported as a full
// disk.
void StagedFile::write(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset_));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw FarmError("cannot write " + path_ + ": " + std::strerror(put < 0 ? errno : ENOSPC));
        data += put;
        n -= static_cast<size_t>(put);
        offset_ += put;
    }
}

void StagedFile::close() {
    // Cleared before the close, so the destructor does not close the descriptor again when this
    // throws. Some file systems report a failed write only here. Call it once: a second call would
    // fail on -1.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FarmError("cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace farm

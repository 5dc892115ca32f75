// The merge's files made of pieces: bytes in memory, or a chunk's file (whole, or from a
// byte on), each chunk file checked against the size and SHA-256 of its record as it is
// read, and the files of the staging folder they are written into.
#ifndef TENVIK_FARM_PIECES_H
#define TENVIK_FARM_PIECES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "farm/farm_error.h"
#include "farm/sha256.h"

namespace farm {

/// A chunk's file that is not what its record lists.
class ChunkFileError : public FarmError {
public:
    ChunkFileError(int chunkIndex, const std::string& what) : FarmError(what), chunk(chunkIndex) {}
    int chunk;
};

/// Part of an output file: bytes in memory, or a file from byte `skip` on (the whole file is
/// read, so that its SHA-256 is checked against the expected one).
struct Piece {
    std::string bytes;
    std::string path;
    uint64_t skip = 0;
    FileDigest expected;
    int chunk = 0;  ///< for messages; 0: an input file (a material file copied as one run copies it)

    uint64_t size() const { return path.empty() ? bytes.size() : expected.size - skip; }
    /// A chunk's file (or, chunk 0, an input's) as its record lists it.
    static Piece ofFile(const std::string& path, const FileDigest& digest, int chunk, uint64_t skip = 0);
    static Piece ofBytes(std::string bytes);
};

/// One output of the merged run: its final path and what it is made of.
struct MergedFile {
    std::string path;
    std::vector<Piece> pieces;
    uint64_t size() const;
};

using ByteSink = std::function<void(const char* data, size_t n)>;

/// Streams the pieces in order to sink, checking every file's size and SHA-256. Throws
/// ChunkFileError naming the chunk's file that is not what its record lists (FarmError for
/// an input that changed while it was read).
void streamPieces(const std::vector<Piece>& pieces, const ByteSink& sink);

/// Reads the piece's file whole for its check alone.
void checkPiece(const Piece& piece);

/// True when the file at path (a link: the file it leads to) holds exactly the pieces' bytes.
bool alreadyThere(const MergedFile& file);

/// True when both are regular files with the same bytes.
bool sameBytes(const std::string& a, const std::string& b);

/// A file of the staging folder (no temporary name needed there): made empty, or written
/// from offset on, its close checked. Throws FarmError naming it and the OS reason.
class StagedFile {
public:
    explicit StagedFile(const std::string& path);
    StagedFile(const std::string& path, uint64_t offset);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    void write(const char* data, size_t n);
    void close();

private:
    std::string path_;
    int fd_ = -1;
    int64_t offset_ = 0;
};

}  // namespace farm

#endif

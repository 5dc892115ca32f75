// Output files written whole or not at all: the bytes go to a temporary file in the same
// folder, which is renamed over the final name only after every write and the close
// succeeded. A failure leaves the old file (or none) and reports the OS reason.
#ifndef TENVIK_RUNNER_OUTPUT_FILE_H
#define TENVIK_RUNNER_OUTPUT_FILE_H

#include <stdexcept>
#include <string>
#include <string_view>

namespace runner {

/// A file that could not be written: "cannot write PATH: REASON".
class OutputError : public std::runtime_error {
public:
    OutputError(const std::string& path, const std::string& reason)
        : std::runtime_error("cannot write " + path + ": " + reason) {}
};

/// One output file being written. Writes are buffered; commit() makes the file appear
/// under its final name. Destroyed without commit(), it removes its temporary file.
///
/// A path that is a symbolic link is written through: the file the link names (after every
/// link in the chain) is replaced, the link itself kept. The temporary file is
/// `.NAME.tmpPID.TAG-N` beside that file (NAME shortened so that the whole fits in a file
/// name; TAG: writerTag(), the machine, boot and process-id space the writer runs in).
class AtomicFile {
public:
    /// Creates the temporary file beside path (or beside the file it links to). Throws
    /// OutputError, also when that exists and is no regular file (a folder, a device, a FIFO).
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Throws OutputError when the bytes cannot be written.
    void write(std::string_view bytes);
    /// Replaces bytes already written, at offset from the start (a header whose counts are
    /// known only at the end); later writes still append. Throws OutputError.
    void overwrite(unsigned long long offset, std::string_view bytes);
    /// Flushes, closes (checked) and renames over the final name. Throws OutputError.
    void commit();
    /// Takes from the new file every permission that mode lacks, so that a copy of a file
    /// keeps no more than its source's (a source of mode 600 never lands readable by others).
    /// Throws OutputError. Nothing on Windows.
    void restrictMode(unsigned mode);
    /// Writes what is buffered and closes the temporary file, keeping it: the next write()
    /// opens it again to append. A run with many files open at once parks them between
    /// writes, so its open files do not grow with their number. Throws OutputError.
    void park();

    const std::string& path() const { return path_; }
    /// The file the rename replaces: path, or the file it links to.
    const std::string& destination() const { return destination_; }
    const std::string& temporaryPath() const { return tempPath_; }

private:
    void flushBuffer();
    void writeDirect(std::string_view bytes);
    void reopen();
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string destination_;
    std::string tempPath_;
    int fd_ = -1;
    bool parked_ = false;
    std::string buffer_;
    bool committed_ = false;
};

/// Eight hex digits that tell this machine, its boot and its space of process ids (a
/// container has its own) from others: a temporary file whose tag is this process's was
/// written here, so a process id that is gone here is certainly its writer's end.
const std::string& writerTag();

/// The temporary name of an AtomicFile for the file at path: `.NAME.tmpPID.TAG-N` in path's
/// folder, NAME cut (at a character boundary) so that the name takes at most 255 bytes.
std::string temporaryNameFor(const std::string& path, long long pid, unsigned serial,
                             const std::string& tag = writerTag());

/// The file that writing path replaces: path itself, or the file at the end of its chain of
/// symbolic links (which need not exist yet). Throws OutputError for a link that cannot be
/// read or a chain of more than 40 links.
std::string linkDestination(const std::string& path);

/// Removes, from folder, the temporary files (`.NAME.tmpPID.TAG-N`, regular files only) that
/// certainly ended writers left behind: those of this machine, boot and process-id space
/// (the tag) whose process no longer runs. Those of other machines or containers (a shared
/// folder), of this process, and names of any other form are kept. Returns how many were
/// removed. Never throws: a folder that cannot be read removes nothing.
size_t removeStaleTemporaries(const std::string& folder);

/// Writes bytes to path whole or not at all. Throws OutputError.
void writeFileAtomically(const std::string& path, std::string_view bytes);

/// The OS reason for the last failed call (errno), as text.
std::string lastOsError();

}  // namespace runner

#endif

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
class AtomicFile {
public:
    /// Creates the temporary file beside path. Throws OutputError, also when path exists
    /// and is no regular file (a folder, a device, a FIFO).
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

    const std::string& path() const { return path_; }

private:
    void flushBuffer();
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    std::string buffer_;
    bool committed_ = false;
};

/// Writes bytes to path whole or not at all. Throws OutputError.
void writeFileAtomically(const std::string& path, std::string_view bytes);

/// The OS reason for the last failed call (errno), as text.
std::string lastOsError();

}  // namespace runner

#endif

// SHA-256 of files and bytes (OpenSSL's libcrypto), as lower-case hex.
#ifndef TENVIK_FARM_SHA256_H
#define TENVIK_FARM_SHA256_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace farm {

/// A running digest: add bytes, then hex() once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* data, size_t bytes);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    /// The digest of everything added (the object is spent afterwards).
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

struct FileDigest {
    uint64_t size = 0;
    std::string sha256;
};

/// Reads the whole file. Throws FarmError naming the file and the OS reason.
FileDigest digestFile(const std::string& path);

std::string sha256Hex(std::string_view bytes);

}  // namespace farm

#endif

/*
 * Hashes bytes and files through libcrypto's EVP interface. digestFile and sha256Hex each feed a
 * local Sha256, whose constructor starts the digest, whose add extends it and whose hex closes it.
 * Failures of libcrypto or of reading come out as FarmError.
 */
#include "farm/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "farm/farm_error.h"

namespace farm {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw FarmError("SHA-256: libcrypto could not start a digest");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_->md); }

void Sha256::add(const void* data, size_t bytes) {
    if (bytes && EVP_DigestUpdate(context_->md, data, bytes) != 1) throw FarmError("SHA-256: libcrypto failed");
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) throw FarmError("SHA-256: libcrypto failed");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits a byte, high half first: 0xa7 gives 10 and 7, so "a7".
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

FileDigest digestFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    Sha256 digest;
    FileDigest result;
    // The file passes through in pieces of up to 4 MiB, so memory use does not grow with its size.
    std::vector<char> buffer(size_t(4) << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the read's reason is kept first.
            const int error = errno;
            ::close(fd);
            throw FarmError("cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        digest.add(buffer.data(), static_cast<size_t>(got));
        // The size counts the bytes hashed, so size and digest describe the same bytes even if the
        // file grows meanwhile.
        result.size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    result.sha256 = digest.hex();
    return result;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.add(bytes);
    return digest.hex();
}

}  // namespace farm

/*
 * Encodes an RGB picture as PNG into a string in memory, then hands the finished bytes to
 * writeFileAtomically in one call. An empty picture or a failed encode throws OutputError before
 * that call, so neither reaches the output step.
 */
#include "runner/pictures/png_writer.h"

#include "runner/files/output_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace runner {

void writePng(const std::string& path, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) throw OutputError(path, "the picture is empty");
    // Level 6 instead of stb's 8: nearly as small, and much faster on large pictures. Set
    // once, before any thread encodes.
    static const bool levelSet = (stbi_write_png_compression_level = 6, true);
    (void)levelSet;
    std::string bytes;
    // stb takes a plain function pointer, so the lambda captures nothing and reaches the string
    // through the context pointer.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                                picture.width * 3))
        throw OutputError(path, "the picture could not be encoded");
    writeFileAtomically(path, bytes);
}

}  // namespace runner

// libFuzzer target over the runner's scene loading: the scene JSON and the OBJ files it
// names, read from a scratch directory, then the checked scene handed to the stand-in host.
//
// Input layout (see bundle.h): the scene text, then any number of files, each introduced by
// a NUL byte and its name on one line. The scene is written as scene.json beside the files
// and loaded by path, as the runner loads it. A rejected scene must fail with SceneError
// alone; any other exception means a message without the file and place at fault, and is
// reported as a crash. An accepted scene must be one the stand-in host can build and show
// at its first frame, since the host relies on the loader's checks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/bundle.h"
#include "runner/scene/obj_reader.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"
#include "standin/standin.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratchDirectory() {
    static const fs::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tenvik-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratchDirectory(), ec);
        });
        return fs::path(pattern);
    }();
    return dir;
}

void clearDirectory(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

[[noreturn]] void unexpected(const char* where, const char* what) {
    std::fprintf(stderr, "%s threw something other than SceneError: %s\n", where, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzbundle::Bundle bundle =
        fuzzbundle::split(std::string(reinterpret_cast<const char*>(data), size));
    // Mesh paths are the scene's own to choose; keep the fuzzer inside its directory so it
    // never reads a device or a process file of the machine.
    if (!fuzzbundle::staysInside(bundle.scene)) return -1;

    const fs::path& dir = scratchDirectory();
    clearDirectory(dir);
    for (const auto& file : bundle.files) {
        writeFile(dir / file.name, file.contents);
        try {
            runner::parseObj(file.contents, file.name);
        } catch (const runner::SceneError&) {
        } catch (const std::exception& e) {
            unexpected("parseObj", e.what());
        }
    }
    const std::string scenePath = (dir / "scene.json").string();
    writeFile(scenePath, bundle.scene);

    runner::LoadedScene loaded;
    try {
        loaded = runner::loadScene(scenePath, std::nullopt);
    } catch (const runner::SceneError&) {
        return 0;
    } catch (const std::exception& e) {
        unexpected("loadScene", e.what());
    }

    standin::resetScene();
    standin::buildScene(loaded.desc);
    standin::setFrame(loaded.desc.firstFrame);
    for (HostObject id : standin::objects()) {
        standin::inputPoints(id);
        standin::worldMatrix(id, loaded.desc.firstFrame);
    }
    standin::resetScene();
    return 0;
}

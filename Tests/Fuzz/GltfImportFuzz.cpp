// Feeds arbitrary bytes to the glTF importer as a file of the media search folder: the first
// byte picks a text model (.gltf), a binary container as given (.glb), or a container the target
// builds around the rest (JSON up to the first NUL byte, the remainder as its binary chunk).
// No GL context: primitives are built and then dropped at upload, everything else runs. Any
// crash, hang or sanitizer report is a finding.
#include "FuzzSupport.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Tests/Scene/Import/GltfFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Framework;

namespace
{
std::string WrapInContainer(const uint8_t* data, size_t size)
{
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (end == nullptr)
        return ZorvaTest::MakeGlb(std::string(reinterpret_cast<const char*>(data), size), std::string());
    return ZorvaTest::MakeGlb(std::string(reinterpret_cast<const char*>(data), end - data),
                              std::string(reinterpret_cast<const char*>(end + 1), data + size - end - 1));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_folder = [] {
        const std::string& path = ZorvaFuzz::PrepareFuzzFile("GltfImport");
        std::atexit([] {
            const std::string folder = GetMediaPaths().m_searchFolder;
            std::remove((folder + "/fuzz.gltf").c_str());
            std::remove((folder + "/fuzz.glb").c_str());
        });
        return path.substr(0, path.find_last_of('/'));
    }();
    static std::unique_ptr<Scene> s_scene = std::make_unique<Scene>();
    if (size < 1 || size > (1u << 20))
        return 0;

    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* name = data[0] % 3 == 0 ? "fuzz.gltf" : "fuzz.glb";
    const std::string bytes = data[0] % 3 == 2 ? WrapInContainer(data + 1, size - 1) : rest;
    ZorvaFuzz::WriteFuzzFile(s_folder + "/" + name, bytes.data(), bytes.size());
    s_scene->parseGltfStream(name);
    s_scene->clear();
    ReleasePendingImages();
    return 0;
}

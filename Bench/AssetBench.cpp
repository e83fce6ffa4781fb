#include "Framework/MediaPaths.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Import/AssetImport.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// A private search folder holding one 64 KiB image file, for the whole program.
struct BenchFolder
{
    std::filesystem::path m_path;

    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "RuntimeBench-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        std::filesystem::create_directories(m_path / "Textures");
        std::ofstream(m_path / "Textures" / "wood.png", std::ios::binary) << std::string(65536, 'x');
        std::strcpy(GetMediaPaths().m_searchFolder, m_path.c_str());
    }
    ~BenchFolder() { std::filesystem::remove_all(m_path); }
};

BenchFolder& Folder()
{
    static BenchFolder s_folder;
    return s_folder;
}
} // namespace

// The per-update asset step once everything is loaded: one name hash and one comparison each.
static void BM_AssetPassUpToDate(benchmark::State& state)
{
    Folder();
    auto runtime = std::make_unique<API>();
    const UInt32 count = UInt32(state.range(0));
    char name[64];
    for (UInt32 id = 0; id < count; ++id)
    {
        Asset& asset = runtime->m_project.getOrCreateAsset(id);
        asset.m_id = id;
        std::snprintf(name, sizeof(name), "Textures/missing_texture_%04u.png", id);
        asset.m_filename = name;
    }
    runtime->loadAssets();
    for (auto _ : state)
        runtime->loadAssets();
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AssetPassUpToDate)->Arg(1000);

// Resolving a found name: the file lookup plus the five names.
static void BM_ResolveAssetPath(benchmark::State& state)
{
    Folder();
    for (auto _ : state)
        benchmark::DoNotOptimize(ResolveAssetPath("Textures/wood.png"));
}
BENCHMARK(BM_ResolveAssetPath);

// One image import through the extension dispatch (open, read 64 KiB, queue) and its release.
static void BM_ImportImage(benchmark::State& state)
{
    Folder();
    auto scene = std::make_unique<Scene>();
    for (auto _ : state)
    {
        if (scene->parseAssetStream("Textures/wood.png") != 0)
            state.SkipWithError("import failed");
        scene->destroyObject(g_pendingImages[0].m_texture);
        ReleasePendingImages();
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_ImportImage);

BENCHMARK_MAIN();

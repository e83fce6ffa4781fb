// glTF import of a large generated model (a height-field grid, about a million triangles, in a
// binary container): the CPU step that turns accessors into de-duplicated vertices, and the
// whole import from the file's bytes to geometry in the vertex data store's GPU buffers.
#include "Framework/Application.h"
#include "Framework/MediaPaths.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Import/GltfImport.h"
#include "Framework/Scene/Scene.h"
#include "GLBenchContext.h"
#include "Tests/Scene/Import/GltfFixture.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace Framework;

namespace
{
// Two benchmarks share the grid from MakeGrid. The first lets tinygltf parse the container once
// and times BuildGltfPrimitive alone, on the CPU. The second writes the container to a temporary
// folder, points the media search folder at it and times parseGltfStream until the GPU has
// finished. Both report triangles as items and the container's size as bytes, so their rates can
// be compared directly.
Application g_application;

// (side + 1)^2 vertices with positions, normals and texture coordinates; 2 side^2 triangles.
ZorvaTest::GltfBuilder MakeGrid(UInt32 side)
{
    // A side of n quads needs n + 1 vertices: side 2 gives row 3, so 9 vertices and 8 triangles.
    // The side must not be zero, because the texture coordinates divide by it.
    const UInt32 row = side + 1;
    std::vector<float> positions, normals, uvs;
    positions.reserve(size_t(row) * row * 3);
    for (UInt32 y = 0; y < row; ++y)
        for (UInt32 x = 0; x < row; ++x)
        {
            // The remainder runs from 0 to 10, so heights stay between 0 and 0.5. At x = 1, y = 2
            // it is 13 % 11 = 2, a height of 0.1.
            positions.insert(positions.end(), {x * 0.01f, 0.05f * float((x * 7 + y * 3) % 11), y * 0.01f});
            normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
            uvs.insert(uvs.end(), {float(x) / side, float(y) / side});
        }
    std::vector<UInt32> indices;
    indices.reserve(size_t(side) * side * 6);
    for (UInt32 y = 0; y < side; ++y)
        for (UInt32 x = 0; x < side; ++x)
        {
            // Both triangles wind counter-clockwise seen from above, which agrees with the +Y
            // normals. With side 2 (row 3), the quad at x = 1, y = 0 has a = 1, b = 2, c = 5, d =
            // 4 and gives the triangles 1, 4, 2 and 2, 4, 5.
            const UInt32 a = y * row + x, b = a + 1, c = a + row + 1, d = a + row;
            indices.insert(indices.end(), {a, d, b, b, d, c});
        }
    ZorvaTest::GltfBuilder builder;
    const UInt32 count = row * row;
    // The returned numbers are what the primitive below uses to refer to its attributes and
    // indices.
    const int position = builder.addData(positions, ZorvaTest::GltfBuilder::FLOAT, "VEC3", count);
    const int normal = builder.addData(normals, ZorvaTest::GltfBuilder::FLOAT, "VEC3", count);
    const int uv = builder.addData(uvs, ZorvaTest::GltfBuilder::FLOAT, "VEC2", count);
    const int index = builder.addData(indices, ZorvaTest::GltfBuilder::UNSIGNED_INT, "SCALAR", indices.size());
    builder.append("meshes", {{"name", "Grid"},
                              {"primitives", {{{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}}},
                                               {"indices", index}}}}});
    builder.m_json["nodes"] = {{{"mesh", 0}}};
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    return builder;
}

// The smallest side that passes a million triangles: 707 gives 999,698. Its 709 * 709 = 502,681
// vertices are too many for 16-bit indices.
constexpr UInt32 kSide = 708; // 1,002,528 triangles

void BM_GltfBuildPrimitive(benchmark::State& state)
{
    const std::string glb = MakeGrid(kSide).glb();
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    // Parsing stays outside the loop, so the timing covers only the step from accessors to
    // vertices.
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(glb.data()),
                                     unsigned(glb.size()), ""))
        return state.SkipWithError(error.c_str());
    for (auto _ : state)
    {
        // A new geometry for each iteration keeps one build from reusing another's storage;
        // creating and destroying it is part of the time.
        Internal::GltfPrimitiveGeometry geometry;
        if (Internal::BuildGltfPrimitive(model, model.meshes[0].primitives[0], geometry) != Internal::GLTF_PRIMITIVE_BUILT)
            return state.SkipWithError("build failed");
        benchmark::DoNotOptimize(geometry.m_vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide * 2);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(glb.size()));
}
BENCHMARK(BM_GltfBuildPrimitive)->Unit(benchmark::kMillisecond)->UseRealTime();

// parseGltfStream on the file: read, parse, build, stage and copy into the store, one Mesh.
void BM_GltfImportToGpu(benchmark::State& state)
{
    // The process id in the name keeps runs at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zorva-gltf-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string glb = MakeGrid(kSide).glb();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import opens it.
    std::ofstream(folder / "grid.glb", std::ios::binary) << glb;
    char saved[MediaPaths::kCapacity];
    // The search folder is global state, so its old value is kept here and put back after the
    // loop.
    std::strcpy(saved, GetMediaPaths().m_searchFolder);
    std::strcpy(GetMediaPaths().m_searchFolder, folder.c_str());

    if (Rendering::Initialize(16, 8, 1024) != 0 || Rendering::VertexDataStore::Create(1u << 20, 1u << 23, 16, 16) != 0)
        return state.SkipWithError("no vertex data store");
    Rendering::RenderInterface::BeginFrame();
    {
        // The inner block destroys the scene before the store and the renderer are shut down
        // below.
        auto scene = std::make_unique<Scene>();
        for (auto _ : state)
        {
            // The count is checked too, so an import that reports success without yielding exactly
            // one mesh still fails.
            if (scene->parseGltfStream("grid.glb") != 0 || scene->m_meshes.m_count != 1)
            {
                state.SkipWithError("import failed");
                break;
            }
            glFinish(); // the copies into the store are asynchronous
            state.PauseTiming();
            // Emptying the scene is left out of the time. It has to happen on each pass, or the
            // next import would add to the meshes already there and miss the count of one.
            scene->clear();
            state.ResumeTiming();
        }
    }
    Rendering::VertexDataStore::Destroy();
    Rendering::Terminate();
    std::strcpy(GetMediaPaths().m_searchFolder, saved);
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide * 2);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(glb.size()));
}
BENCHMARK(BM_GltfImportToGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "GltfBench"); }

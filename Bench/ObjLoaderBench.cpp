/*
 * Measures how fast OBJ text is parsed, without disk access. A synthetic grid is written once into
 * a string, outside the timed loop, and each iteration parses it through a fresh in-memory stream.
 * Throughput is reported in bytes, so the two grid sizes compare directly.
 */
#include "Framework/Scene/Import/ObjLoader.h"

#include <SDL2/SDL_rwops.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
// A grid mesh in the shape exporters write: positions, texture coordinates, normals, then quads
// with all three indices per corner, split over a few groups.
std::string MakeGrid(int side)
{
    std::string text;
    text.reserve(size_t(side) * side * 120);
    // The longest record fits: with the six-digit indices of a 512 grid, a face line takes 86
    // characters.
    char line[160];
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
        {
            std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\nvt %.6f %.6f\nvn 0.000000 1.000000 0.000000\n",
                          x * 0.01f, 0.05f * ((x * 7 + y * 3) % 11), y * 0.01f, float(x) / side, float(y) / side);
            text += line;
        }
    for (int y = 0; y < side; ++y)
    {
        if (y % 64 == 0)
        {
            std::snprintf(line, sizeof(line), "g strip%d\n", y / 64);
            text += line;
        }
        for (int x = 0; x < side; ++x)
        {
            // OBJ indices start at 1 and a row holds side + 1 vertices. For side 256, x 0, y 1 the
            // corners are 258, 259, 516, 515, going round the quad.
            const int a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 2, d = a + side + 1;
            std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c, d, d, d);
            text += line;
        }
    }
    return text;
}

void BM_ObjParse(benchmark::State& state)
{
    const std::string text = MakeGrid(static_cast<int>(state.range(0)));
    Framework::Internal::ObjLoader loader;
    for (auto _ : state)
    {
        // The stream reads text in place, so the string must outlive it.
        SDL_RWops* stream = SDL_RWFromConstMem(text.data(), static_cast<int>(text.size()));
        if (loader.parse(stream, "./") != 0)
            state.SkipWithError("parse failed");
        SDL_RWclose(stream);
        benchmark::DoNotOptimize(loader.m_indices.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["MB"] = double(text.size()) / (1 << 20);
}
BENCHMARK(BM_ObjParse)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

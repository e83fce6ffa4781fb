// Parse throughput of the archive reader against nlohmann::json on the same project-like text.
// The archive reads its file (page-cached) through its 1 KB buffer; nlohmann parses the text
// already in memory, so the comparison favours nlohmann slightly.
#include "Framework/Archive.h"
#include "Framework/MediaPaths.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Framework;

namespace
{
const char* const kFileName = "ArchiveBench.zorva";

// A project of about 8 MB: assets, layers and nodes with property objects {"m_data", "m_flags"},
// keyframe arrays and connector lists, with fractional numbers written as quoted strings as the
// project writer does.
std::string MakeProjectText()
{
    std::string text = "{\n  \"Assets\": [\n";
    for (int i = 0; i < 2000; ++i)
        text += "    {\"m_id\": " + std::to_string(i) + ", \"m_type\": " + std::to_string(i % 7) +
                ", \"m_fileName\": \"Models/Asset" + std::to_string(i) + ".glb\"}" + (i + 1 < 2000 ? ",\n" : "\n");
    text += "  ],\n  \"Layers\": [\n";
    for (int i = 0; i < 200; ++i)
        text += "    {\"m_id\": " + std::to_string(i) + ", \"m_name\": \"Layer " + std::to_string(i) +
                "\", \"m_ranges\": [" + std::to_string(i * 24) + ", " + std::to_string(i * 24 + 480) + "]}" +
                (i + 1 < 200 ? ",\n" : "\n");
    text += "  ],\n  \"Nodes\": [\n";
    const int nodes = 9000;
    for (int i = 0; i < nodes; ++i)
    {
        const std::string f = std::to_string(i % 100) + "." + std::to_string(i % 997);
        text += "    {\"m_type\": " + std::to_string(417419622498ull + i % 121) + ", \"m_id\": " + std::to_string(i) +
                ", \"m_layer\": " + std::to_string(i % 200) + ", \"m_name\": \"Node " + std::to_string(i) +
                "\",\n     \"Position\": {\"m_data\": [\"" + f + "\", \"0.5\", \"-" + f + "\"], \"m_flags\": 0},\n" +
                "     \"Rotation\": {\"m_data\": [\"0\", \"" + f + "\", \"90\"], \"m_flags\": 0},\n" +
                "     \"Color\": {\"m_data\": [\"0.25\", \"1\", \"0.5\", \"1\"], \"m_flags\": 2},\n" +
                "     \"Intensity\": {\"m_data\": \"" + f + "\", \"m_flags\": 1},\n" +
                "     \"Enabled\": {\"m_data\": true, \"m_flags\": 0},\n" +
                "     \"Keyframes\": [{\"m_frame\": 10, \"m_value\": \"0.5\", \"m_ease\": 1}, {\"m_frame\": 96, \"m_value\": \"" +
                f + "\", \"m_ease\": 2}],\n" + "     \"m_inputs\": [" + std::to_string(i + 1) + ", " +
                std::to_string(i + 2) + ", " + std::to_string(i + 3) + "]}" + (i + 1 < nodes ? ",\n" : "\n");
    }
    text += "  ],\n  \"PlaybackInfo\": {\"m_start\": 0, \"m_end\": 5350, \"m_track\": 12}\n}\n";
    return text;
}

const std::string& ProjectText()
{
    static const std::string text = [] {
        std::string generated = MakeProjectText();
        const std::filesystem::path folder = std::filesystem::temp_directory_path();
        std::FILE* file = std::fopen((folder / kFileName).c_str(), "wb");
        std::fwrite(generated.data(), 1, generated.size(), file);
        std::fclose(file);
        std::strcpy(GetMediaPaths().m_searchFolder, folder.c_str());
        return generated;
    }();
    return text;
}

// Parses the project once per iteration. With `timeRelease` the tree's destruction is timed too:
// that is what a project load costs, since the loader drops the archive once it is read.
void ArchiveParse(benchmark::State& state, bool timeRelease)
{
    const std::string& text = ProjectText();
    Byte storage[4096];
    {
        // Warm-up: the block pools thread their chunks (and fault their pages in) once per process.
        Archive warmUp(storage, sizeof(storage));
        warmUp.createFromJSONFile(kFileName);
    }
    for (auto _ : state)
    {
        auto* archive = new Archive(storage, sizeof(storage));
        if (archive->createFromJSONFile(kFileName) != ERROR_CODE_NONE)
            state.SkipWithError("the archive failed to parse");
        benchmark::DoNotOptimize(archive->m_root.members().size());
        if (!timeRelease)
            state.PauseTiming();
        delete archive;
        if (!timeRelease)
            state.ResumeTiming();
    }
    state.SetBytesProcessed(Int64(state.iterations()) * Int64(text.size()));
    state.counters["MB"] = double(text.size()) / 1e6;
}

void NlohmannParse(benchmark::State& state, bool timeRelease)
{
    const std::string& text = ProjectText();
    benchmark::DoNotOptimize(nlohmann::json::parse(text).size()); // warm-up, as for the archive
    for (auto _ : state)
    {
        auto* document = new nlohmann::json(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(document->size());
        if (!timeRelease)
            state.PauseTiming();
        delete document;
        if (!timeRelease)
            state.ResumeTiming();
    }
    state.SetBytesProcessed(Int64(state.iterations()) * Int64(text.size()));
}
} // namespace

BENCHMARK_CAPTURE(ArchiveParse, ParseOnly, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannParse, ParseOnly, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ArchiveParse, ParseAndRelease, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NlohmannParse, ParseAndRelease, true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

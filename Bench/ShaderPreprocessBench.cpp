// Throughput of the shader text pipeline on a large generated program: include expansion of a
// stage file with many includes and snippet slots, then preprocessing it for one kernel with
// snippets bound to the slots.

#include "Framework/MediaPaths.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/ShaderSource.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr int kIncludeFiles = 24;
// Every library is included this many times, giving 24 * 4 = 96 include lines.
constexpr int kIncludesPerFile = 4;
constexpr int kSlots = 8;

// A library file: functions, comments of both kinds, identifiers that start like directives.
std::string MakeLibrary(int index)
{
    std::string text = "// Library " + std::to_string(index) + "\r\n";
    for (int f = 0; f < 60; ++f)
    {
        // Index 3 and f 7 give lib3_7, so no two functions share a name across the libraries.
        const std::string name = "lib" + std::to_string(index) + "_" + std::to_string(f);
        text += "/* " + name + ": a helper with a block comment, uniforms and underscores */\r\n";
        text += "float " + name + "(in vec3 uvw, float user_value)\r\n{\r\n";
        text += "    float unused_kernel = uvw.x * user_value; // underscore_names and u-words\r\n";
        text += "    return unused_kernel + sin(uvw.y) * cos(uvw.z) + " + std::to_string(f) + ".0;\r\n}\r\n";
    }
    return text;
}

// Writes the generated program to a temporary folder and keeps what both benchmarks read: the
// stage file's path, its expanded text, and a program with a snippet set for each slot.
struct Fixture
{
    Fixture()
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/zorva-shader-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        m_folder = folder;
        // Binary mode keeps the \r\n endings as generated. Each temporary stream closes at the end
        // of its statement, so the files are complete before they are read.
        for (int i = 0; i < kIncludeFiles; ++i)
            std::ofstream(m_folder / ("Library" + std::to_string(i) + ".glsl"), std::ios::binary) << MakeLibrary(i);
        std::string main = "layout(std430) buffer Output { float values[]; };\r\n";
        for (int i = 0; i < kIncludeFiles; ++i)
            for (int k = 0; k < kIncludesPerFile; ++k)
                main += "#include \"Library" + std::to_string(i) + ".glsl\"\r\n";
        for (int s = 0; s < kSlots; ++s)
            main += "uniform shader Slot" + std::to_string(s) + ";\r\n";
        // Two kernels, of which m_kernel selects Main. Only Slot0 is called, though all eight
        // slots have snippets.
        main += "_kernel void Other() {}\r\n_kernel void Main()\r\n{\r\n    values[0] = Slot0(vec3(0));\r\n}\r\n";
        m_path = (m_folder / "Bench.comp").string();
        std::ofstream(m_path, std::ios::binary) << main;

        // Must come before ReadShaderSource below, because the include lines name their files
        // without a folder.
        MediaPaths& paths = GetMediaPaths();
        std::snprintf(paths.m_searchFolder, sizeof(paths.m_searchFolder), "%s", m_folder.c_str());

        for (int s = 0; s < kSlots; ++s)
        {
            // The names have to match the uniform shader lines written into the stage file above.
            m_parameters[s] = m_program.declareParameter(m_names[s].c_str(), SHADER_PARAMETER_ACCESS_READ);
            m_snippets[s].create("float main(in vec3 uvw) { return uvw.x * 2.0 + uvw.y; }\r\n");
            m_program.setShader(m_parameters[s], &m_snippets[s]);
        }
        // Expanded once here, so BM_PreprocessSource times no file reading.
        ReadShaderSource(m_path.c_str(), &m_text);
        m_kernel.m_name = "Main";
    }
    ~Fixture()
    {
        std::free(m_text);
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path m_folder;
    std::string m_path;
    std::string m_names[kSlots] = {"Slot0", "Slot1", "Slot2", "Slot3", "Slot4", "Slot5", "Slot6", "Slot7"};
    Program m_program{"Bench"};
    UInt32 m_parameters[kSlots] = {};
    Shader m_snippets[kSlots];
    Kernel m_kernel;
    char* m_text = nullptr;
};

// The fixture is built by whichever benchmark calls first, ahead of its timed loop, and shared by
// both. Its destructor runs at program exit and removes the folder.
Fixture& GetFixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

// Reading the stage file: 96 includes expanded with their markers (files are read from the page cache).
void BM_ReadShaderSource(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    size_t bytes = 0;
    for (auto _ : state)
    {
        char* text = nullptr;
        ReadShaderSource(fixture.m_path.c_str(), &text);
        // Adds up expanded text, so the throughput is in bytes produced, not bytes of the stage
        // file.
        bytes += std::strlen(text);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["text_bytes"] = static_cast<double>(std::strlen(fixture.m_text));
}
BENCHMARK(BM_ReadShaderSource)->Unit(benchmark::kMillisecond);

// Preprocessing the expanded text for one kernel: measuring plus writing, snippets spliced.
void BM_PreprocessSource(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    const size_t length = std::strlen(fixture.m_text);
    for (auto _ : state)
    {
        // The first pass only measures. Its result sizes the buffer and is also the limit given to
        // the writing pass, so both must see the same text.
        const UInt32 size = fixture.m_program.getPreprocessedSourceLength(fixture.m_text);
        char* output = static_cast<char*>(std::calloc(size, 1));
        fixture.m_program.preprocessSource(fixture.m_text, &fixture.m_kernel, output, size);
        benchmark::DoNotOptimize(output);
        std::free(output);
    }
    // Throughput counts the input text, whatever the length of the output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_PreprocessSource)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

/*
 * Checks how shader text is prepared before a compiler sees it. ReadShaderSource first loads a
 * file, splices its includes in and sets line markers; a Program then rewrites the chosen kernel's
 * declaration into main and fills snippet slots with the shaders bound to it. The Preprocess
 * helper ties the program's two calls together, so that the length it computes and the text it
 * writes cannot drift apart unnoticed. Expected texts are written out to the character, because
 * offsets and line numbers must survive the rewriting.
 */
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/ShaderSource.h"
#include "Rendering/ShaderMediaFixture.h"
#include "Support/AllSwitchesOff.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using ZorvaTest::Blanked;
using ZorvaTest::Marker;

namespace
{
class ShaderSourceTest : public ZorvaTest::ShaderMediaFixture
{
protected:
    // Returns the expanded text of one file. A main file that does not exist comes back as
    // "<null>", which keeps it apart from an empty file, whose text is a single marker.
    std::string read(const std::string& path)
    {
        char* text = nullptr;
        ReadShaderSource(path.c_str(), &text);
        return Take(text);
    }
};

struct Stages
{
    static constexpr const char* kProgramName = "Stages";
};

// Preprocesses `text` for `kernel` into a buffer with guard bytes, checking that the size the
// program asks for is exactly what gets written plus the terminating zero.
std::string Preprocess(const Program& program, const std::string& text, const char* kernelName)
{
    Kernel kernel;
    kernel.m_name = kernelName;
    const UInt32 length = program.getPreprocessedSourceLength(text.c_str());
    std::vector<char> buffer(length + 16, 0);
    program.preprocessSource(text.c_str(), &kernel, buffer.data(), length);
    const std::string result(buffer.data());
    // The length counts the terminating zero, so a text of 20 characters must ask for 21. The
    // string stops at the first zero, so a terminator written too early fails here as well.
    EXPECT_EQ(result.size() + 1, length) << text;
    for (size_t i = length; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0) << "written past the computed length: " << text;
    return result;
}
} // namespace

TEST_F(ShaderSourceTest, IncludeIsExpandedInPlaceWithLineMarkers)
{
    writeSearch("a.glsl", "A1\nA2");
    const std::string path = writeSearch("Main.comp", "line1\nline2\nx #include \"a.glsl\" y\nline4\n");
    const std::string expected = Marker(1) + "line1\nline2\nx " + Blanked(17) + Marker(1) + "A1\nA2" + Marker(3) + " y\nline4\n";
    EXPECT_EQ(read(path), expected);
}

TEST_F(ShaderSourceTest, IncludeForms)
{
    writeSearch("a.glsl", "A");
    writeMedia("m.glsl", "M");
    writeMedia("n.glsl", "#include \"m.glsl\"");
    // Each expectation opens with Marker(1), even for an empty file. An expanded include adds the
    // blanked directive, Marker(1), the file's text and a marker for the including file. The
    // blanks cover everything from the # to the closing delimiter, so the comment in the middle
    // makes 8 + 1 + 7 + 1 + 8 = 25.
    const struct
    {
        const char* text;
        std::string expected;
    } cases[] = {
        {"", Marker(1)},
        {"/* #include \"a.glsl\" */\n// #include \"a.glsl\"\n", Marker(1) + "/* #include \"a.glsl\" */\n// #include \"a.glsl\"\n"},
        {"# include \"a.glsl\"", Marker(1) + "# include \"a.glsl\""},
        // The name may stand on a later line; the marker gives the line the directive ended on.
        {"#include\n\"a.glsl\"\nz", Marker(1) + Blanked(17) + Marker(1) + "A" + Marker(2) + "\nz"},
        {"#include <a.glsl>", Marker(1) + Blanked(17) + Marker(1) + "A" + Marker(1)},
        {"#include /* c */ \"a.glsl\"", Marker(1) + Blanked(25) + Marker(1) + "A" + Marker(1)},
        {"#include \"a.glsl\"#include \"a.glsl\"",
         Marker(1) + Blanked(17) + Marker(1) + "A" + Marker(1) + Blanked(17) + Marker(1) + "A" + Marker(1)},
        // Not next to the including file: Media/Shaders; an include there finds its neighbour.
        {"#include \"n.glsl\"", Marker(1) + Blanked(17) + Marker(1) + Blanked(17) + Marker(1) + "M" + Marker(1) + Marker(1)},
        // Malformed names are no directive.
        {"#include \"a.glsl\n\"", Marker(1) + "#include \"a.glsl\n\""},
        {"#include <a.glsl\">", Marker(1) + "#include <a.glsl\">"},
        {"#include / \"a.glsl\"", Marker(1) + "#include / \"a.glsl\""},
        // A comment that runs to the end stops the scan.
        {"/* #include \"a.glsl\"", Marker(1) + "/* #include \"a.glsl\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(writeSearch("Main.comp", c.text)), c.expected) << c.text;
}

TEST_F(ShaderSourceTest, MissingFilesAndIncludes)
{
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(read(searchFolder() + "/Nothing.comp"), "<null>");
    EXPECT_TRUE(capture.reports().empty());

    const std::string path = writeSearch("Main.comp", "a\n#include \"gone.glsl\"\nb");
    EXPECT_EQ(read(path), Marker(1) + "a\n" + Blanked(20) + Marker(2) + "\nb");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Failed to include shader source file `" + shaderFolder() + "/gone.glsl'");
}

TEST_F(ShaderSourceTest, CyclesTooManyFilesAndEscapingNamesAreRefused)
{
    ZorvaTest::LogCapture capture;
    writeSearch("self.glsl", "S#include \"self.glsl\"");
    EXPECT_EQ(read(searchFolder() + "/self.glsl"), Marker(1) + "S" + Blanked(20) + Marker(1));
    EXPECT_TRUE(capture.contains("within itself"));

    capture.clear();
    writeSearch("b.glsl", "B#include \"c.glsl\"");
    writeSearch("c.glsl", "C#include \"b.glsl\"");
    // The refusal happens one level down, inside c.glsl. The two closing markers belong to
    // different files: the first resumes c.glsl after its blanked directive, the second resumes
    // b.glsl after c.glsl.
    EXPECT_EQ(read(searchFolder() + "/b.glsl"), Marker(1) + "B" + Blanked(17) + Marker(1) + "C" + Blanked(17) + Marker(1) + Marker(1));
    EXPECT_EQ(capture.failureCount(), 1u);

    // 200 includes of one file: the table holds the main file and 127 more, the rest are blanked.
    capture.clear();
    writeSearch("x.glsl", "X");
    std::string many, expected = Marker(1);
    for (int i = 0; i < 200; ++i)
    {
        // One directive per line, so the marker after include i is i + 1 whether or not the file
        // was inserted. At i = 126 the X still appears; at i = 127 just the blanks and Marker(128)
        // remain. That leaves 200 - 127 = 73 reports.
        many += "#include \"x.glsl\"\n";
        expected += Blanked(17) + (i < 127 ? Marker(1) + "X" : "") + Marker(i + 1) + "\n";
    }
    EXPECT_EQ(read(writeSearch("Many.comp", many)), expected);
    EXPECT_EQ(capture.failureCount(), 73u);
    EXPECT_TRUE(capture.contains("more than 128 files"));

    // A chain of 130 files nests 128 deep, then the include is refused.
    capture.clear();
    std::string chainExpected;
    // Runs from the deepest file up, since the expected text of a file wraps that of the file it
    // includes. The files c0 to c127 are expanded, and c127 keeps just its blanked directive. c128
    // exists on disk, so its refusal comes from the limit and not from a missing file.
    for (int i = 129; i >= 0; --i)
    {
        const std::string directive = "#include \"c" + std::to_string(i + 1) + ".glsl\"";
        writeSearch("c" + std::to_string(i) + ".glsl", "C" + directive);
        if (i < 128)
            chainExpected = Marker(1) + "C" + Blanked(directive.size()) + (i < 127 ? chainExpected : "") + Marker(1);
    }
    EXPECT_EQ(read(searchFolder() + "/c0.glsl"), chainExpected);
    EXPECT_EQ(capture.failureCount(), 1u);

    capture.clear();
    Write(m_root.string() + "/secret.glsl", "SECRET");
    for (const char* name : {"../secret.glsl", "/etc/hostname", "sub/../../secret.glsl", "..\\\\secret.glsl"})
    {
        const std::string text = std::string("#include \"") + name + "\"";
        const std::string result = read(writeSearch("Main.comp", text));
        EXPECT_EQ(result.find("SECRET"), std::string::npos) << name;
        EXPECT_EQ(result.substr(0, 11), Marker(1)) << name;
    }
    // The capture is not cleared inside the loop, so four names must give four reports in total.
    // This also covers the absolute path, whose text would not contain SECRET.
    EXPECT_EQ(capture.failureCount(), 4u);
}

TEST_F(ShaderSourceTest, KernelDeclarationBecomesMainKeepingLengthAndLines)
{
    const Program program("Test");
    // The replacement is padded to the length of what it replaces, so the parenthesis keeps its
    // offset: "_kernel void Foo" has 16 characters and becomes the 9 of "void main" plus 7 spaces.
    // Line breaks inside the declaration turn into "\r\n" within that same length; in the LongName
    // case both sides have 21 characters and two breaks.
    const struct
    {
        const char* text;
        const char* kernel;
        const char* expected;
    } cases[] = {
        {"_kernel void Foo() {}\n_kernel void Bar() {}", "Bar", "_kernel void Foo() {}\nvoid main       () {}"},
        {"_kernel void Foo() {}\n_kernel void Bar() {}", "Foo", "void main       () {}\n_kernel void Bar() {}"},
        {"_kernelvoid f()", "f", "void main    ()"},
        {"my_kernel void f()", "f", "myvoid main     ()"},
        {"_kernel\nvoid\nLongName(", "LongName", "void main\r\n \r\n       ("},
        {"_kernel /* a */ void // b\nBar(", "Bar", "void main                \r\n  ("},
        {"_kernel void Foobar()", "Foo", "_kernel void Foobar()"},
        {"/* _kernel void Bar() */ _kernel void Bar", "Bar", "/* _kernel void Bar() */ void main       "},
        {"_kernel float Bar()", "Bar", "_kernel float Bar()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Preprocess(program, c.text, c.kernel), c.expected) << c.text;
}

TEST_F(ShaderSourceTest, SnippetSlotIsReplacedByTheBoundSnippet)
{
    Program program("Test");
    const UInt32 mod = program.declareParameter("Mod", SHADER_PARAMETER_ACCESS_READ);
    const UInt32 value = program.declareParameter("Value", SHADER_PARAMETER_ACCESS_READ);
    Shader snippet;
    ASSERT_EQ(snippet.create("float main(vec3 p) { return p.x; }"), 0);

    const std::string stage = read(writeSearch("Main.comp", "uniform shader Mod;\nvoid f() {}\nuniform shader Value;"));
    // Reading the file already puts a marker after each slot, with the line the slot ends on, here
    // 1 and 3. It returns the numbering to the stage after an inserted snippet.
    EXPECT_EQ(stage, Marker(1) + "uniform shader Mod;" + Marker(1) + "\nvoid f() {}\nuniform shader Value;" + Marker(3));

    // Unbound: only blanked.
    const std::string blank = Marker(1) + Blanked(19) + Marker(1) + "\nvoid f() {}\n" + Blanked(21) + Marker(3);
    EXPECT_EQ(Preprocess(program, stage, "f"), blank);

    program.setShader(mod, &snippet);
    const float number = 1.0f;
    program.setValue(value, &number, sizeof(number));
    // The snippet's main takes the parameter's name, so the stage can call it as Mod. The slot of
    // Value stays blank although it is set, because a number is not a snippet.
    EXPECT_EQ(Preprocess(program, stage, "f"), Marker(1) + Blanked(19) + Marker(1) + "float Mod(vec3 p) { return p.x; }" + Marker(1) +
                                                   "\nvoid f() {}\n" + Blanked(21) + Marker(3));

    program.setShader(mod, nullptr);
    EXPECT_EQ(Preprocess(program, stage, "f"), blank);
}

TEST_F(ShaderSourceTest, ComputedLengthIsWhatIsWrittenPlusOne)
{
    Program program("Test");
    const UInt32 a = program.declareParameter("A", SHADER_PARAMETER_ACCESS_READ);
    program.declareParameter("B", SHADER_PARAMETER_ACCESS_READ);
    Shader snippet;
    // The word main stands in the code and again in the trailing comment. Renaming it to A would
    // save three characters, so the pass that computes the length and the pass that writes must
    // treat both places alike.
    ASSERT_EQ(snippet.create("vec4 main(vec2 uv) { return vec4(uv, 0, 1); } // main"), 0);
    program.setShader(a, &snippet);
    const char* texts[] = {
        "",
        "uniform shader A;",
        "uniform shader A",
        "uniform shader A;uniform shader A;\nuniform shader B;",
        "uniform /* x */ shader\n// y\n A;",
        "uniforms shader A; uniform shaders A; uniform shader 1A;",
        "/* uniform shader A; */ // uniform shader A;\n",
        "/* unterminated uniform shader A;",
        "uniform shader A;\n_kernel void K() { A(vec2(0)); }\n_kernel void L() {}",
        "u",
        "_kernel void",
        "#include \"never\" uniform shader A;",
    };
    for (const char* text : texts)
        Preprocess(program, text, "K");
}

// Texts stitched from the dialect's pieces, comment openers and line breaks: the computed length
// must hold for every one, and include expansion of the same texts must neither overrun nor fail.
TEST_F(ShaderSourceTest, GeneratedTextsKeepTheExactLength)
{
    Program program("Test");
    const UInt32 a = program.declareParameter("A", SHADER_PARAMETER_ACCESS_READ);
    Shader snippet;
    ASSERT_EQ(snippet.create("float main(vec3 p) { return p.x; }"), 0);
    program.setShader(a, &snippet);
    const char* pieces[] = {"#include", " ", "\"g0.glsl\"", "<g1.glsl>", "_kernel", "void", "K", "A", "uniform", "shader",
                            "/*", "*/", "//", "\n", "\r\n", "\\", "u", "_", "#", ";", "(", "x", "\"", "my_"};
    UInt32 state = 12345;
    const auto next = [&state](UInt32 range) {
        // Unsigned arithmetic wraps, which this generator depends on. The upper half of the state
        // is used because the low bits of such a sequence repeat after few steps.
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    ZorvaTest::LogCapture capture; // includes of missing or cyclic files report; that is expected here
    for (int round = 0; round < 200; ++round)
    {
        // The first text becomes Main.comp, the others the two files that the pieces can include.
        // Those files may include themselves or each other, so the expansion ends through the
        // refusal of cycles.
        std::string texts[3];
        for (std::string& text : texts)
            for (UInt32 n = next(40); n > 0; --n)
                text += pieces[next(sizeof(pieces) / sizeof(pieces[0]))];
        Preprocess(program, texts[0], "K");
        writeSearch("g0.glsl", texts[1]);
        writeSearch("g1.glsl", texts[2]);
        const std::string expanded = read(writeSearch("Main.comp", texts[0]));
        ASSERT_EQ(expanded.substr(0, 11), Marker(1)) << texts[0];
        Preprocess(program, expanded, "K");
    }
}

TEST_F(ShaderSourceTest, GraphicsSourcesArePreprocessedPerStage)
{
    const ZorvaTest::AllSwitchesOff allOff;
    writeMedia("Stages.vert", "_kernel void Draw() {}");
    // The bodies differ by one space so that swapped stages would fail the comparisons below.
    writeMedia("Stages.frag", "_kernel void Draw() { }");
    Program program("Stages");
    program.m_fragmentSource = ProgramSourceCache<Stages>::GetFragmentSource(".");
    // No geometry file is written, and a stage without a source must come out as null instead of
    // as an empty text.
    program.m_geometrySource = ProgramSourceCache<Stages>::GetGeometrySource(".");
    program.m_vertexSource = ProgramSourceCache<Stages>::GetVertexSource(".");
    Kernel kernel;
    kernel.m_name = "Draw";
    PreprocessedSources sources;
    program.preprocessGraphicsSources(&kernel, &sources);
    EXPECT_EQ(sources.m_sources[SHADER_STAGE_COMPUTE], nullptr);
    EXPECT_EQ(sources.m_sources[SHADER_STAGE_GEOMETRY], nullptr);
    ASSERT_NE(sources.m_sources[SHADER_STAGE_FRAGMENT], nullptr);
    ASSERT_NE(sources.m_sources[SHADER_STAGE_VERTEX], nullptr);
    // Each stage also defines the kernel's name, for files that declare resources per kernel.
    EXPECT_STREQ(sources.m_sources[SHADER_STAGE_FRAGMENT],
                 ("#define FW_KERNEL_Draw\r\n" + Marker(1) + "void main        () { }").c_str());
    EXPECT_STREQ(sources.m_sources[SHADER_STAGE_VERTEX], ("#define FW_KERNEL_Draw\r\n" + Marker(1) + "void main        () {}").c_str());
    sources.destroy();
}

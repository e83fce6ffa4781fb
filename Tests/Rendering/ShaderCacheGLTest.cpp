// The program-binary cache (driver file, stored and loaded binaries, damaged files) and the
// shader-file watcher that marks programs dirty for hot reload.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/ShaderCache.h"

#include "Support/LogCapture.h"
#include "ProgramTestSupport.h"
#include "ShaderMediaFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
namespace fs = std::filesystem;

namespace
{
// Smallest program the cache can work on: one compute kernel and one output buffer. SetUp() loads
// its source from MarkSource(), so the number read back tells which text the running program was
// built from.
struct CachedProgram : ProgramDeclaration<CachedProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestCached";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
};
CachedProgram s_cachedProgram;
FW_DECLARE_KERNEL(WriteMark, 1, 1, 1)

std::string MarkSource(UInt32 mark)
{
    // Only the number varies: MarkSource(7) and MarkSource(8) give texts that differ in one digit,
    // and the kernel writes that digit to word 0.
    return "layout(std430, binding = 0) buffer Output { uint outputWords[]; };\n"
           "_kernel void WriteMark() { outputWords[0] = " + std::to_string(mark) + "u; }\n";
}

// A kernel that writes what the snippet in its slot returns.
struct SlotProgram : ProgramDeclaration<SlotProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestSnippetSlot";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
    // Has the name of the `uniform shader Mark` slot in kSlotSource, which the kernel calls as
    // Mark(). A snippet is put in it with setShader().
    ShaderParameterIndex Mark{this, "Mark"};
};
SlotProgram s_slotProgram;
FW_DECLARE_KERNEL(WriteSnippetMark, 1, 1, 1)

constexpr const char* kSlotSource = "layout(std430, binding = 0) buffer Output { uint outputWords[]; };\n"
                                    "uniform shader Mark;\n"
                                    "_kernel void WriteSnippetMark() { outputWords[0] = Mark(); }\n";

UInt32 s_compileCount = 0;
PFNGLCOMPILESHADERPROC s_realCompileShader = nullptr;
// Stands in for the driver's glCompileShader. It counts the call and forwards it, so programs
// still build while a test can tell a compile from a binary load.
void GLAPIENTRY CountingCompileShader(GLuint shader)
{
    ++s_compileCount;
    s_realCompileShader(shader);
}

class ShaderCache : public ZorvaTest::ShaderMediaFixture
{
protected:
    void SetUp() override
    {
        ZorvaTest::ShaderMediaFixture::SetUp();
        ZorvaTest::GetTestApplication();
        // GLEW calls glCompileShader through this pointer variable, so swapping it catches the
        // compiles made through GLEW. The pointer must already be loaded when it is saved here,
        // because the wrapper calls through the saved value without a check.
        s_realCompileShader = __glewCompileShader;
        __glewCompileShader = CountingCompileShader;
        s_compileCount = 0;
        ZorvaTest::LoadStageSource(s_cachedProgram.m_computeSource, MarkSource(7).c_str());
        s_cachedProgram.reflect();
        ASSERT_EQ(m_output.create(4, CPU_ACCESS_MODE_READ), 0);
    }

    void TearDown() override
    {
        // Comes before the base TearDown(), which deletes the folder the cache and its watcher
        // work in. Some tests have terminated the cache already or never started it, so the call
        // must return 0 in those cases too.
        EXPECT_EQ(Program::TerminateShaderCache(), 0);
        Application::GetInstance().m_isHotReloadEnabled = false;
        __glewCompileShader = s_realCompileShader;
        // These are static and would otherwise carry over from this test into the next one.
        RenderInterface::s_program = nullptr;
        RenderInterface::s_computePipelineState = nullptr;
        ZorvaTest::ShaderMediaFixture::TearDown();
    }

    fs::path cacheFolder() const { return m_root / "media" / "ShaderCache"; }

    // Looks at the last extension only, so a temporary such as 12_34.tmp.shader would be counted
    // as well. The iterator throws when the folder doesn't exist, so the cache must have been
    // started with a media root first.
    std::vector<fs::path> binaries() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(cacheFolder()))
            if (entry.path().extension() == ".shader")
                found.push_back(entry.path());
        return found;
    }

    // Runs the kernel and returns word 0 from the mapped buffer. The buffer isn't cleared between
    // runs, so after a failed dispatch the value may be that of the run before; the EXPECT is what
    // reports the failure.
    UInt32 runMark()
    {
        s_cachedProgram.setResource(s_cachedProgram.Output, ShaderResourceAccess{&m_output, nullptr, 0, 0, 0});
        EXPECT_EQ(ZorvaTest::DispatchAndWait(s_cachedProgram, GetKernelWriteMark()), 0);
        return static_cast<const UInt32*>(m_output.m_mappedData)[0];
    }

    // OpenGL allows a driver to offer no binary format at all. The count is then 0 and nothing can
    // be stored, so tests that need a binary skip themselves.
    static GLint BinaryFormatCount()
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
        return count;
    }

    StorageBuffer<UInt32> m_output;
};
} // namespace

TEST(ShaderCacheText, DriverTextDropsDebugAndOnlyCacheNamesAreDeletable)
{
    char debug[2048];
    char plain[2048];
    // The two version texts differ only in "/Debug". Equal results mean that switching between a
    // debug and a plain context doesn't make the stored binaries look stale.
    Rendering::Internal::BuildDriverText("Mesa", "llvmpipe", "4.5 (Core Profile/Debug) Mesa 22.3.6", debug, sizeof(debug));
    Rendering::Internal::BuildDriverText("Mesa", "llvmpipe", "4.5 (Core Profile) Mesa 22.3.6", plain, sizeof(plain));
    EXPECT_STREQ(debug, plain);
    EXPECT_NE(std::strstr(plain, "#  ShaderCache.txt\r\n"), nullptr);
    EXPECT_NE(std::strstr(plain, "\r\n\r\nMesa\r\nllvmpipe\r\n4.5 (Core Profile) Mesa 22.3.6\r\n"), nullptr);

    // Names that a cleanup may delete. Both numbers around the underscore are required, and
    // nothing may precede or follow the pattern. A writer's tag before .tmp.shader may be absent
    // or like 901p7, but not empty and not with a dash; the form with a leading dot needs two
    // numbers, as in 901.7.
    const std::pair<const char*, bool> names[] = {
        {"ShaderCache.txt", true}, {"12_34.shader", true},  {"12_34.tmp.shader", true},
        {"12_34.901p7.tmp.shader", true}, {"12_34..tmp.shader", false}, {"12_34.9-1.tmp.shader", false},
        {"12_.shader", false},     {"_34.shader", false},   {"a12_34.shader", false},
        {"12_34.shader.bak", false}, {"notes.txt", false},  {"12_34.shaderx", false},
        {".12_34.shader.901.7.tmp", true}, {".12_34.shader.901.tmp", false}, {".notes.txt.901.7.tmp", false},
    };
    for (const auto& [name, deletable] : names)
        EXPECT_EQ(Rendering::Internal::IsShaderCacheFileName(name), deletable) << name;
}

TEST_F(ShaderCache, StaleFolderLosesOnlyItsOwnRegularFilesAndMatchingFolderKeepsThem)
{
    fs::create_directories(cacheFolder() / "9_9.shader"); // a folder named like a binary
    // A text that differs from the one built for the current driver makes the whole folder stale
    // at the next start.
    Write((cacheFolder() / "ShaderCache.txt").string(), "another driver");
    Write((cacheFolder() / "1_2.shader").string(), "old binary");
    Write((cacheFolder() / "notes.txt").string(), "not ours");
    const std::string outside = Write((m_root / "outside.txt").string(), "keep me");
    // The link's name passes the name check, so only a test of the file type can spare it. Its
    // target lies outside the cache folder and must survive too.
    fs::create_symlink(outside, cacheFolder() / "5_6.shader");

    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_FALSE(fs::exists(cacheFolder() / "1_2.shader"));
    EXPECT_TRUE(fs::exists(cacheFolder() / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(cacheFolder() / "9_9.shader"));
    EXPECT_TRUE(fs::is_symlink(cacheFolder() / "5_6.shader"));
    EXPECT_TRUE(fs::exists(outside));

    // The driver file now matches: a later start keeps the binaries.
    Write((cacheFolder() / "3_4.shader").string(), "new binary");
    // The driver text is compared at a start, so the cache has to be stopped and started again for
    // the match to count.
    ASSERT_EQ(Program::TerminateShaderCache(), 0);
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_TRUE(fs::exists(cacheFolder() / "3_4.shader"));
}

TEST_F(ShaderCache, SecondStartLoadsTheBinaryAndADamagedOneIsCompiledAgain)
{
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_EQ(runMark(), 7u);
    EXPECT_GT(s_compileCount, 0u);
    if (BinaryFormatCount() == 0)
    {
        EXPECT_TRUE(binaries().empty()) << "no format, nothing stored";
        GTEST_SKIP() << "the driver offers no program-binary format";
    }
    ASSERT_EQ(binaries().size(), 1u);

    ASSERT_EQ(Program::TerminateShaderCache(), 0);
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    // Reset after the restart, so that the count covers the next run alone.
    s_compileCount = 0;
    EXPECT_EQ(runMark(), 7u);
    EXPECT_EQ(s_compileCount, 0u) << "loaded from the binary";

    // Truncated as by an interrupted write: deleted, compiled from source, stored again.
    const fs::path binary = binaries()[0];
    // Cuts the file to 40 bytes, so it is neither empty nor missing and the load has to find the
    // damage itself.
    fs::resize_file(binary, 40);
    ASSERT_EQ(Program::TerminateShaderCache(), 0);
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(runMark(), 7u);
    // The count was still 0 after the second run, so these compiles belong to the third. They also
    // show that a restart drops the program held in memory, without which the zero above would
    // prove nothing.
    EXPECT_GT(s_compileCount, 0u);
    ASSERT_TRUE(fs::exists(binary));
    // A damaged file left in place would still have exactly 40 bytes, so a larger size proves a
    // new store.
    EXPECT_GT(fs::file_size(binary), 40u);
}

TEST_F(ShaderCache, AStoreLeavesTheTemporaryFileOfAnotherWriterAlone)
{
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_EQ(runMark(), 7u);
    if (BinaryFormatCount() == 0)
        GTEST_SKIP() << "the driver offers no program-binary format";
    ASSERT_EQ(binaries().size(), 1u);
    const fs::path binary = binaries()[0];
    // Another player half way through writing the same binary.
    const fs::path theirs = binary.parent_path() / (binary.stem().string() + ".tmp.shader");
    Write(theirs.string(), "half a binary");
    // With its binary gone, the next run has to compile and store again.
    fs::remove(binary);

    ASSERT_EQ(Program::TerminateShaderCache(), 0);
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_EQ(runMark(), 7u);
    EXPECT_GT(fs::file_size(binary), 4u);
    std::ifstream file(theirs, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "half a binary");
    UInt32 files = 0;
    for (const auto& entry : fs::directory_iterator(cacheFolder()))
        files += entry.is_regular_file() ? 1 : 0;
    // A temporary file left behind by this store would be the fourth.
    EXPECT_EQ(files, 3u) << "the driver text, the binary and the other writer's file";
}

TEST_F(ShaderCache, ShortOrRejectedFilesAreDeletedAndGiveSourceCompiles)
{
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    // Sizes 0, 3, 4 and 64: empty, shorter than four bytes, exactly four, and four bytes followed
    // by 60 of filler. The explicit length 4 is needed because a string built from the literal
    // alone would end at its first zero byte.
    const std::string contents[] = {"", "abc", "abcd", std::string("\x01\x00\x00\x00", 4) + std::string(60, 'x')};
    for (const std::string& content : contents)
    {
        // Written anew for each content, since a rejected load deletes the file. The name is made
        // of the two numbers passed to the load, 11 and 22.
        const std::string path = Write((cacheFolder() / "11_22.shader").string(), content);
        ZorvaTest::LogCapture log;
        const Rendering::Internal::ProgramBinaryLoad load = Rendering::Internal::LoadProgramBinary(s_cachedProgram, GetKernelWriteMark(), 11, 22);
        EXPECT_FALSE(load.m_found) << content.size();
        EXPECT_EQ(load.m_program, 0u);
        EXPECT_FALSE(fs::exists(path)) << content.size();
        // The driver refusing a whole binary is a miss like any other (a player run under another
        // driver setting met one for every kernel, and printed a warning for each).
        if (content.size() > 4)
        {
            // The streamed front() is evaluated only when the expectation fails, so it isn't
            // called on an empty list.
            EXPECT_TRUE(log.messages().empty()) << log.messages().front();
        }
    }
    EXPECT_FALSE(Rendering::Internal::LoadProgramBinary(s_cachedProgram, GetKernelWriteMark(), 11, 22).m_found) << "missing file";
}

TEST_F(ShaderCache, NoMediaRootMeansNoCacheFolder)
{
    // Empties the path in place after the fixture has saved it, so the base TearDown() still
    // restores the real one. The kernel must then build and run without a cache folder.
    GetMediaPaths().m_mediaRoot[0] = '\0';
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    EXPECT_STREQ(Rendering::Internal::GetShaderCacheFolder(), "");
    EXPECT_EQ(runMark(), 7u);
}

TEST_F(ShaderCache, TouchingAStageFileMarksTheProgramDirtyAndTheNextUseRecompiles)
{
    // Must be set before the cache starts, because that call is what starts the file watcher.
    Application::GetInstance().m_isHotReloadEnabled = true;
    ASSERT_EQ(Program::InitializeShaderCache(), 0);
    ASSERT_TRUE(Rendering::Internal::IsShaderFileWatcherRunning());
    const std::string stage = writeSearch(std::string(s_cachedProgram.m_directory) + "/ZorvaTestCached.comp", MarkSource(7));
    EXPECT_EQ(runMark(), 7u);

    // An older time marks nothing.
    fs::last_write_time(stage, fs::last_write_time(stage) - std::chrono::hours(1));
    // That nothing happens can't be polled for, so the test gives the watcher a fixed time to make
    // the mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto anyDirty = [] {
        // The watcher runs on another thread, so the entries are walked under their mutex.
        // Matching on the program's hash leaves out entries of other programs.
        const std::lock_guard<std::mutex> lock(g_compiledComputePrograms.m_mutex);
        for (const auto& entry : g_compiledComputePrograms.m_entries)
            if (entry.first.m_programHash == s_cachedProgram.m_hash && entry.second.m_dirty.load())
                return true;
        return false;
    };
    EXPECT_FALSE(anyDirty());

    Write(stage, MarkSource(8));
    // Set after the write, which would itself replace the time. An hour ahead is newer than any
    // time recorded so far, even on a file system with coarse time stamps.
    fs::last_write_time(stage, fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!anyDirty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(anyDirty());
    EXPECT_EQ(runMark(), 8u);

    ASSERT_EQ(Program::TerminateShaderCache(), 0);
    EXPECT_FALSE(Rendering::Internal::IsShaderFileWatcherRunning());
}

// A snippet saved again while its old text compiles: the variant of the old text must not be
// kept under the new text's key, or the new text would never be compiled.
TEST_F(ShaderCache, ASnippetSavedDuringItsCompileIsCompiledAtItsNextUse)
{
    // What the log sink needs to act as the author and the watcher. The sink is a lambda without
    // captures, so this reaches it through the user-data pointer.
    struct Saving
    {
        std::string m_file;
        Shader* m_snippet;
        bool m_saved;
    };
    Shader snippet;
    // The missing semicolon after 5u is intended: the compile has to fail so that its report can
    // trigger the save.
    Saving saving = {writeSearch("Mark.glsl", "uint Shade() { return 5u }\n"), &snippet, false};
    ASSERT_EQ(snippet.createFromFile("Mark.glsl", "Shade"), 0);
    ZorvaTest::LoadStageSource(s_slotProgram.m_computeSource, kSlotSource);
    s_slotProgram.reflect();
    s_slotProgram.setShader(s_slotProgram.Mark, &snippet);

    // The report of the failed compile is the moment the author saves the mended text and the
    // watcher flags it.
    void* previousUserData = nullptr;
    const auto previousSink = Framework::Internal::Logger::GetSink(&previousUserData);
    Framework::Internal::Logger::SetSink(
        [](const Framework::Internal::LogRecord& record, void* userData) {
            auto& saving = *static_cast<Saving*>(userData);
            // Acts on the first failure only. A later report would flag the snippet once more and
            // blur which save the next use has to pick up.
            if (!record.m_isFailure || saving.m_saved)
                return;
            Write(saving.m_file, "uint Shade() { return 9u; }\n");
            // Flagged after the file is written, so that a reload set off by the flag finds the
            // mended text.
            saving.m_snippet->m_changed.store(true);
            saving.m_saved = true;
        },
        &saving);
    s_slotProgram.setResource(s_slotProgram.Output, ShaderResourceAccess{&m_output, nullptr, 0, 0, 0});
    const ErrorCode failed = ZorvaTest::DispatchAndWait(s_slotProgram, GetKernelWriteSnippetMark());
    // Put back before the first ASSERT, which could leave the test while the sink still points at
    // the local `saving`.
    Framework::Internal::Logger::SetSink(previousSink, previousUserData);
    // The first dispatch fails although the file is already mended, which shows that it compiled
    // the old text.
    EXPECT_EQ(failed, ERROR_CODE_INVALID_DATA);
    ASSERT_TRUE(saving.m_saved);

    ASSERT_EQ(ZorvaTest::DispatchAndWait(s_slotProgram, GetKernelWriteSnippetMark()), 0);
    // Only the mended text returns 9, so the failed variant was not reused for it.
    EXPECT_EQ(static_cast<const UInt32*>(m_output.m_mappedData)[0], 9u);
}

TEST_F(ShaderCache, SnippetReloadThreadFlagsATouchedFileAndStopsAtJoin)
{
    const std::string file = writeSearch("Snippet.glsl", "vec4 Shade(vec4 c) { return c; }\n");
    Shader snippet;
    EXPECT_EQ(Shader::JoinReloadThread(), 0) << "nothing to join with hot reload off";
    Application::GetInstance().m_isHotReloadEnabled = true;
    ASSERT_EQ(Shader::StartReloadThread(), 0);
    ASSERT_EQ(snippet.createFromFile("Snippet.glsl", "Shade"), 0);

    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!snippet.m_changed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(snippet.m_changed.load());

    // Destroyed while the reload thread is still running; the join comes after.
    EXPECT_EQ(snippet.destroy(), 0);
    EXPECT_EQ(Shader::JoinReloadThread(), 0);
    EXPECT_TRUE(g_shaderReloadThread.m_stop.load());
    // The stop flag stays set after a join, and joining a second time is harmless and returns 0.
    EXPECT_EQ(Shader::JoinReloadThread(), 0);
}

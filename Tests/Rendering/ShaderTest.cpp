/*
 * These tests drive a shader snippet through its life: created from text or from a file, split
 * around its entry point, reloaded when marked as changed, and destroyed. Failing calls are
 * checked for their error code, their log message and the snippet state they must leave alone.
 * File tests write GLSL copies into a media folder and a search folder, then observe which copy
 * the snippet holds. The last test calls the reload scan directly, with write times set by hand,
 * so its outcome depends neither on a second thread nor on the wall clock.
 */
#include "Framework/Rendering/Shader.h"
#include "Rendering/ShaderMediaFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
class ShaderTest : public ZorvaTest::ShaderMediaFixture
{
};

// Sets access and modification time alike, with zero nanoseconds, so that the order of two files'
// times is exactly the order of the seconds passed in. The assertion returns only from this
// helper: on failure the calling test is marked failed but carries on.
void SetWriteTime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
} // namespace

TEST_F(ShaderTest, CreateSplitsAtTheEntryPoint)
{
    Shader snippet;
    // No entry point is passed here, and the check on m_entryPoint below shows that it then is
    // "main". The CRLF must come through unchanged at the end of the suffix.
    const char* source = "float main(in vec3 uvw) { return 0.0f; }\r\n";
    ASSERT_EQ(snippet.create(source), 0);
    EXPECT_STREQ(snippet.m_sourcePrefix, "float ");
    EXPECT_STREQ(snippet.m_sourceSuffix, "(in vec3 uvw) { return 0.0f; }\r\n");
    EXPECT_STREQ(snippet.m_entryPoint, "main");
    EXPECT_NE(snippet.m_identifier, 0u);
    EXPECT_EQ(snippet.m_typeRecord, &GetTypeRecord<Shader>());

    // The same text and entry point again changes nothing.
    const char* text = snippet.m_sourceText;
    ASSERT_EQ(snippet.create(source), 0);
    // Both sides are char pointers, so this compares addresses, not characters: the second create
    // must keep the very same buffer.
    EXPECT_EQ(snippet.m_sourceText, text);

    // Only the first whole identifier outside comments counts.
    ASSERT_EQ(snippet.create("// main entry\nfloat domain;\nvec4 main() { return vec4(main_x); }", "main"), 0);
    // The split passes over "main" in the comment and the tail of "domain"; "main_x" in the body
    // is not taken for the entry point either.
    EXPECT_STREQ(snippet.m_sourcePrefix, "// main entry\nfloat domain;\nvec4 ");
    EXPECT_STREQ(snippet.m_sourceSuffix, "() { return vec4(main_x); }");
    EXPECT_EQ(snippet.destroy(), 0);
    EXPECT_TRUE(snippet.isEmpty());
    // Destroying an empty snippet succeeds, so owners need not check first.
    EXPECT_EQ(snippet.destroy(), 0);
}

TEST_F(ShaderTest, CreateFailuresLeaveTheSnippetAsItWas)
{
    ZorvaTest::LogCapture capture;
    Shader snippet;
    ASSERT_EQ(snippet.create("float main() { return 1.0; }"), 0);
    // The working snippet's identifier is the reference for every failure below; a create that
    // replaced anything before failing would show up against it.
    const UInt64 identifier = snippet.m_identifier;
    const struct
    {
        const char* source;
        const char* entryPoint;
        ErrorCode code;
        const char* message;
    } cases[] = {
        {"float main() {}", nullptr, ERROR_CODE_INVALID_ARGUMENT, "Shader source cannot be NULL"},
        {nullptr, "main", ERROR_CODE_INVALID_ARGUMENT, "Shader source cannot be NULL"},
        {"", "", ERROR_CODE_INVALID_DATA, "Shader identifier cannot be NULL"},
        {"float domain() {}", "main", ERROR_CODE_INVALID_OPERATION, "Unable to find entry point `main' while preprocessing shader source"},
        {"/* main */ float f() {}", "main", ERROR_CODE_INVALID_OPERATION, "Unable to preprocess shader source"},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, since several cases expect the same message and an earlier one
        // would otherwise satisfy the check.
        capture.clear();
        EXPECT_EQ(snippet.create(c.source, c.entryPoint), c.code);
        EXPECT_TRUE(capture.contains(c.message)) << c.message;
        EXPECT_EQ(snippet.m_identifier, identifier);
        EXPECT_STREQ(snippet.m_sourcePrefix, "float ");
    }

    capture.clear();
    EXPECT_EQ(snippet.createFromFile("Missing.glsl"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_TRUE(capture.contains("Unable to load shader file `Missing.glsl'"));
    // The file really is written, and the expected code differs from the one for a missing file,
    // so it is the path that gets refused, not a failed lookup.
    Write(m_root.string() + "/Outside.glsl", "float main() { return 2.0; }");
    EXPECT_EQ(snippet.createFromFile("../Outside.glsl"), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(snippet.createFromFile("../../Outside.glsl"), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(snippet.createFromFile(nullptr), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(snippet.m_identifier, identifier);
    // The snippet came from text, so a failed file load must not leave a filename behind.
    EXPECT_EQ(snippet.m_shaderFilename, nullptr);
}

// Owners retry their text every frame: a text that fails is told once, naming the owner, and only
// another text (or the same one after a text that worked) is told again.
TEST_F(ShaderTest, AFailingTextIsToldOnceNamingItsOwner)
{
    ZorvaTest::LogCapture capture;
    Shader snippet;
    const auto failures = [&] { return capture.failureCount(); };
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        EXPECT_EQ(snippet.create("float f() {}", "main", "code layer `Tint'"), ERROR_CODE_INVALID_OPERATION);
        EXPECT_TRUE(snippet.isEmpty());
        // The count of one after three rounds shows that the record of the failed text outlives
        // destroy().
        ASSERT_EQ(snippet.destroy(), 0); // as an owner that drops its layer does
    }
    EXPECT_EQ(failures(), 1u);
    EXPECT_TRUE(capture.contains("Unable to preprocess shader source of code layer `Tint'"));
    EXPECT_TRUE(capture.contains("Unable to find entry point `main' while preprocessing shader source of code layer `Tint'"));

    EXPECT_EQ(snippet.create("float g() {}", "main", "code layer `Tint'"), ERROR_CODE_INVALID_OPERATION);
    EXPECT_EQ(failures(), 2u) << "another text";
    // A success forgets the failed text, so "float g() {}" is told again and the count goes from 2
    // to 3.
    ASSERT_EQ(snippet.create("float main() { return 1.0; }"), 0);
    EXPECT_EQ(snippet.create("float g() {}", "main", "code layer `Tint'"), ERROR_CODE_INVALID_OPERATION);
    EXPECT_EQ(failures(), 3u) << "the same text after one that worked";
}

TEST_F(ShaderTest, FileSnippetsPreferTheSearchFolderAndReload)
{
    Shader snippet;
    writeMedia("Snippet.glsl", "float main() { return 1.0; }");
    ASSERT_EQ(snippet.createFromFile("Snippet.glsl"), 0);
    EXPECT_STREQ(snippet.m_sourceText, "float main() { return 1.0; }");
    EXPECT_STREQ(snippet.m_shaderFilename, "Snippet.glsl");

    writeSearch("Snippet.glsl", "float main() { return 2.0; }");
    // Without force and with m_changed unset, reload succeeds but does nothing, so the text stays
    // at 1.0 although a preferred copy now exists.
    EXPECT_EQ(snippet.reload(false), 0);
    EXPECT_STREQ(snippet.m_sourceText, "float main() { return 1.0; }");
    // Set by hand here; in the watching test below it is scanOnce() that sets it.
    snippet.m_changed = true;
    EXPECT_EQ(snippet.reload(false), 0);
    EXPECT_STREQ(snippet.m_sourceText, "float main() { return 2.0; }");
    EXPECT_FALSE(snippet.m_changed);

    // A failed reload keeps the snippet and reports at both levels.
    ZorvaTest::LogCapture capture;
    writeSearch("Snippet.glsl", "float f() { return 3.0; }");
    const UInt64 identifier = snippet.m_identifier;
    // m_changed is false at this point, so passing true is what makes the reload read the file.
    EXPECT_EQ(snippet.reload(true), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(capture.contains("`createFromFile(m_shaderFilename, m_entryPoint)' failed"));
    EXPECT_EQ(snippet.m_identifier, identifier);

    // A text snippet has nothing to reload.
    Shader text;
    ASSERT_EQ(text.create("float main() { return 0.0; }"), 0);
    EXPECT_EQ(text.reload(true), 0);
}

TEST_F(ShaderTest, WatchedWhileTheReloadThreadRuns)
{
    // Created before m_stop is cleared, so it must not register; the entry list stays null.
    Shader unwatched;
    const std::string media = writeMedia("Watched.glsl", "float main() { return 1.0; }");
    SetWriteTime(media, 1000000);
    ASSERT_EQ(unwatched.createFromFile("Watched.glsl"), 0);
    EXPECT_EQ(g_shaderReloadThread.m_entries, nullptr);

    // Stand in for a running reload thread: registration and scanning are what it relies on.
    g_shaderReloadThread.m_stop = false;
    {
        // The inner scope ends this snippet's life before the list is checked again: its
        // destruction has to take its entry out.
        Shader watched;
        ASSERT_EQ(watched.createFromFile("Watched.glsl"), 0);
        ASSERT_NE(g_shaderReloadThread.m_entries, nullptr);
        EXPECT_EQ(g_shaderReloadThread.m_entries->m_watchedShader, &watched);
        // A first scan with no file touched must not report a change.
        g_shaderReloadThread.scanOnce();
        EXPECT_FALSE(watched.m_changed);

        // A newer copy next to the search folder, then only an even newer media copy: each counts.
        SetWriteTime(writeSearch("Watched.glsl", "float main() { return 2.0; }"), 2000000);
        g_shaderReloadThread.scanOnce();
        EXPECT_TRUE(watched.m_changed);
        ASSERT_EQ(watched.reload(false), 0);
        EXPECT_STREQ(watched.m_sourceText, "float main() { return 2.0; }");
        // The time 2000000 has already been seen, so scanning again after the reload must not
        // raise the flag a second time.
        g_shaderReloadThread.scanOnce();
        EXPECT_FALSE(watched.m_changed);
        SetWriteTime(media, 3000000);
        g_shaderReloadThread.scanOnce();
        EXPECT_TRUE(watched.m_changed);
        // An older time is no change.
        watched.m_changed = false;
        SetWriteTime(media, 500000);
        g_shaderReloadThread.scanOnce();
        EXPECT_FALSE(watched.m_changed);
    }
    EXPECT_EQ(g_shaderReloadThread.m_entries, nullptr);
    // The thread object is global, so the flag is put back for whatever runs next.
    g_shaderReloadThread.m_stop = true;
}

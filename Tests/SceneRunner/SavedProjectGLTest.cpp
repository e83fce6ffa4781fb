// Projects saved by the scene runner (--save: the engine's project writer, as a user's save) and
// played again.

#include "DemoFrames.h"
#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

ZorvaTest::ChildResult RunSceneRunner(const std::string& arguments, const std::string& prefix = "")
{
    return ZorvaTest::RunCommand(prefix + "timeout 900 " + Quote(SCENE_RUNNER) + " " + arguments + " 2>&1");
}

size_t EntryCount(const fs::path& folder)
{
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}
} // namespace

// The root on the demo's first layer is connected to the nodes of the scenes' layers: saved and
// loaded again, they must still be connected, or nothing is drawn. Saving the saved file again
// gives the same bytes.
TEST(SavedProject, TheDemoSavedAndLoadedAgainDrawsTheSameFrame)
{
    constexpr int kFrame = 40;
    std::string text = ZorvaTest::ReadText(SKARNOTH_PROJECT);
    text = ZorvaTest::ReplaceOnce(text, R"("PlaybackInfo": { "m_start": "1")",
                                  R"("PlaybackInfo": { "m_start": ")" + std::to_string(kFrame - ZorvaTest::kDemoRunUp) + "\"");
    ZorvaTest::TempFolder folder("saved-demo");
    std::ofstream(folder.path() / "Skarnoth.zorva") << text;
    const std::string frames = " --size 320x180 --frames " + std::to_string(kFrame);

    const ZorvaTest::ChildResult original =
        RunSceneRunner(Quote((folder.path() / "Skarnoth.zorva").string()) + frames + " --output " +
                       Quote((folder.path() / "original").string()) + " --save " + Quote((folder.path() / "Saved.zorva").string()));
    ASSERT_EQ(original.exitCode, 0) << original.output;
    const ZorvaTest::ChildResult saved =
        RunSceneRunner(Quote((folder.path() / "Saved.zorva").string()) + frames + " --output " +
                       Quote((folder.path() / "saved").string()) + " --save " + Quote((folder.path() / "Again.zorva").string()));
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_EQ(saved.output, "") << "the saved project loads without a word";

    const ZorvaTest::Image before = ZorvaTest::LoadPNG((folder.path() / "original/frame0040.png").string());
    const ZorvaTest::Image after = ZorvaTest::LoadPNG((folder.path() / "saved/frame0040.png").string());
    ASSERT_EQ(before.m_width, 320);
    // The same frame but for a level here and there where llvmpipe's atomics order differs.
    EXPECT_LE(ZorvaTest::LargestDifference(before, after), 2);
    EXPECT_LE(ZorvaTest::DifferingPercent(before, after, 0), 0.5);
    EXPECT_EQ(ZorvaTest::ReadText((folder.path() / "Again.zorva").string()),
              ZorvaTest::ReadText((folder.path() / "Saved.zorva").string()));
}

// A project saved over itself: a save that runs out of room leaves the file as it was and says
// why; a name past its field is cut before the character that would not fit whole, told once.
TEST(SavedProject, SavingOverAProjectKeepsItUntilTheNewOneIsWhole)
{
    const std::string cutName = std::string(50, 'r') + "\u65E5"; // 53 bytes: "本" would end at byte 56
    const std::string text =
        ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/Empty.zorva"),
                               R"("m_name": "Root")", "\"m_name\": \"" + cutName + "\u672C\u8A9E\"");
    ZorvaTest::TempFolder folder("saved-over");
    const fs::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << text;
    const std::string arguments =
        Quote(project.string()) + " --output " + Quote((folder.path() / "frames").string()) + " --save " + Quote(project.string());

    // Writes past 512 bytes fail, as on a full disk (the signal that would end the runner ignored).
    const ZorvaTest::ChildResult full = RunSceneRunner(arguments, "trap '' XFSZ; exec prlimit --fsize=512 ");
    EXPECT_EQ(full.exitCode, 8) << full.output;
    EXPECT_NE(full.output.find("SceneRunner: cannot save the project to `" + project.string() + "' (0x8: "),
              std::string::npos)
        << full.output;
    EXPECT_NE(full.output.find("Unable to write file `" + project.string() + "' (File too large)"), std::string::npos)
        << full.output;
    EXPECT_EQ(ZorvaTest::ReadText(project.string()), text);
    EXPECT_EQ(EntryCount(folder.path()), 1u) << "nothing is left beside it, and no frame was played";

    const ZorvaTest::ChildResult saved = RunSceneRunner(arguments);
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_EQ(ZorvaTest::Occurrences(saved.output, "SceneRunner: warning: "), 1u) << saved.output;
    EXPECT_EQ(ZorvaTest::Occurrences(saved.output, "Name of node 0 is longer than 55 bytes; cut to `" + cutName + "'"), 1u)
        << saved.output;
    const std::string written = ZorvaTest::ReadText(project.string());
    EXPECT_NE(written.find("\"m_name\": \"" + cutName + "\""), std::string::npos) << written;

    // The saved file is read as it was written: nothing left to cut, the same bytes saved.
    const ZorvaTest::ChildResult again = RunSceneRunner(Quote(project.string()) + " --output " +
                                                        Quote((folder.path() / "frames").string()) + " --save " +
                                                        Quote((folder.path() / "Again.zorva").string()));
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(ZorvaTest::ReadText((folder.path() / "Again.zorva").string()), written);
}

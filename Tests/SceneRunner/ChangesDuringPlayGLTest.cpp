// Scenes that change during play (clones made, terrain patches added) beside the same scenes set up
// from the first frame, played by the scene runner. Once the change has settled, a frame finds in
// place the memory that the GL driver took for the frames before it, as the frames of the scene
// set up from the start do, rather than faulting it in afresh from the system every frame.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const std::string kData = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/";

// The text with the first range of the node named `name` starting at `frame`.
std::string OpenFrom(std::string text, const std::string& name, int frame)
{
    const size_t node = text.find("\"m_name\": \"" + name + "\",");
    const std::string from = R"("m_start": "0")";
    const size_t at = node == std::string::npos ? node : text.find(from, node);
    EXPECT_NE(at, std::string::npos) << name;
    if (at != std::string::npos)
        text.replace(at, from.size(), R"("m_start": ")" + std::to_string(frame) + "\"");
    return text;
}

// The settled frames: the changes below happen at frames 20 and 21.
constexpr int kFirstFrame = 25;
constexpr int kLastFrame = 36;

// The median of the page faults of frames kFirstFrame to kLastFrame, the project played at 160x90
// (the median, as the odd frame takes pages for a reason of its own: a pool or a thread's heap).
unsigned long MedianPageFaults(const std::string& text)
{
    const auto quote = [](const std::string& s) { return "'" + s + "'"; };
    ZorvaTest::TempFolder folder("changes-during-play");
    const fs::path project = folder.path() / "Project.zorva";
    const fs::path timings = folder.path() / "timings.csv";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand(
        "timeout 600 " + quote(SCENE_RUNNER) + " " + quote(project.string()) + " --size 160x90 --frames " +
        std::to_string(kLastFrame) + " --output " + quote(folder.path().string()) + " --timings " +
        quote(timings.string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";

    std::ifstream file(timings);
    std::vector<unsigned long> faults;
    std::string line;
    std::getline(file, line); // the header
    while (std::getline(file, line))
    {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        if (fields.size() == 8 && std::stoi(fields[0]) >= kFirstFrame)
            faults.push_back(std::stoul(fields[6]));
    }
    EXPECT_EQ(faults.size(), size_t(kLastFrame - kFirstFrame + 1));
    if (faults.empty())
        return ~0ul;
    std::nth_element(faults.begin(), faults.begin() + faults.size() / 2, faults.end());
    return faults[faults.size() / 2];
}

// A frame that finds its memory in place faults in a handful of pages; one that takes the driver's
// memory afresh faults in about 1900 for the eight clones and 10000 or more for the terrain.
constexpr unsigned long kSettledFaults = 64;

struct Variant
{
    const char* m_name;
    std::string m_text;
};

// Every variant settles; the first is the scene set up from the start, the others change during play.
void ExpectSettledFramesFaultNoMemoryIn(const std::vector<Variant>& variants)
{
    const unsigned long fromTheStart = MedianPageFaults(variants[0].m_text);
    EXPECT_LE(fromTheStart, kSettledFaults) << variants[0].m_name;
    for (size_t i = 1; i < variants.size(); ++i)
        EXPECT_LE(MedianPageFaults(variants[i].m_text), kSettledFaults)
            << variants[i].m_name << " (from the start: " << fromTheStart << " page faults a frame)";
}
} // namespace

#if !defined(ZORVA_SANITIZE)
TEST(ChangesDuringPlay, FramesAfterClonesAppearFaultNoMoreMemoryInThanFromTheStart)
{
    const std::string text = ZorvaTest::ReadText(kData + "ClonedShapes.zorva");
    ExpectSettledFramesFaultNoMemoryIn({{"clones from the start", text},
                                        {"clone affector from frame 20", OpenFrom(text, "Clone affector", 20)}});
}

TEST(ChangesDuringPlay, FramesAfterTerrainPatchesAreAddedFaultNoMoreMemoryInThanFromTheStart)
{
    const std::string text =
        ZorvaTest::ProjectWithNodesEnabled(kData + "GeneratedGeometry.zorva", {"Terrain camera", "Terrain"});
    const std::string scale = R"("m_heightScale": { "m_data": "12", "m_flags": "0" })";
    const std::string keyed = R"("m_heightScale": { "m_data": "12", "m_flags": "4", "m_keyframes": { "0": [ )"
                              R"({ "m_frameIndex": "20", "m_value": "12" }, { "m_frameIndex": "21", "m_value": "24" } ] } })";
    ExpectSettledFramesFaultNoMemoryIn(
        {{"height 24 from the start", ZorvaTest::ReplaceOnce(text, scale, R"("m_heightScale": { "m_data": "24", "m_flags": "0" })")},
         {"height 12 to 24 at frames 20 and 21", ZorvaTest::ReplaceOnce(text, scale, keyed)},
         {"terrain from frame 20", OpenFrom(text, "Terrain", 20)}});
}
#endif

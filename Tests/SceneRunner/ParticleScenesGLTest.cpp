// A particle system played by the scene runner: a box emitter up and left of the view's centre
// sends out twenty particles a frame for ten frames, each living half a second (twelve frames),
// drawn as additive points over black. The burst shows while it lives and is gone afterwards; a
// system outside the graph, or an emitter switched off, draws nothing.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/Particles.zorva";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Frames 8 and 30 of the project at 320x180, its text edited by `edits` (from, to) first.
std::vector<ZorvaTest::Image> Render(const std::vector<std::pair<std::string, std::string>>& edits)
{
    std::ifstream file(kProject);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : edits)
        text = Replaced(text, from, to);
    ZorvaTest::TempFolder folder("particles");
    const fs::path project = folder.path() / "Particles.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 600 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --frames 8,30 --output " + Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return {ZorvaTest::LoadPNG((folder.path() / "frame0008.png").string()),
            ZorvaTest::LoadPNG((folder.path() / "frame0030.png").string())};
}

// Pixels brighter than black, in a rectangle of the image.
int LitPixels(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1)
{
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const auto* p = image.at(x, y);
            count += p[0] + p[1] + p[2] > 24 ? 1 : 0;
        }
    return count;
}

int LitPixels(const ZorvaTest::Image& image) { return LitPixels(image, 0, 0, image.m_width, image.m_height); }

// Additive points in half floats: the order llvmpipe's threads append them in moves a few levels.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 0.5};
} // namespace

TEST(ParticleScenes, ABurstOfPointsShowsWhereTheEmitterIsWhileItLives)
{
    const std::vector<ZorvaTest::Image> frames = Render({});
    const ZorvaTest::Image& burst = frames[0];
    ASSERT_EQ(burst.m_width, 320);
    ASSERT_EQ(burst.m_height, 180);
    // The box at (-2, 1) seen from 10 units with a 40-degree field: around pixel (111, 65).
    EXPECT_GT(LitPixels(burst, 90, 45, 135, 85), 100) << "the burst around the box";
    EXPECT_EQ(LitPixels(burst, 160, 0, 320, 180), 0) << "nothing right of the centre";
    EXPECT_EQ(LitPixels(burst, 0, 90, 320, 180), 0) << "nothing below it";
    EXPECT_EQ(LitPixels(frames[1]), 0) << "every particle has died by frame 30";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(burst, "SceneRunner", "ParticlesFrame8", kTolerance));
}

TEST(ParticleScenes, NothingIsDrawnWithTheSystemOutsideTheGraphOrTheEmitterOff)
{
    const std::pair<std::string, std::string> unlinked{"\"m_data\": \"1000\", \"m_flags\": \"0\" } },\n"
                                                       "               \"m_nodeRef\": [ \"0\" ]",
                                                       "\"m_data\": \"1000\", \"m_flags\": \"0\" } }"};
    const std::pair<std::string, std::string> switchedOff{R"("m_name": "Box emitter",)",
                                                          R"("m_name": "Box emitter", "m_isEnabled": "false",)"};
    for (const auto& edit : {unlinked, switchedOff})
    {
        SCOPED_TRACE(edit.second);
        for (const ZorvaTest::Image& frame : Render({edit}))
        {
            ASSERT_EQ(frame.m_width, 320);
            EXPECT_EQ(LitPixels(frame), 0);
        }
    }
}

// The particle clouds at frame 48: a green cloud left of the centre, spread by a repel force that
// lists only its emitter, and a white one right of it that keeps to its sphere.
TEST(ParticleScenes, ARepelForceSpreadsOnlyTheGreenCloud)
{
    ZorvaTest::TempFolder folder("clouds");
    const std::string project = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ParticleClouds.zorva";
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand("timeout 600 " + Quote(SCENE_RUNNER) + " " + Quote(project) +
                                                                " --frames 48 --output " + Quote(folder.path().string()) + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    const ZorvaTest::Image frame = ZorvaTest::LoadPNG((folder.path() / "frame0048.png").string());
    ASSERT_EQ(frame.m_width, 320);
    ASSERT_EQ(frame.m_height, 180);
    // Seen from 20 units with a 40-degree field: 12.4 pixels a unit, the clouds' centres at
    // (123, 90) and (197, 90).
    int white = 0, whiteAway = 0, greenAway = 0;
    for (int y = 0; y < frame.m_height; ++y)
        for (int x = 0; x < frame.m_width; ++x)
        {
            const auto* p = frame.at(x, y);
            const bool isWhite = p[0] > 150 && p[2] > 150;
            const bool isGreen = p[1] > 24 && p[1] > 2 * p[0];
            const int wx = x - 197, wy = y - 90, gx = x - 123, gy = y - 90;
            const bool nearWhite = wx * wx + wy * wy <= 12 * 12;
            white += isWhite && nearWhite;
            whiteAway += isWhite && !nearWhite;
            greenAway += isGreen && gx * gx + gy * gy > 40 * 40;
        }
    EXPECT_GT(white, 100) << "the white sphere, half a unit across";
    EXPECT_EQ(whiteAway, 0) << "nothing white outside it";
    EXPECT_GT(greenAway, 50) << "green particles pushed more than three units out";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(frame, "SceneRunner", "ParticleCloudsFrame48", kTolerance));
}


namespace
{
// The horizontal distance between the red and the blue light of an additive image, in pixels.
double RedBlueDistance(const ZorvaTest::Image& image)
{
    double red = 0.0, redX = 0.0, blue = 0.0, blueX = 0.0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
        {
            const auto* p = image.at(x, y);
            red += p[0];
            redX += double(p[0]) * x;
            blue += p[2];
            blueX += double(p[2]) * x;
        }
    EXPECT_GT(red, 0.0);
    EXPECT_GT(blue, 0.0);
    return blueX / std::max(blue, 1.0) - redX / std::max(red, 1.0);
}
} // namespace

// Two clouds of 1000 particles, red and blue, 0.8 apart, in one fluid without gravity and with no
// rest density: its pressure pushes them apart; with the fluid switched off they keep their places.
TEST(ParticleScenes, AFluidPushesTwoCloudsApart)
{
    const std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/FluidClouds.zorva");
    const std::string fluidNode = "\"m_name\": \"Fluid\", \"m_layerId\": \"0\", \"m_nodeTypeId\": \"6705557947823333329\", ";
    const std::string off = ZorvaTest::ReplaceOnce(text, fluidNode + "\"m_isEnabled\": \"true\"", fluidNode + "\"m_isEnabled\": \"false\"");
    // Frame 2 is the first with the clouds in it: 0.8 apart at 31 pixels a unit.
    const double start = RedBlueDistance(ZorvaTest::RenderProjectText(text, "fluid", 2));
    EXPECT_NEAR(start, 0.8 * 31.0, 3.0);
    const double pushed = RedBlueDistance(ZorvaTest::RenderProjectText(text, "fluid", 48));
    EXPECT_GE(pushed, 1.2 * start) << "the centroids at least 20% further apart by frame 48";
    const double still = RedBlueDistance(ZorvaTest::RenderProjectText(off, "fluid", 48));
    EXPECT_NEAR(still, start, 0.05 * start) << "without the fluid";
}

namespace
{
// Frame `frame` of a project at the given size, its text edited by `edits` first.
ZorvaTest::Image RenderFrame(const std::string& name, int frame, const char* size,
                             const std::vector<std::pair<std::string, std::string>>& edits = {})
{
    std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/" + name);
    for (const auto& [from, to] : edits)
        text = ZorvaTest::ReplaceOnce(text, from, to);
    return ZorvaTest::RenderProjectText(text, "particle-scene", frame, size);
}

// Lit pixels farther than `radius` pixels from (cx, cy).
int LitBeyond(const ZorvaTest::Image& image, int cx, int cy, int radius)
{
    int count = 0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
        {
            const auto* p = image.at(x, y);
            const int dx = x - cx, dy = y - cy;
            count += p[0] + p[1] + p[2] > 24 && dx * dx + dy * dy > radius * radius;
        }
    return count;
}

// The separate lit shapes of an image (4-connected).
std::vector<int> LitBlobs(const ZorvaTest::Image& image)
{
    const int w = image.m_width, h = image.m_height;
    std::vector<char> seen(size_t(w * h), 0);
    std::vector<int> blobs;
    const auto lit = [&](int x, int y) {
        const auto* p = image.at(x, y);
        return p[0] + p[1] + p[2] > 60;
    };
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0)
        {
            if (seen[size_t(y0 * w + x0)] || !lit(x0, y0))
                continue;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            seen[size_t(y0 * w + x0)] = 1;
            int size = 0;
            while (!stack.empty())
            {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++size;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h && !seen[size_t(ny * w + nx)] && lit(nx, ny))
                    {
                        seen[size_t(ny * w + nx)] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            blobs.push_back(size);
        }
    return blobs;
}
} // namespace

// A cloud at the centre pushed outward by a repel force inside an inverted sphere collider of
// radius 3 (37 pixels at 20 units with a 40-degree field): the particles bounce off the wall and
// stay in; with the collider off they fly past it.
TEST(ParticleScenes, AnInvertedSphereColliderKeepsARepelledCloudInside)
{
    const ZorvaTest::Image kept = RenderFrame("ParticleSphereCollider.zorva", 48, "320x180");
    ASSERT_EQ(kept.m_width, 320);
    EXPECT_GT(LitBeyond(kept, 160, 90, 0), 300) << "the cloud";
    EXPECT_EQ(LitBeyond(kept, 160, 90, 40), 0) << "nothing beyond the wall (and a point's width)";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(kept, "SceneRunner", "ParticleSphereColliderFrame48", kTolerance));

    const ZorvaTest::Image loose = RenderFrame("ParticleSphereCollider.zorva", 48, "320x180",
                                               {{R"("m_name": "Sphere wall", "m_layerId": "0", "m_nodeTypeId": "3121602661002588227", "m_isEnabled": "true")",
                                                 R"("m_name": "Sphere wall", "m_layerId": "0", "m_nodeTypeId": "3121602661002588227", "m_isEnabled": "false")"}});
    EXPECT_GT(LitBeyond(loose, 160, 90, 40), 50) << "the collider off: particles leave the sphere";
}

// A ball hung from a transform with a clone-to-particles affector over a system of twelve particles
// on a flat box, all emitted in the first frame (where no two balls touch). The affector's first
// pass is in frame 2, after that emission, and its picks come back five uses after they were made,
// the first in frame 7. Until its first count is back the ball keeps showing where it was drawn
// without the affector, once at the centre, when the node starts during play or is switched off and
// on. Played from the start, nothing was drawn before and no particle is known yet: nothing shows
// until the picks are back.
TEST(ParticleScenes, AShapeClonedOntoTwelveParticlesKeepsShowingUntilItsFirstCountIsBack)
{
    const std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ParticleClones.zorva");
    const std::string nodeRanges = R"("m_nodeTypeId": "11437333987110641925",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } })";
    const auto ranges = [&](const std::string& list) {
        return ZorvaTest::ReplaceOnce(text, nodeRanges, R"("m_nodeTypeId": "11437333987110641925",
               "m_ranges": { )" + list + " }");
    };
    struct Case
    {
        const char* name;
        std::string project;
        std::vector<std::pair<int, size_t>> balls; // frame, balls seen
    };
    const Case kCases[] = {
        {"from the start", text, {{1, 0}, {6, 0}, {7, 12}, {12, 12}}},
        {"from frame 20", ranges(R"("0": { "m_start": "20", "m_end": "100" })"), {{19, 1}, {20, 1}, {24, 1}, {25, 12}}},
        {"off from 15 to 25", ranges(R"("0": { "m_start": "0", "m_end": "14" }, "1": { "m_start": "26", "m_end": "100" })"),
         {{14, 12}, {15, 1}, {26, 1}, {30, 1}, {31, 12}}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> frames;
        for (const auto& [frame, balls] : c.balls)
            frames.push_back(frame);
        const std::vector<ZorvaTest::Image> images = ZorvaTest::RenderProjectFrames(c.project, "particle-clones", frames, "160x90");
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const std::vector<int> blobs = LitBlobs(images[i]);
            EXPECT_EQ(blobs.size(), c.balls[i].second) << "frame " << frames[i];
            for (const int size : blobs)
                EXPECT_GT(size, 30) << "a whole ball, frame " << frames[i];
            if (blobs.size() == 1)
            {
                EXPECT_EQ(LitBeyond(images[i], 80, 45, 6), 0) << "the one ball at the centre, frame " << frames[i];
            }
            if (frames[i] == 7)
            {
                EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(images[i], "SceneRunner", "ParticleClonesFrame7", kTolerance));
            }
        }
    }
}

// One system with 32 box emitters (four rows of eight, left of the centre) and with one more right
// of it: the 33rd gets no emitter slot, is told once and adds nothing, neither to the picture nor to
// the frame's dispatches and draws. (The particles it cannot emit leave room in the system that
// the others fill only when they respawn.)
TEST(ParticleScenes, AnEmitterPastTheSystemsThirtyTwoDrawsNothingAndAddsNoWork)
{
    const std::string text = ZorvaTest::ReadText(kProject);
    const size_t begin = text.find(R"("4": { "m_name": "Box emitter")");
    const size_t end = text.find(R"("5": { "m_name": "Point renderer")");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string emitter = text.substr(begin, end - begin);
    const auto project = [&](unsigned count) {
        std::string nodes;
        for (unsigned k = 0; k < count; ++k)
        {
            const float x = k < 32 ? -3.6f + 0.4f * float(k % 8) : 3.0f, y = k < 32 ? -0.9f + 0.6f * float(k / 8) : 0.0f;
            char place[96];
            std::snprintf(place, sizeof(place), R"("m_translate": { "m_data": { "x": "%g", "y": "%g", "z": "0" })", x, y);
            std::string node = Replaced(emitter, R"("4": {)", "\"" + std::to_string(100 + k) + "\": {");
            node = Replaced(node, R"("m_translate": { "m_data": { "x": "-2", "y": "1", "z": "0" })", place);
            nodes += Replaced(node, R"("x": "0.4", "y": "0.4", "z": "0.4")", R"("x": "0.1", "y": "0.1", "z": "0.1")");
        }
        const std::string withEmitters = text.substr(0, begin) + nodes + text.substr(end);
        // Room for every emitter's 200 particles.
        return Replaced(withEmitters, R"("m_maxParticleCount": { "m_data": "1000")", R"("m_maxParticleCount": { "m_data": "8000")");
    };
    struct Run
    {
        std::string output;
        ZorvaTest::Image image;
        std::vector<std::string> work; // per frame: dispatches, draws
    };
    const auto play = [&](unsigned count) {
        ZorvaTest::TempFolder folder("emitters");
        const fs::path file = folder.path() / "Emitters.zorva", timings = folder.path() / "timings.csv";
        std::ofstream(file) << project(count);
        const ZorvaTest::ChildResult result =
            ZorvaTest::RunCommand("timeout 600 " + Quote(SCENE_RUNNER) + " " + Quote(file.string()) + " --size 160x90 --frames 8 --output " +
                                  Quote(folder.path().string()) + " --timings " + Quote(timings.string()) + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        Run run{result.output, ZorvaTest::LoadPNG((folder.path() / "frame0008.png").string()), {}};
        std::ifstream lines(timings);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line))
        {
            // frame, cpu, gpu, dispatches, draws, ...
            size_t field = 0;
            for (int i = 0; i < 3; ++i)
                field = line.find(',', field) + 1;
            const size_t afterDraws = line.find(',', line.find(',', field) + 1);
            run.work.push_back(line.substr(field, afterDraws - field));
        }
        return run;
    };
    const Run full = play(32), past = play(33);
    EXPECT_EQ(full.output, "");
    EXPECT_EQ(past.output, "SceneRunner: warning: Failed to allocate the required emitter index (0x7: Out of memory) "
                           "(Framework/Particles/ParticleComponents:130)\n");
    ASSERT_EQ(full.image.m_width, 160);
    EXPECT_GT(LitPixels(full.image, 0, 0, 80, 90), 200) << "the 32 emitters' bursts";
    EXPECT_EQ(LitPixels(past.image, 80, 0, 160, 90), 0) << "nothing where the 33rd is";
    EXPECT_LE(ZorvaTest::LargestDifference(past.image, full.image), kTolerance.m_maxChannelDifference);
    EXPECT_LE(ZorvaTest::DifferingPercent(past.image, full.image, 0), kTolerance.m_maxDifferingPercent);
    EXPECT_EQ(past.work, full.work);
    EXPECT_EQ(full.work.size(), 8u);
}

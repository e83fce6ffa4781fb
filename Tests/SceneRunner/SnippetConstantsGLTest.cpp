// Snippet trees whose constants a program reads from a uniform block of fixed length (1024 vec4):
// a mesh's dissolve displacers and a material's shading layers, on the half-dissolved sphere of
// the generated geometry project. A tree that does not fit is left out, told once, and the frame
// goes on; one that fills the block exactly is kept.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path kProject = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data/GeneratedGeometry.zorva";

constexpr char kWholeRange[] = R"("0": { "m_start": "0", "m_end": "100" })";

// A code generator "Wide" (node 99) with `count` vector parameters P0 ... whose text reads the
// first and the last, so that a last one past the block is indexed in the merged text. It
// multiplies the colour by white: where it is kept it changes nothing. It plays in `ranges`.
std::string WideGenerator(int count, const char* ranges = kWholeRange)
{
    std::string bindings;
    for (int i = 0; i < count; ++i)
        bindings += (i != 0 ? ", " : "") + std::string("\"") + std::to_string(i) + "\": { \"m_id\": \"" +
                    std::to_string(i) + "\", \"m_type\": \"1\", \"m_name\": \"P" + std::to_string(i) +
                    "\", \"m_data\": { \"x\": \"1\", \"y\": \"1\", \"z\": \"1\", \"w\": \"1\" } }";
    return R"(        "99": { "m_name": "Wide", "m_layerId": "0", "m_nodeTypeId": "12307471949853778096",
               "m_ranges": { )" + std::string(ranges) + R"( }, "m_nodeRef": [ "0" ],
               "m_nodeProperties": { "m_blendMode": { "m_data": "0", "m_flags": "0" },
                                     "m_source": { "m_data": "vec4 main(vec3 uvw) { return vec4(P0.xyz * P)" +
           std::to_string(count - 1) + R"(.xyz, 1.0); }", "m_flags": "0" },
                                     "m_bindings": { "m_data": { "m_bindings": { )" +
           bindings + R"( }, "m_bindingIdDispenser": ")" + std::to_string(count) + R"(" }, "m_flags": "0" } } },
)";
}

// A second dissolve displacer "More" on the sphere, after "Half", dissolving by Wide.
const char kMoreDissolve[] = R"(        "98": { "m_name": "More", "m_layerId": "0", "m_nodeTypeId": "16034517045520797635",
               "m_priority": "1", "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeRef": [ "21" ], "m_nodeRefs": { "m_generators": [ "99" ] } },
)";

// An image layer "Wide layer" of the sphere's material, coloured by Wide.
const char kWideLayer[] = R"(        "97": { "m_name": "Wide layer", "m_layerId": "0", "m_nodeTypeId": "8012438151574872745",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeRef": [ "5" ], "m_nodeRefs": { "m_generators": [ "99" ] } },
)";

const char kHalfGenerators[] = R"("m_generators": [ "23" ])";

// Frames 1 to `frames` of the project with the sphere in view, Wide (in `wideRanges`) and `nodes`
// added.
ZorvaTest::PlayedProject Play(const std::string& name, int wideCount, const std::string& nodes, bool wideDissolvesHalf,
                              int frames = 3, const char* wideRanges = kWholeRange)
{
    std::string text = ZorvaTest::ProjectWithNodesEnabled(kProject.string(), {"Sphere camera", "Sphere"});
    const std::string anchor = R"(        "30": {)";
    text.replace(text.find(anchor), 0, WideGenerator(wideCount, wideRanges) + nodes);
    if (wideDissolvesHalf)
        text.replace(text.find(kHalfGenerators), sizeof(kHalfGenerators) - 1, R"("m_generators": [ "23", "99" ])");
    return ZorvaTest::PlayProjectText(text, "snippet-constants-" + name, frames);
}

bool IsMagenta(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] > 150 && p[1] < 60 && p[2] > 150;
}

// The unit sphere 5 units away under a 40-degree field: the pixel of a point at depth 5.
int PixelX(double x) { return int(std::lround(80.0 + x * 45.0 / (5.0 * std::tan(20.0 * M_PI / 180.0)))); }
int PixelY(double y) { return int(std::lround(45.0 - y * 45.0 / (5.0 * std::tan(20.0 * M_PI / 180.0)))); }

// Whether the left half of the sphere is drawn (its right half is never dissolved).
bool LeftHalfDrawn(const ZorvaTest::Image& image)
{
    for (double y : {-0.6, -0.3, 0.0, 0.3, 0.6})
        for (int x = PixelX(-0.9 * std::sqrt(1.0 - y * y)); x <= 76; ++x)
            if (IsMagenta(image, x, PixelY(y)))
                return false;
    return true;
}

} // namespace

// The sphere's dissolve displacer "Half" takes 4 constants and its step generator 2; Wide takes
// one for the generator's common parameters and one per P. Its material's image layer takes 6.
TEST(SnippetConstantBlocks, ATreePastItsBlockIsLeftOutAndToldOnceAndTheFrameGoesOn)
{
    struct Case
    {
        const char* m_name;
        int m_wideCount;
        const char* m_nodes;
        bool m_wideDissolvesHalf;
        const char* m_report; // "" when nothing is left out
        bool m_halfDissolves;
    };
    const Case kCases[] = {
        {"half-fills-its-block", 1017, "", true, "", true},
        {"half-one-past", 1018, "", true,
         "Dissolve displacer `Half' is left out: its snippets need 1025 constants, and 1024 of the 1024", false},
        {"more-one-past-what-half-left", 1014, kMoreDissolve, false,
         "Dissolve displacer `More' is left out: its snippets need 1019 constants, and 1018 of the 1024", true},
        {"layer-one-past", 1018, kWideLayer, false,
         "Shading layer `Wide layer' is left out: its snippets need 1025 constants, and 1024 of the 1024", true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        const ZorvaTest::PlayedProject played = Play(c.m_name, c.m_wideCount, c.m_nodes, c.m_wideDissolvesHalf);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        ASSERT_EQ(played.m_image.m_width, 160) << played.m_output;
        // Told once in three frames, and nothing else failed.
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), *c.m_report != 0 ? 1u : 0u) << played.m_output;
        if (*c.m_report != 0)
        {
            EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        }
        if (c.m_halfDissolves)
        {
            EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(played.m_image, "SceneRunner", "GeneratedDissolvedSphere",
                                                        {8, 1.0}));
        }
        else
        {
            EXPECT_TRUE(LeftHalfDrawn(played.m_image)) << "Half is left out: the sphere is drawn whole";
        }
    }
}

// A displacer left out for lack of room takes no part in the dissolve's compile: when a later one's
// code does not compile, the report names that one and its code generator alone.
TEST(SnippetConstantBlocks, ADissolveThatDoesNotCompileIsToldByADisplacerThatWasKept)
{
    const std::string typo = R"(        "96": { "m_name": "Typo", "m_layerId": "0", "m_nodeTypeId": "12307471949853778096",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } }, "m_nodeRef": [ "0" ],
               "m_nodeProperties": { "m_source": { "m_data": "vec4 main(vec3 uvw) { return vec4(1.0) }", "m_flags": "0" } } },
        "95": { "m_name": "Last", "m_layerId": "0", "m_nodeTypeId": "16034517045520797635",
               "m_priority": "2", "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeRef": [ "21" ], "m_nodeRefs": { "m_generators": [ "96" ] } },
)";
    const ZorvaTest::PlayedProject played = Play("dissolve-after-overflow", 1014, kMoreDissolve + typo, false);
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 2u) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "Dissolve displacer `More' is left out: its snippets need 1019"), 1u)
        << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "Dissolve displacer `Last' is left out, and its mesh is drawn "
                                                      "undissolved: program `GeometryBuffer' does not compile with code "
                                                      "generator `Typo':"),
              1u)
        << played.m_output;
}

// Wide rests on frame 6 (a range lasts five frames at least), so the displacer or layer that takes
// it fits that frame, and overflows again on frame 7: the overflow that comes back is told again.
TEST(SnippetConstantBlocks, AnOverflowMendedAndBackIsToldAgain)
{
    struct Case
    {
        const char* m_name;
        int m_wideCount;
        const char* m_nodes;
        const char* m_report;
    };
    const Case kCases[] = {
        {"dissolve", 1014, kMoreDissolve,
         "Dissolve displacer `More' is left out: its snippets need 1019 constants, and 1018 of the 1024"},
        {"layer", 1018, kWideLayer,
         "Shading layer `Wide layer' is left out: its snippets need 1025 constants, and 1024 of the 1024"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        const ZorvaTest::PlayedProject played =
            Play(std::string("back-") + c.m_name, c.m_wideCount, c.m_nodes, false, 7,
                 R"("0": { "m_start": "0", "m_end": "5" }, "1": { "m_start": "7", "m_end": "100" })");
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 2u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 2u) << played.m_output;
    }
}

// The path tracer node: its property table, its cell-size combo, debug buttons and statistics
// read-out (what it does with a live component is in PathtracerNodeGLTest.cpp).
#include "Framework/Runtime/PathtracerNode.h"

#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyTable;

namespace
{
constexpr UInt32 kNoUndo = NODE_PROPERTY_FLAG_NO_UNDO;
// The debug mode and the statistics are the two rows kept out of undo; the other six are ordinary
// settings. The default cell size of 50 is also what the combo falls back to below.
const PropertyTable kPathtracerNode("Runtime::PathtracerNode",
                                    {
                                        {0, "m_checkVisibility", "bool", "true"},
                                        {1, "m_debugMode", "Lighting::Pathtracer::DebugMode", "3", kNoUndo},
                                        {2, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
                                        {3, "m_samplingMode", "Lighting::Pathtracer::SamplingMode", "2"},
                                        {4, "m_cellSize", "uint", "50"},
                                        {5, "m_rayPushoff", "float", "1"},
                                        {6, "m_statistics", "Runtime::PathtracerNode::Statistics", "", kNoUndo},
                                        {7, "m_ignoredLights", "Runtime::NodeRef<Runtime::NODE_SYSTEM_LIGHTING>", "multiple"},
                                    });

} // namespace

// GetCellSizeItem returns an index into kCellSizes, so the test looks the size up again to compare
// sizes and stay independent of item positions.
TEST(PathtracerNode, CellSizeComboShowsTheFirstItemAtLeastTheStoredValue)
{
    // Values between two items go up: 26 shows 50 and 249 shows 250. Past the last item there is
    // nothing to go up to, and 251 falls back to 50 instead of stopping at 250.
    const std::pair<UInt32, UInt32> cases[] = {{0, 25}, {25, 25}, {26, 50}, {100, 100}, {249, 250}, {250, 250}, {251, 50}, {300, 50}};
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(PathtracerNode::kCellSizes[PathtracerNode::GetCellSizeItem(stored)], shown) << stored;
}

// A button's new mode depends on the current one: pressing the button of the active mode gives the
// "none" mode passed in, pressing another gives that button's mode.
TEST(PathtracerNode, DebugButtonsSetTheirModeOrNone)
{
    using Lighting::Pathtracer;
    Int32 mode = Pathtracer::DEBUG_MODE_NONE;
    mode = Runtime::Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_RAW_SIGNAL, Pathtracer::DEBUG_MODE_NONE);
    EXPECT_EQ(mode, Pathtracer::DEBUG_MODE_RAW_SIGNAL);
    mode = Runtime::Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_RAW_SIGNAL, Pathtracer::DEBUG_MODE_NONE);
    EXPECT_EQ(mode, Pathtracer::DEBUG_MODE_NONE) << "\"Raw signal\" twice";
    // Starts again from an active mode to show that another button switches over directly, with no
    // step through "none".
    mode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
    mode = Runtime::Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_OCCLUSION_MASK, Pathtracer::DEBUG_MODE_NONE);
    EXPECT_EQ(mode, Pathtracer::DEBUG_MODE_OCCLUSION_MASK);
}

TEST(PathtracerNode, StatisticsReadOut)
{
    struct Case
    {
        PathtracerNode::Statistics statistics;
        const char* paths;
        const char* memory[3];
    };
    // The values are path count, ratio, then the bytes of denoiser, path tracer and surface cache.
    // 2.54 is shown as 2.5x and 1572864 bytes as 1.5MiB; 999 and 1000 sit on either side of the
    // first thousands separator.
    const Case cases[] = {
        {{}, "Path count: 0 (0.0x)", {"Denoiser: 0.0MiB", "Pathtracer: 0.0MiB", "Surface cache: 0.0MiB"}},
        {{1234567, 2.54f, 3u << 20, 1572864, 0}, "Path count: 1'234'567 (2.5x)",
         {"Denoiser: 3.0MiB", "Pathtracer: 1.5MiB", "Surface cache: 0.0MiB"}},
        {{999, 1.0f, 0, 0, 10485760}, "Path count: 999 (1.0x)", {"Denoiser: 0.0MiB", "Pathtracer: 0.0MiB", "Surface cache: 10.0MiB"}},
        {{1000, 0.0f, 0, 0, 0}, "Path count: 1'000 (0.0x)", {"Denoiser: 0.0MiB", "Pathtracer: 0.0MiB", "Surface cache: 0.0MiB"}},
    };
    for (const Case& c : cases)
    {
        char paths[64];
        char memory[3][48];
        PathtracerNode::FormatStatistics(c.statistics, paths, memory);
        EXPECT_STREQ(paths, c.paths);
        for (UInt32 k = 0; k < 3; ++k)
            EXPECT_STREQ(memory[k], c.memory[k]);
    }
}

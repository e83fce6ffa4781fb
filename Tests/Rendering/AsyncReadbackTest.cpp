/*
 * Replays a table of frame numbers through the read-back state and checks index, write slot and
 * result flag after each step, then checks that a restart begins the sequence at 0 again.
 */
#include "Framework/Rendering/Rendering.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;

// The shared index arithmetic of every GPU read-back: 0..9 over the first ten frames, then
// wrapping to 5, stepping once per distinct frame index.
TEST(AsyncReadbackState, IndexRunsToNineThenWrapsToFive)
{
    struct Step
    {
        UInt32 frame;
        UInt32 index;
        bool hasResult;
    };
    // Frames 7, 12 and 3 repeat without moving the index, while the drop from 18 to 3 still steps
    // it from 6 to 7: a frame only has to differ from the last one.
    const Step steps[] = {
        {7, 0, false},  {7, 0, false}, {8, 1, false}, {9, 2, false},  {10, 3, false}, {11, 4, false},
        {12, 5, true},  {12, 5, true}, {13, 6, true}, {14, 7, true},  {15, 8, true},  {16, 9, true},
        {17, 5, true},  {18, 6, true}, {3, 7, true},  {3, 7, true},   {4, 8, true},   {5, 9, true},
        {6, 5, true},
    };
    AsyncReadbackState state;
    EXPECT_FALSE(state.hasResult());
    for (const Step& step : steps)
    {
        state.advance(step.frame);
        EXPECT_EQ(state.m_index, step.index) << step.frame;
        EXPECT_EQ(state.hasResult(), step.hasResult) << step.frame;
        EXPECT_EQ(state.getWriteIndex(), step.index % 5);
    }

    state.restart();
    state.advance(40);
    EXPECT_EQ(state.m_index, 0u);
    EXPECT_EQ(state.m_lastFrameIndex, 40u);
}

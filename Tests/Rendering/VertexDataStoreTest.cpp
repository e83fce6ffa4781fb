#include "Framework/Rendering/VertexDataStore.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using BlockList = VertexDataStore::BlockList;

struct Block
{
    UInt32 start;
    UInt32 size;
    bool allocated;
    bool operator==(const Block&) const = default;
};

std::vector<Block> Blocks(const BlockList& list)
{
    std::vector<Block> blocks;
    for (const VertexDataStore::FreeBlock* block = &list.m_first; block != nullptr; block = block->m_nextBlock)
        blocks.push_back({block->m_blockStart, block->m_blockSize & ~VertexDataStore::kAllocatedBit,
                          (block->m_blockSize & VertexDataStore::kAllocatedBit) != 0});
    return blocks;
}

struct ListFixture : ::testing::Test
{
    BlockList list;
    ~ListFixture() override { list.release(); }

    UInt32 take(UInt32 count)
    {
        UInt32 start = 0xDEADu;
        EXPECT_TRUE(list.allocate(count, start)) << count;
        return start;
    }
};
} // namespace

TEST_F(ListFixture, FirstFitSplitsAndReusesAFreedBlock)
{
    list.reset(1000);
    EXPECT_EQ(take(100), 0u);
    EXPECT_EQ(take(100), 100u);
    EXPECT_EQ(take(100), 200u);
    list.free(100);
    EXPECT_EQ(take(100), 100u); // an exact fit: no split, no new record
    EXPECT_EQ(Blocks(list).size(), 4u);
}

TEST_F(ListFixture, TakesTheFirstBlockThatFitsAndPassesSmallerOnes)
{
    list.reset(500);
    for (UInt32 i = 0; i < 3; ++i)
        take(100);
    list.free(100);
    EXPECT_EQ(take(150), 300u);
    EXPECT_EQ(Blocks(list), (std::vector<Block>{
                                {0, 100, true}, {100, 100, false}, {200, 100, true}, {300, 150, true}, {450, 50, false}}));
    UInt32 start = 7;
    EXPECT_FALSE(list.allocate(101, start));
    EXPECT_EQ(start, 7u) << "a failed allocation leaves the start untouched";
}

TEST_F(ListFixture, FreedNeighboursMergeOnlyWhenAFitFails)
{
    // Freeing the earlier block first leaves two free blocks; the later one absorbs nothing
    // before it. A merge joins them: the longest run already counts them as one.
    list.reset(300);
    for (UInt32 i = 0; i < 3; ++i)
        take(100);
    EXPECT_EQ(list.longestFreeRun(), 0u);
    list.free(0);
    list.free(100);
    EXPECT_EQ(Blocks(list), (std::vector<Block>{{0, 100, false}, {100, 100, false}, {200, 100, true}}));
    EXPECT_EQ(list.longestFreeRun(), 200u);
    UInt32 start = 0;
    EXPECT_FALSE(list.allocate(200, start));
    list.merge();
    EXPECT_EQ(Blocks(list), (std::vector<Block>{{0, 200, false}, {200, 100, true}}));
    EXPECT_TRUE(list.allocate(200, start));
    EXPECT_EQ(start, 0u);

    // In the other order the free absorbs its free successor at once.
    list.reset(300);
    for (UInt32 i = 0; i < 3; ++i)
        take(100);
    list.free(100);
    list.free(0);
    EXPECT_EQ(Blocks(list), (std::vector<Block>{{0, 200, false}, {200, 100, true}}));
}

// A block counted free joins the free runs beside it, and only those: the run is the longest
// after the free, never a sum of runs it does not touch.
TEST_F(ListFixture, TheLongestRunCountsABlockAboutToBeFreedWithItsNeighbours)
{
    // [0, 100) taken, [100, 150) free, [150, 250) taken, [250, 280) free, [280, 300) taken,
    // [300, 420) free.
    list.reset(420);
    for (const UInt32 size : {100u, 50u, 100u, 30u, 20u})
        take(size);
    list.free(100);
    list.free(250);
    struct Case
    {
        UInt32 freed;
        UInt64 longest;
    };
    const Case cases[] = {
        {VertexDataStore::kNoBlock, 120}, // the free tail
        {150, 180},                       // 50 + 100 + 30
        {0, 150},                         // the first block and the free one after it
        {280, 170},                       // 30 + 20 + 120, the tail
        {100, 120},                       // already free: nothing changes
        {120, 120},                       // no block starts there
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.longestFreeRun(c.freed), c.longest) << c.freed;
}

TEST_F(ListFixture, FreeOfAnUnknownStartAndAppendAfterAnAllocatedTail)
{
    list.reset(100);
    take(60);
    take(40);
    const std::vector<Block> before = Blocks(list);
    list.free(30);
    list.free(1000);
    EXPECT_EQ(Blocks(list), before);

    // Growth behind an allocated block adds a free block; behind a free one it extends it.
    list.append(50);
    EXPECT_EQ(Blocks(list), (std::vector<Block>{{0, 60, true}, {60, 40, true}, {100, 50, false}}));
    list.append(25);
    EXPECT_EQ(Blocks(list), (std::vector<Block>{{0, 60, true}, {60, 40, true}, {100, 75, false}}));
}

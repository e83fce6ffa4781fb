#include "Framework/BlockPool.h"
#include "Framework/SystemBase.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Framework;

namespace
{
template <UInt32 Size>
struct Block
{
    Byte bytes[Size];
};

// Allocates until the pool opens a chunk beyond `chunks`, counting the blocks of each chunk.
template <typename T>
std::vector<UInt32> BlocksPerChunk(UInt32 chunks)
{
    std::vector<UInt32> counts;
    UInt32 seen = 0;
    for (;;)
    {
        void* block = BlockPool<T>::Allocate();
        EXPECT_NE(block, nullptr);
        if (BlockPool<T>::s_chunkCount != seen)
        {
            if (seen == chunks)
                break;
            seen = BlockPool<T>::s_chunkCount;
            counts.push_back(0);
        }
        ++counts.back();
    }
    return counts;
}
} // namespace

TEST(BlockPool, ChunksDoubleAndHoldWholeBlocks)
{
    EXPECT_EQ(BlocksPerChunk<Block<24>>(2), (std::vector<UInt32>{1365, 2730}));
    EXPECT_EQ(BlocksPerChunk<Block<2760>>(2), (std::vector<UInt32>{11, 23}));
}

TEST(BlockPool, HandsOutInAddressOrderThenLastInFirstOut)
{
    using Pool = BlockPool<Block<40>>;
    Byte* first = static_cast<Byte*>(Pool::Allocate());
    Byte* second = static_cast<Byte*>(Pool::Allocate());
    EXPECT_EQ(first, Pool::s_firstChunk);
    EXPECT_EQ(second, first + 40);
    Pool::Release(first);
    Pool::Release(second);
    EXPECT_EQ(Pool::Allocate(), second);
    EXPECT_EQ(Pool::Allocate(), first);
}

TEST(BlockPool, StopsAfterTheLastChunkThatFitsInThirtyTwoBits)
{
    using Pool = BlockPool<Block<48>>;
    // Pretend the static chunk and heap chunks 1..16 are used up.
    Pool::s_chunkCount = Pool::kMaxChunkIndex + 1;
    EXPECT_EQ(Pool::Allocate(), nullptr);
    EXPECT_EQ(Pool::New(), nullptr);
    EXPECT_EQ(Pool::s_chunkCount, Pool::kMaxChunkIndex + 3); // each failed request still counts
    // A released block is handed out again even though no chunk can be added.
    Block<48> standalone;
    Pool::Release(&standalone);
    EXPECT_EQ(Pool::Allocate(), &standalone);
}

namespace
{
int g_destroyed = 0;
struct Probe : System::ComponentBase
{
    static const TypeRecord s_record;
    Probe() : ComponentBase(&s_record) {}
    ~Probe() override { ++g_destroyed; }
    UInt64 m_payload = 0;
};
const TypeRecord Probe::s_record{"Probe", HashName("Probe"), sizeof(Probe)};
} // namespace

TEST(BlockPool, ComponentListReleasesThroughThePooledDeleter)
{
    ComponentList list;
    Probe* a = BlockPool<Probe>::New();
    Probe* b = BlockPool<Probe>::New();
    list.pushBack({a, &PooledDelete<Probe>});
    list.pushBack({nullptr, nullptr});
    list.pushBack({b, &PooledDelete<Probe>});
    g_destroyed = 0;
    list.clear();
    EXPECT_EQ(g_destroyed, 2);
    // Both blocks are back, the last released first.
    EXPECT_EQ(BlockPool<Probe>::New(), b);
    EXPECT_EQ(BlockPool<Probe>::New(), a);
}

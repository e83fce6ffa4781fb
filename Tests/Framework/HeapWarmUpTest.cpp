#include "Framework/Memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>

using namespace Framework;

namespace HeapWarmUpTest
{
#if !defined(ZORVA_SANITIZE)
// The warmed memory stays with the allocator once handed back, and a large block made afterwards
// is carved from it rather than from new pages (the heap does not grow), also after a second
// warm-up started while nothing ran.
TEST(HeapWarmUp, LaterLargeBlocksComeFromTheWarmedHeap)
{
    constexpr UInt64 kWarmed = UInt64(96) << 20;
    for (UInt32 threads : {3u, 0u})
    {
        StartHeapWarmUp(kWarmed, threads);
        WaitForHeapWarmUp();
        const struct mallinfo2 warm = mallinfo2();
        EXPECT_GE(warm.fordblks, kWarmed) << "the warmed pieces are free in the heap, not given back, " << threads;
        void* block = std::malloc(size_t(kWarmed / 2));
        ASSERT_NE(block, nullptr);
        const struct mallinfo2 used = mallinfo2();
        EXPECT_EQ(used.arena, warm.arena) << "the block fits in the warmed heap, " << threads;
        EXPECT_EQ(used.hblkhd, warm.hblkhd) << "no mapping of its own, " << threads;
        std::free(block);
    }
}
#endif
} // namespace HeapWarmUpTest

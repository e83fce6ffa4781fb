#include "Framework/CallbackList.h"
#include "Framework/Map.h"
#include "Framework/Memory.h"
#include "Framework/SparseSet.h"
#include "Framework/Vector.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Framework;

TEST(Vector, GrowsByAboutOneHalf)
{
    Vector<UInt32> vector;
    std::vector<UInt32> capacities;
    for (UInt32 i = 0; i < 17; ++i)
    {
        vector.pushBack(i);
        if (capacities.empty() || capacities.back() != vector.m_capacity)
            capacities.push_back(vector.m_capacity);
    }
    EXPECT_EQ(capacities, (std::vector<UInt32>{1, 2, 4, 7, 11, 17}));
    for (UInt32 i = 0; i < 17; ++i)
        EXPECT_EQ(vector[i], i);
}

TEST(Vector, PushBackOfItsOwnElementSurvivesGrowth)
{
    Vector<std::string> vector;
    vector.pushBack(std::string(40, 'x')); // long enough to live on the heap
    vector.pushBack(vector[0]);            // capacity 1 -> 2 moves the source away
    vector.pushBack(vector[1]);
    ASSERT_EQ(vector.m_count, 3u);
    for (const std::string& text : vector)
        EXPECT_EQ(text, std::string(40, 'x'));
}

TEST(Vector, ReserveAdditionalGrowsByNAndZeroesTheTail)
{
    Vector<UInt32> vector;
    EXPECT_TRUE(vector.reserveAdditional(0));
    EXPECT_EQ(vector.m_data, nullptr);
    vector.pushBack(7);
    EXPECT_TRUE(vector.reserveAdditional(5));
    EXPECT_EQ(vector.m_capacity, 6u);
    EXPECT_EQ(vector[0], 7u);
    for (UInt32 i = 1; i < 6; ++i)
        EXPECT_EQ(vector.m_data[i], 0u);
    // Sizes that cannot be represented fail without touching the vector.
    EXPECT_FALSE(vector.reserveAdditional(0xFFFFFFFFu));
    EXPECT_EQ(vector.m_capacity, 6u);
    EXPECT_EQ(vector[0], 7u);
}

namespace
{
struct CallRecorder
{
    std::vector<int> calls;
};
struct Observer
{
    CallRecorder* recorder;
    int id;
};
void Notify(void* observer)
{
    auto* o = static_cast<Observer*>(observer);
    o->recorder->calls.push_back(o->id);
}
} // namespace

TEST(CallbackList, ClearRunsEveryNonEmptyEntryOnceAndKeepsStorage)
{
    CallRecorder recorder;
    Observer a{&recorder, 1}, b{&recorder, 2};
    ObserverList list;
    list.pushBack({&a, &Notify});
    list.pushBack({nullptr, &Notify}); // empty entry: skipped
    list.pushBack({&b, &Notify});
    const UInt32 capacity = list.m_capacity;
    list.clear();
    EXPECT_EQ(recorder.calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(list.m_count, 0u);
    EXPECT_EQ(list.m_capacity, capacity);
    list.clear();
    EXPECT_EQ(recorder.calls.size(), 2u);

    // Move assignment runs the target's callbacks, takes the source and leaves it empty.
    ObserverList other;
    other.pushBack({&b, &Notify});
    list.pushBack({&a, &Notify});
    list = std::move(other);
    EXPECT_EQ(recorder.calls, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(other.m_data, nullptr);
    list.destroy();
    EXPECT_EQ(recorder.calls, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(list.m_data, nullptr);
}

namespace
{
// Checks the sparse set's invariants: every dense key maps back, every other key is absent.
void ExpectConsistent(const SparseSet<UInt32>& set)
{
    UInt32 present = 0;
    for (UInt32 key = 0; key < set.m_capacity; ++key)
        if (set.m_keyToDense[key] >= 0)
        {
            ++present;
            ASSERT_LT(UInt32(set.m_keyToDense[key]), set.m_count);
            EXPECT_EQ(set.m_denseToKey[set.m_keyToDense[key]], key);
        }
    EXPECT_EQ(present, set.m_count);
}
} // namespace

TEST(SparseSet, ReserveChainAndDenseRemoval)
{
    SparseSet<UInt32> set;
    std::vector<UInt32> capacities;
    for (UInt32 key : {0u, 1u, 2u, 4u, 100u})
    {
        *set.emplace(key) = key * 10;
        capacities.push_back(set.m_capacity);
    }
    EXPECT_EQ(capacities, (std::vector<UInt32>{1, 2, 4, 7, 101}));
    ExpectConsistent(set);

    // Removing a middle key moves the last one into its place.
    set.remove(1);
    EXPECT_EQ(set.m_count, 4u);
    EXPECT_EQ(set.m_keyToDense[100], 1);
    EXPECT_EQ(*set.find(100), 1000u);
    EXPECT_EQ(set.find(1), nullptr);
    ExpectConsistent(set);

    // Removing the last dense key, an absent key or one past the capacity.
    set.remove(4);
    set.remove(3);
    set.remove(5000);
    EXPECT_EQ(set.m_count, 3u);
    ExpectConsistent(set);

    // Emplacing a present key resets its value in place.
    const Int32 dense = set.m_keyToDense[2];
    EXPECT_EQ(*set.emplace(2), 0u);
    EXPECT_EQ(set.m_keyToDense[2], dense);
    EXPECT_EQ(set.m_count, 3u);

    const UInt32* values = set.m_values;
    set.clear();
    EXPECT_EQ(set.m_count, 0u);
    EXPECT_EQ(set.m_capacity, 101u);
    ExpectConsistent(set);
    set.emplace(77);
    EXPECT_EQ(set.m_values, values); // no reallocation below the capacity
}

TEST(SparseSet, RefusesTheNoIdKeyAndKeysPastTheCap)
{
    ZorvaTest::LogCapture capture;
    SparseSet<UInt32> set;
    *set.emplace(3) = 33;
    for (UInt32 key : {0xFFFFFFFFu, SparseSet<UInt32>::kMaxCapacity})
    {
        EXPECT_EQ(set.emplace(key), nullptr);
        EXPECT_EQ(set.find(key), nullptr);
    }
    EXPECT_EQ(capture.failureCount(), 2u);
    EXPECT_EQ(capture.reports()[0].code, ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_FALSE(set.reserve(SparseSet<UInt32>::kMaxCapacity + 1));
    EXPECT_EQ(set.m_capacity, 1u << 2);
    EXPECT_EQ(*set.find(3), 33u);
    ExpectConsistent(set);
}

TEST(SparseSet, DestroysCallbackListsOnEmplaceRemoveAndClear)
{
    CallRecorder recorder;
    Observer objects[4] = {{&recorder, 0}, {&recorder, 1}, {&recorder, 2}, {&recorder, 3}};
    SparseSet<ObserverList> set;
    for (int key = 0; key < 3; ++key)
        set.emplace(key)->pushBack({&objects[key], &Notify});
    set.emplace(5)->pushBack({&objects[3], &Notify}); // grows: lists move, no callback runs
    EXPECT_TRUE(recorder.calls.empty());

    set.emplace(1); // present: the old list is destroyed
    EXPECT_EQ(recorder.calls, (std::vector<int>{1}));
    set.remove(0); // swap with key 5's list, then the removed list runs
    EXPECT_EQ(recorder.calls, (std::vector<int>{1, 0}));
    EXPECT_EQ(set.find(5)->m_count, 1u);
    set.clear();
    EXPECT_EQ(recorder.calls, (std::vector<int>{1, 0, 3, 2}));
}

TEST(Map, NodesComeFromTheirPoolAndReturnToIt)
{
    using TestMap = Map<UInt64, int>;
    TestMap map;
    for (UInt64 key : {5ull, 1ull, 3ull})
        map.emplace(key, int(key) * 2);
    std::vector<UInt64> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<UInt64>{1, 3, 5}));
    EXPECT_EQ(map.lower_bound(2)->second, 6);

    // Nodes go back to their pool: the next insertion reuses the erased node.
    const void* erased = &*map.find(3);
    map.erase(3);
    map.emplace(9, 18);
    EXPECT_EQ(static_cast<const void*>(&*map.find(9)), erased);
    map.clear();
    EXPECT_TRUE(map.empty());
}

TEST(HeapArray, ResizeReplacesContentsAndRefusesImpossibleSizes)
{
    ZorvaTest::LogCapture capture;
    HeapArray<UInt64> array;
    ASSERT_EQ(array.resize(4), ERROR_CODE_NONE);
    EXPECT_EQ(array.count(), 4u);
    for (UInt64 value : array)
        EXPECT_EQ(value, 0u);
    array[3] = 9;

    // count * size would wrap in 32 bits; the array is kept as it was.
    EXPECT_EQ(array.resize(0x20000001u), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(array.count(), 4u);
    EXPECT_EQ(array[3], 9u);
    EXPECT_TRUE(capture.contains("Failed to allocate memory block of 4294967304 bytes (4194305kB)"));
    EXPECT_EQ(capture.reports()[0].file, "Framework/Memory");

    EXPECT_EQ(array.resize(0), ERROR_CODE_NONE);
    EXPECT_EQ(array.m_block.m_data, nullptr);
    EXPECT_EQ(array.count(), 0u);
}

TEST(ByteBuffer, MovesFromBorrowedStorageToTheHeapInSteps)
{
    Byte borrowed[4096];
    std::memset(borrowed, 0xAB, sizeof(borrowed));
    MemoryBlock block(borrowed, sizeof(borrowed));
    ByteBuffer buffer(&block);

    const ByteSlice first = buffer.allocate(4000);
    const ByteSlice second = buffer.allocate(96);
    EXPECT_EQ(block.m_data, borrowed);
    EXPECT_EQ(second.m_offset, 4000u);
    std::memcpy(second.data(), "tail", 5);

    const ByteSlice third = buffer.allocate(1);
    EXPECT_NE(block.m_data, borrowed);
    EXPECT_FALSE(block.isBorrowed());
    EXPECT_EQ(block.size(), 32768u);
    EXPECT_EQ(third.m_offset, 4096u);
    EXPECT_STREQ(second.data(), "tail"); // earlier slices read through the block
    EXPECT_EQ(std::string(borrowed + 4000, borrowed + 4004), "tail"); // the owner's bytes stay

    // Consecutive one-byte allocations are adjacent.
    const ByteSlice a = buffer.allocate(1);
    const ByteSlice b = buffer.allocate(1);
    EXPECT_EQ(b.m_offset, a.m_offset + 1);

    // Growth that would reach bit 31 of the size fails and changes nothing.
    const UInt32 used = buffer.m_used;
    const ByteSlice tooBig = buffer.allocate(0x7FFFF000u);
    EXPECT_FALSE(tooBig.isValid());
    EXPECT_EQ(tooBig.m_block, nullptr);
    EXPECT_EQ(buffer.m_used, used);
    (void)first;

    buffer.rewind();
    EXPECT_EQ(buffer.allocate(1).m_offset, 0u);
}

// Exclusive scan, min/max reduction and radix sort on the GPU against CPU references.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"

#include "Support/LogCapture.h"
#include "Support/ReadBack.h"
#include "ProgramTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
template <typename T>
void Create(StorageBuffer<T>& buffer, const std::vector<T>& values)
{
    ASSERT_EQ(buffer.create(UInt32(values.size()), CPU_ACCESS_MODE_NONE, values.data()), 0);
}

// The switch of that name owned by the GPU primitives (the first one on the list).
const ContextSwitch* FindSwitch(const char* name)
{
    for (const ContextSwitch* s = ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        if (std::strcmp(s->m_name, name) == 0)
            return s;
    return nullptr;
}

class GpuPrimitives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        EXPECT_EQ(RenderInterface::s_program, nullptr);
        EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);
        EXPECT_EQ(Terminate(), 0);
    }
};

template <typename T>
std::vector<T> ExclusiveSums(const std::vector<T>& values)
{
    std::vector<T> sums(values.size());
    T sum = T(0);
    for (size_t i = 0; i < values.size(); ++i)
    {
        sums[i] = sum;
        sum += values[i];
    }
    return sums;
}

// Values whose sums stay exact in both types: quarters below 2, so float sums of a million stay
// below 2^22 quarters.
template <typename T>
std::vector<T> ScanInput(UInt32 n, UInt32 seed)
{
    std::mt19937 random(seed);
    std::vector<T> values(n);
    for (T& value : values)
        value = std::is_same_v<T, float> ? T(random() % 8) * T(0.25) : T(random() % 16);
    return values;
}

template <typename T>
void CheckScan(UInt32 n, bool inPlace)
{
    SCOPED_TRACE(::testing::Message() << n << (std::is_same_v<T, float> ? " floats" : " uints")
                                      << (inPlace ? " in place" : ""));
    const std::vector<T> input = ScanInput<T>(n, n);
    StorageBuffer<T> source, destination;
    Create(source, input);
    if (inPlace)
    {
        ASSERT_EQ(RenderInterface::ScanExclusiveSum(source, source), 0);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(source), ExclusiveSums(input));
        return;
    }
    Create(destination, std::vector<T>(n, T(7)));
    ASSERT_EQ(RenderInterface::ScanExclusiveSum(destination, source), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(destination), ExclusiveSums(input));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(source), input);
}
} // namespace

// One, two and three levels, each side of the level boundaries.
TEST_F(GpuPrimitives, ScanMatchesTheCpuSums)
{
    for (const UInt32 n : {1u, 1024u, 1025u, 4096u})
        for (const bool inPlace : {false, true})
        {
            CheckScan<UInt32>(n, inPlace);
            CheckScan<float>(n, inPlace);
        }
    CheckScan<UInt32>(1048577, false);
    CheckScan<float>(1048577, true);
}

// A count the GPU holds scans that many leading elements with the levels of the whole range and
// leaves the others; a count past the range stops at its end.
TEST_F(GpuPrimitives, ScanOfACountedPrefixLeavesTheRest)
{
    struct Case
    {
        UInt32 n, count;
    };
    for (const Case c : {Case{1000, 600}, Case{4096, 1025}, Case{4096, 0}, Case{3000, 100000}, Case{1048577, 1048000},
                         Case{1048577, 5000}})
    {
        SCOPED_TRACE(::testing::Message() << c.n << " counting " << c.count);
        const std::vector<UInt32> input = ScanInput<UInt32>(c.n, c.n);
        StorageBuffer<UInt32> source, destination, count;
        Create(source, input);
        Create(destination, std::vector<UInt32>(c.n, 7u));
        Create(count, std::vector<UInt32>{c.count});
        const BufferRange countRange{&count, 0, 1};
        ASSERT_EQ(RenderInterface::ScanExclusiveSum(RenderInterface::DATA_TYPE_UINT, BufferRange{&destination, 0, c.n},
                                                    BufferRange{&source, 0, c.n}, &countRange),
                  0);
        const UInt32 m = std::min(c.n, c.count);
        std::vector<UInt32> expected = ExclusiveSums(std::vector<UInt32>(input.begin(), input.begin() + m));
        expected.resize(c.n, 7u);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(destination), expected);
    }
    EXPECT_FALSE(FindSwitch("HAS_COUNT")->m_enabled);
}

TEST_F(GpuPrimitives, ScanOfNothingWritesNothing)
{
    StorageBuffer<UInt32> buffer;
    Create(buffer, std::vector<UInt32>{5, 6, 7, 8});
    const BufferRange empty{&buffer, 0, 0};
    ASSERT_EQ(RenderInterface::ScanExclusiveSum(RenderInterface::DATA_TYPE_UINT, empty, empty), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(buffer), (std::vector<UInt32>{5, 6, 7, 8}));
}

TEST_F(GpuPrimitives, ScanAndReduceRefuseBadBuffers)
{
    StorageBuffer<UInt32> small, large, absent;
    Create(small, std::vector<UInt32>(4, 1));
    Create(large, std::vector<UInt32>(5, 1));
    ZorvaTest::LogCapture log;
    EXPECT_EQ(RenderInterface::ScanExclusiveSum(small, large), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("The sizes of the scan buffers do not match"));
    EXPECT_TRUE(log.contains("ScanExclusiveSum(DATA_TYPE_UINT, destination, source)"));
    EXPECT_EQ(RenderInterface::ScanExclusiveSum(absent, absent), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The scan destination buffer was not created properly"));

    const BufferRange range{&small, 0, 4};
    const auto badType = static_cast<RenderInterface::DataType>(2);
    EXPECT_EQ(RenderInterface::ReduceMin(badType, range, range, nullptr), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(log.contains("Unsupported data type for minimum reduction"));
    EXPECT_EQ(RenderInterface::ReduceMax(badType, range, range, nullptr), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(log.contains("Unsupported data type for maximum reduction"));
    EXPECT_EQ(RenderInterface::ReduceMax(small, large, &absent), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The count buffer was not created properly"));
}

namespace
{
template <typename T>
void CheckReduce(UInt32 n, Int64 validCount)
{
    SCOPED_TRACE(::testing::Message() << n << (std::is_same_v<T, float> ? " floats" : " uints") << ", count "
                                      << validCount);
    std::mt19937 random(n);
    std::vector<T> input(n);
    for (T& value : input)
        value = std::is_same_v<T, float> ? T(Int32(random() % 20001) - 10000) * T(0.5) : T(random() % 100000 + 10);
    // Extremes beyond the count must not count.
    const UInt32 valid = validCount < 0 ? n : UInt32(std::min<Int64>(validCount, n));
    if (valid < n)
    {
        input[n - 1] = std::is_same_v<T, float> ? T(-1e9) : T(1);
        input[valid] = T(2e9);
    }
    StorageBuffer<T> source, minimum, maximum;
    StorageBuffer<UInt32> count;
    Create(source, input);
    Create(minimum, std::vector<T>(3, T(5)));
    Create(maximum, std::vector<T>(3, T(5)));
    Create(count, std::vector<UInt32>{UInt32(validCount < 0 ? 0 : validCount)});
    BufferBase* countBuffer = validCount < 0 ? nullptr : &count;
    ASSERT_EQ(RenderInterface::ReduceMin(minimum, source, countBuffer), 0);
    ASSERT_EQ(RenderInterface::ReduceMax(maximum, source, countBuffer), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(minimum)[0], *std::min_element(input.begin(), input.begin() + valid));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(maximum)[0], *std::max_element(input.begin(), input.begin() + valid));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(minimum)[1], T(5)) << "only element 0 is written";
}
} // namespace

TEST_F(GpuPrimitives, ReduceFindsTheExtremesOfTheCountedElements)
{
    for (const UInt32 n : {1u, 1000u, 1025u, 70000u})
    {
        CheckReduce<UInt32>(n, -1);
        CheckReduce<float>(n, -1);
        CheckReduce<UInt32>(n, n / 2 + 1);
        CheckReduce<float>(n, n / 3 + 1);
    }
    // Three levels, and a count beyond the buffer, which stops at its end.
    CheckReduce<float>(1048577, 1048000);
    CheckReduce<UInt32>(3000, 100000);

    const ContextSwitch* hasCount = FindSwitch("HAS_COUNT");
    ASSERT_NE(hasCount, nullptr);
    EXPECT_FALSE(hasCount->m_enabled);
}

TEST_F(GpuPrimitives, ReduceInPlace)
{
    StorageBuffer<float> buffer;
    Create(buffer, std::vector<float>{3.0f, -2.5f, 8.0f, 1.0f});
    ASSERT_EQ(RenderInterface::ReduceMax(buffer, buffer), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<float>(buffer)[0], 8.0f);
}

namespace
{
struct ReduceEdge
{
    UInt32 n;
    Int64 count; // -1: no count buffer
};

// For each element type: a value of the low or the high set, the extremes placed in either set, and
// the type's lowest and highest values.
template <typename T>
struct EdgeValues;
template <>
struct EdgeValues<float>
{
    static float Value(bool below, UInt32 r) { return below ? -float(r) : float(r); }
    static float Low(bool below) { return below ? -5000.0f : 1.0f; }
    static float High(bool below) { return below ? -1.0f : 5000.0f; }
    static constexpr float kLowest = -std::numeric_limits<float>::infinity();
    static constexpr float kHighest = std::numeric_limits<float>::infinity();
};
template <>
struct EdgeValues<UInt32>
{
    static UInt32 Value(bool below, UInt32 r) { return below ? r : 0xFFFF0000u + r; }
    static UInt32 Low(bool below) { return below ? 1u : 0xFFFF0000u; }
    static UInt32 High(bool below) { return below ? 5000u : 0xFFFFFFF0u; }
    static constexpr UInt32 kLowest = 0;
    static constexpr UInt32 kHighest = 0xFFFFFFFFu;
};

// All values of one set (floats of one sign), so that a slot a group filled with anything but its
// own elements or the empty extreme (a zero, an element past the count) wins the reduction. The
// minimum and the maximum sit at the last counted element and at the first of its group, where a
// tail or a level size rounded wrongly loses them.
template <typename T>
void CheckReduceEdge(const ReduceEdge& c, bool below, bool atLast)
{
    using V = EdgeValues<T>;
    SCOPED_TRACE(::testing::Message() << c.n << (std::is_same_v<T, float> ? " floats" : " uints") << ", count "
                                      << c.count << (below ? ", low set" : ", high set")
                                      << (atLast ? ", minimum last" : ", minimum first in its group"));
    const UInt32 valid = c.count < 0 ? c.n : UInt32(std::min<Int64>(c.count, c.n));
    std::mt19937 random(c.n + valid);
    std::vector<T> input(c.n);
    for (T& value : input)
        value = V::Value(below, random() % 1000 + 10);
    // Past the count, values that would win either way.
    for (UInt32 i = valid; i < c.n; ++i)
        input[i] = i % 2 == 0 ? V::kLowest : V::kHighest;
    if (valid > 0)
    {
        const UInt32 last = valid - 1, first = last / 1024 * 1024;
        input[atLast ? last : first] = V::Low(below);
        if (first != last)
            input[atLast ? first : last] = V::High(below);
    }
    StorageBuffer<T> source, minimum, maximum;
    StorageBuffer<UInt32> count;
    Create(source, input);
    Create(minimum, std::vector<T>(2, T(7)));
    Create(maximum, std::vector<T>(2, T(7)));
    Create(count, std::vector<UInt32>{UInt32(std::max<Int64>(c.count, 0))});
    BufferBase* countBuffer = c.count < 0 ? nullptr : &count;
    ASSERT_EQ(RenderInterface::ReduceMin(minimum, source, countBuffer), 0);
    ASSERT_EQ(RenderInterface::ReduceMax(maximum, source, countBuffer), 0);
    // Nothing counted leaves the empty interval: the highest value as minimum, the lowest as maximum.
    const auto begin = input.begin(), end = input.begin() + valid;
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(minimum)[0], valid == 0 ? V::kHighest : *std::min_element(begin, end));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<T>(maximum)[0], valid == 0 ? V::kLowest : *std::max_element(begin, end));
}
} // namespace

// Counts at each side of a group's threads, of a group and of a level (1048576 = 1024 full partial
// results; 1049600 = 1025 of them, so the second pass has a group of one), and counts from the GPU
// that leave the later passes one partial result, a full group or one past it.
TEST_F(GpuPrimitives, ReduceKeepsTheExtremesAtTheEdgesOfGroupsAndLevels)
{
    const ReduceEdge cases[] = {{1, -1},       {127, -1},         {128, -1},        {129, -1},       {1023, -1},
                                {1024, -1},    {1025, -1},        {2047, -1},       {2049, -1},      {1048576, -1},
                                {1049600, -1}, {1048577, 1023},   {1048577, 1024},  {1048577, 1025}, {1048577, 1048576},
                                {5000, 1},     {5000, 0},         {1049600, 1049599}};
    for (const ReduceEdge& c : cases)
        for (const bool below : {false, true})
            for (const bool atLast : {false, true})
            {
                CheckReduceEdge<float>(c, below, atLast);
                if (c.n < 100000)
                    CheckReduceEdge<UInt32>(c, below, atLast);
            }
}

namespace
{
// Keys with many duplicates in every digit: a few dozen distinct 32-bit values.
std::vector<UInt32> SortKeys(UInt32 n, UInt32 seed)
{
    std::mt19937 random(seed);
    std::vector<UInt32> distinct(37);
    for (UInt32& key : distinct)
        key = random();
    distinct[0] = 0;
    distinct[1] = 0xFFFFFFFFu;
    std::vector<UInt32> keys(n);
    for (UInt32& key : keys)
        key = distinct[random() % distinct.size()];
    return keys;
}

// The stable order of the first `count` keys: the sorted keys and the permutation.
void StableOrder(const std::vector<UInt32>& keys, UInt32 count, std::vector<UInt32>& sortedKeys,
                 std::vector<UInt32>& permutation)
{
    permutation.resize(count);
    std::iota(permutation.begin(), permutation.end(), 0u);
    std::stable_sort(permutation.begin(), permutation.end(), [&](UInt32 a, UInt32 b) { return keys[a] < keys[b]; });
    sortedKeys.resize(count);
    for (UInt32 i = 0; i < count; ++i)
        sortedKeys[i] = keys[permutation[i]];
}
} // namespace

// Values travel with their keys, and equal keys keep their order within and across blocks.
TEST_F(GpuPrimitives, SortIsStableWithValues)
{
    for (const UInt32 n : {2048u, 2049u, 100000u})
    {
        SCOPED_TRACE(n);
        const std::vector<UInt32> input = SortKeys(n, n);
        std::vector<UInt32> values(n);
        for (UInt32 i = 0; i < n; ++i)
            values[i] = i * 3 + 11;
        StorageBuffer<UInt32> keys, destination, source;
        Create(keys, input);
        Create(destination, std::vector<UInt32>(n, 0));
        Create(source, values);
        ASSERT_EQ(RenderInterface::SortRadix(keys, &destination, &source), 0);

        std::vector<UInt32> sortedKeys, permutation;
        StableOrder(input, n, sortedKeys, permutation);
        std::vector<UInt32> sortedValues(n);
        for (UInt32 i = 0; i < n; ++i)
            sortedValues[i] = values[permutation[i]];
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(keys), sortedKeys);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(destination), sortedValues);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(source), values) << "the source is only read";
    }
}

// Without values the destination receives the sorting permutation; without a destination only
// the keys move.
TEST_F(GpuPrimitives, SortGivesThePermutationOrKeysAlone)
{
    const UInt32 n = 5000;
    const std::vector<UInt32> input = SortKeys(n, 7);
    std::vector<UInt32> sortedKeys, permutation;
    StableOrder(input, n, sortedKeys, permutation);

    StorageBuffer<UInt32> keys, destination;
    Create(keys, input);
    Create(destination, std::vector<UInt32>(n, 0));
    ASSERT_EQ(RenderInterface::SortRadix(keys, &destination), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(keys), sortedKeys);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(destination), permutation);

    StorageBuffer<UInt32> keysOnly;
    Create(keysOnly, input);
    ASSERT_EQ(RenderInterface::SortRadix(keysOnly), 0);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(keysOnly), sortedKeys);
}

// With a count buffer the GPU sizes the passes: the counted keys are sorted, the rest stay, and
// the indirect command covers exactly the used blocks. A count beyond the keys sorts them all.
TEST_F(GpuPrimitives, SortWithCountBufferSortsTheCountedKeys)
{
    const UInt32 n = 6000;
    const std::vector<UInt32> input = SortKeys(n, 3);
    struct CountCase
    {
        UInt32 count, sorted, groups;
    };
    for (const CountCase c : {CountCase{0, 0, 0}, CountCase{4097, 4097, 3}, CountCase{1u << 31, n, 3}})
    {
        SCOPED_TRACE(c.count);
        StorageBuffer<UInt32> keys, destination, count;
        Create(keys, input);
        Create(destination, std::vector<UInt32>(n, 0));
        Create(count, std::vector<UInt32>{c.count});
        BufferBase& ring = RenderInterface::s_dispatchCommandBufferPool[RenderInterface::GetSlot()];
        const UInt32 commandIndex = UInt32(ring.alignOffset(ring.m_writeOffset));
        ASSERT_EQ(RenderInterface::SortRadix(keys, &destination, nullptr, &count), 0);

        std::vector<UInt32> expectedKeys, expectedValues;
        StableOrder(input, c.sorted, expectedKeys, expectedValues);
        expectedKeys.insert(expectedKeys.end(), input.begin() + c.sorted, input.end());
        for (UInt32 i = c.sorted; i < n; ++i)
            expectedValues.push_back(i);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(keys), expectedKeys);
        EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(destination), expectedValues);
        const std::vector<UInt32> commands = ZorvaTest::ReadBackBuffer<UInt32>(ring);
        EXPECT_EQ(commands[commandIndex * 3], c.groups);
        EXPECT_EQ(commands[commandIndex * 3 + 1], 1u);
    }
    for (const char* name : {"HAS_COUNT", "WRITE_VALUES"})
        EXPECT_FALSE(FindSwitch(name)->m_enabled) << name;
}

TEST_F(GpuPrimitives, SortRefusesMismatchedBuffers)
{
    StorageBuffer<UInt32> keys, destination, source, shortKeys;
    Create(keys, std::vector<UInt32>(64, 1));
    Create(destination, std::vector<UInt32>(64, 0));
    Create(source, std::vector<UInt32>(63, 0));
    Create(shortKeys, std::vector<UInt32>(32, 1));
    const ContextSwitch* hasCount = FindSwitch("HAS_COUNT");
    ZorvaTest::LogCapture log;
    EXPECT_EQ(RenderInterface::SortRadix(keys, &destination, &source, &keys), ERROR_CODE_INVALID_ARGUMENT);
    // Keys shorter than the destination would be read and written past their end.
    EXPECT_EQ(RenderInterface::SortRadix(shortKeys, &destination), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("The sizes of the sort buffers do not match"));
    EXPECT_FALSE(hasCount->m_enabled);
    StorageBuffer<UInt32> absent;
    EXPECT_EQ(RenderInterface::SortRadix(keys, &absent), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The destination buffer was not created properly"));
}

/*
 * Creates real GL buffers and checks the bookkeeping kept beside them. Creation picks a texel
 * format from the element size and attaches a texture view to the buffer; recreating or destroying
 * resets the mapping, capacity and write offset. On a created buffer, range allocation advances
 * that write offset and wraps to the front, while fences over element ranges form a linked list
 * that waiting shortens. Failing calls are checked by their error code and, in most tests, by the
 * captured log text.
 */
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Rendering.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace Framework;
using namespace Framework::Rendering;


TEST(Buffer, ViewFormatFollowsTheElementSize)
{
    struct Case
    {
        UInt32 elementSize;
        ErrorCode code;
        TexelFormat view;
    };
    // Apart from the single byte, the view takes the widest texel of 16, 12, 8 or 4 bytes that
    // divides the element size. So 24 is viewed as two 12-byte texels, 48 as three of 16 bytes,
    // and 20 falls back to five of 4 bytes.
    const Case cases[] = {
        {1, 0, TEXEL_FORMAT_R8},       {2, ERROR_CODE_INVALID_ARGUMENT, TEXEL_FORMAT_COUNT},
        {3, ERROR_CODE_INVALID_ARGUMENT, TEXEL_FORMAT_COUNT},
        {4, 0, TEXEL_FORMAT_R32F},     {8, 0, TEXEL_FORMAT_RG32F},
        {12, 0, TEXEL_FORMAT_RGB32F},  {16, 0, TEXEL_FORMAT_RGBA32F},
        {20, 0, TEXEL_FORMAT_R32F},    {24, 0, TEXEL_FORMAT_RGB32F},
        {48, 0, TEXEL_FORMAT_RGBA32F},
    };
    for (const Case& c : cases)
    {
        ZorvaTest::LogCapture log;
        BufferBase buffer(c.elementSize, BUFFER_TARGET_SHADER_STORAGE);
        EXPECT_EQ(buffer.create(8), c.code) << c.elementSize;
        EXPECT_EQ(buffer.m_texelFormat, c.view) << c.elementSize;
        if (c.code != 0)
        {
            // Nothing is left behind.
            EXPECT_EQ(buffer.m_buffer, 0u);
            EXPECT_EQ(buffer.m_handle, 0u);
            EXPECT_TRUE(log.contains("The size of the buffer elements is not aligned to 4, 8, 12, or 16 bytes"));
            continue;
        }
        EXPECT_TRUE(glIsBuffer(buffer.m_buffer));
        // Asks GL which buffer the view texture reads from, since a valid texture name alone would
        // not show that it is attached to this buffer.
        GLint viewBuffer = 0;
        glGetTextureLevelParameteriv(buffer.m_handle, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &viewBuffer);
        EXPECT_EQ(GLuint(viewBuffer), buffer.m_buffer);
        EXPECT_EQ(buffer.getByteSize(), 8u * c.elementSize);
    }
}

TEST(Buffer, CreateFillsRecreateReplacesAndDestroyEmpties)
{
    const UInt32 words[4] = {11, 22, 33, 44};
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(4, CPU_ACCESS_MODE_READ, words), 0);
    ASSERT_NE(buffer.m_mappedData, nullptr);
    EXPECT_EQ(std::memcmp(buffer.m_mappedData, words, sizeof(words)), 0);

    // Moves the write offset off 0 first, so that the check after the second create shows a reset
    // and not just the initial value.
    UInt32 start = 0;
    ASSERT_EQ(buffer.allocateBufferRange(1, start), 0);
    const UInt32 first = buffer.m_buffer;
    ASSERT_EQ(buffer.create(64, CPU_ACCESS_MODE_WRITE), 0);
    EXPECT_NE(buffer.m_buffer, first);
    EXPECT_FALSE(glIsBuffer(first));
    EXPECT_EQ(buffer.m_writeOffset, 0u);
    EXPECT_EQ(buffer.getCapacity(), 64u);

    EXPECT_EQ(buffer.destroy(), 0);
    // Destroying an already empty buffer succeeds and changes nothing.
    EXPECT_EQ(buffer.destroy(), 0);
    EXPECT_EQ(buffer.m_buffer, 0u);
    EXPECT_EQ(buffer.m_mappedData, nullptr);
    EXPECT_EQ(buffer.getCapacity(), 0u);
}

// A group made together leaves none of its buffers when one cannot be made: a larger buffer of
// the group from before would otherwise stay beside smaller new ones.
TEST(Buffer, AGroupThatFailsLeavesNoneOfItsBuffers)
{
    StorageBuffer<UInt32> first, second;
    BufferBase odd(6, BUFFER_TARGET_SHADER_STORAGE); // no texel view takes 6-byte elements
    // The second buffer exists with 1000 elements before the group is made, so the failure has an
    // older, larger buffer to remove.
    ASSERT_EQ(second.create(1000), 0);
    const BufferCreation group[] = {{&first, 10, "first.create(10)"}, {&second, 10, "second.create(10)"},
                                    {&odd, 10, "odd.create(10)"}};
    ZorvaTest::LogCapture log;
    EXPECT_EQ(CreateBufferGroup(group, 3), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_FALSE(first.isCreated());
    EXPECT_FALSE(second.isCreated());
    EXPECT_TRUE(log.contains("`odd.create(10)' failed"));

    // The count of 2 leaves the odd buffer out, and the same entries then succeed after the failed
    // attempt.
    EXPECT_EQ(CreateBufferGroup(group, 2), 0);
    EXPECT_EQ(first.getCapacity(), 10u);
    EXPECT_EQ(second.getCapacity(), 10u);
    first.destroy();
    second.destroy();
}

TEST(Buffer, RangesBumpAlignAndWrap)
{
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(1024), 0);
    const UInt32 alignment = buffer.m_offsetAlignment;
    ASSERT_GE(alignment, 1u);
    ASSERT_LT(alignment, 256u);

    UInt32 start = 99;
    // Filling the buffer exactly is allowed, and the write offset goes straight back to 0 instead
    // of resting at 1024.
    ASSERT_EQ(buffer.allocateBufferRange(1024, start), 0); // the whole buffer
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(buffer.m_writeOffset, 0u);

    ASSERT_EQ(buffer.allocateBufferRange(1, start), 0);
    // Starts are rounded up to the alignment, counted in elements. With an alignment of 64, the
    // first range takes element 0, this one starts at 64 and ends at 67, and the next would start
    // at 128; 128 + 960 exceeds 1024, so it wraps.
    ASSERT_EQ(buffer.allocateBufferRange(3, start), 0);
    EXPECT_EQ(start, alignment == 1 ? 1u : alignment);
    // Does not fit after the aligned offset: wraps to the front instead of failing.
    ASSERT_EQ(buffer.allocateBufferRange(1024 - alignment, start), 0);
    EXPECT_EQ(start, 0u);

    ZorvaTest::LogCapture log;
    // One element more than the capacity cannot fit even from the front, so wrapping does not help
    // and the call fails.
    EXPECT_EQ(buffer.allocateBufferRange(1025, start), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_TRUE(log.contains("Unable to allocate buffer range of 1025 elements from buffer"));
}

TEST(Buffer, SizesBeyondTheLimitFailWithoutWrapping)
{
    // 0x4000000 x 64 bytes is 4 GiB: a 32-bit product would wrap to 0.
    ZorvaTest::LogCapture log;
    StorageBuffer<Stride64> buffer;
    EXPECT_EQ(buffer.create(0x4000000, CPU_ACCESS_MODE_WRITE), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(buffer.m_buffer, 0u);
    EXPECT_EQ(buffer.m_mappedData, nullptr);
}

TEST(Buffer, WaitsReleaseOnlyTheFencesOverlappingTheRange)
{
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(32, CPU_ACCESS_MODE_WRITE), 0);
    buffer.insertFence(0, 10);
    buffer.insertFence(10, 10);
    buffer.insertFence(20, 5);
    buffer.waitForFences(5, 10); // overlaps [0, 10) and [10, 20), not [20, 25)
    ASSERT_NE(buffer.m_fences, nullptr);
    EXPECT_EQ(buffer.m_fences->m_start, 20u);
    EXPECT_EQ(buffer.m_fences->m_next, nullptr);
    // The range may reach past the 32 elements; it overlaps [20, 25) in element 24 alone, which is
    // enough to release that fence.
    buffer.waitForFences(24, 100);
    EXPECT_EQ(buffer.m_fences, nullptr);

    // The GPU never reads a GPU-only buffer behind the CPU's back: nothing to fence.
    StorageBuffer<UInt32> gpuOnly;
    ASSERT_EQ(gpuOnly.create(4), 0);
    gpuOnly.insertFence(0, 4);
    EXPECT_EQ(gpuOnly.m_fences, nullptr);

    buffer.insertFence(0, 32);
    // Empties the list without being given a range, unlike the waits above.
    buffer.releaseFences();
    EXPECT_EQ(buffer.m_fences, nullptr);
}

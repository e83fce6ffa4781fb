#pragma once

#include "Framework/Rendering/Buffer.h"

namespace Framework::Rendering
{
// One GPU-only buffer of 32-bit words from which passes take ranges for the current frame.
// Its write offset returns to 0 when a frame begins, so a range is valid for its own frame only.
class GpuScratch
{
public:
    // Frames over which the buffer keeps room for the largest use: it shrinks back (never below
    // its created size) only once that many frames in a row have used at most half of it.
    static constexpr UInt32 kKeepFrames = 8;

    // A size of 0 creates nothing; every allocation then fails with code 5.
    static ErrorCode Create(UInt32 gpuScratchBufferSize);
    static ErrorCode Destroy();
    // Called as a frame begins: notes the last frame's use, gives back room that the last
    // kKeepFrames frames left unused as above (to max(created size, 1.5 x their largest use)),
    // and starts the frame's ranges at 0.
    static void BeginFrame();

    // `count` records of T as sizeof(T) / 4 words each; grows the buffer (keeping the ranges
    // already taken this frame) when the rest of it is too small.
    template <typename T>
    static ErrorCode Allocate(BufferRange& range, UInt32 count)
    {
        static_assert(sizeof(T) % 4 == 0, "scratch records are whole 32-bit words");
        return AllocateWords(range, UInt64(count) * (sizeof(T) / 4));
    }

    // The same, returning an empty range on failure (which is reported).
    template <typename T>
    static BufferRange Allocate(UInt32 count)
    {
        BufferRange range;
        if (Allocate<T>(range, count) != 0)
            return BufferRange();
        return range;
    }

    static StorageBuffer<UInt32> s_scratchBuffer;

private:
    static ErrorCode AllocateWords(BufferRange& range, UInt64 wordCount);
};
} // namespace Framework::Rendering

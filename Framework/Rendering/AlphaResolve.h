#pragma once

// The alpha-resolve queue: while alpha resolve is on, the depth pre-pass appends one sample per
// stochastically tested fragment, and the flush after the deferred draw resolves them into the
// colour image (Media/Shaders/AlphaResolve.comp says how). Created and destroyed with the
// geometry buffer. Main thread only.
//
// The queue's size follows demand without stalling: every flush writes the frame's sample count
// to a read-back ring, reads the count of five flushes ago, and grows the queue for later
// frames when that count did not fit. Samples past the capacity in one frame are dropped by the
// pre-pass and left out of the resolve.

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"

#include <cstddef>

namespace Framework::Rendering
{
// One queued sample (8 bytes; GLSL: Media/Shaders/Library/AlphaSample.glsl).
struct AlphaSample
{
    UInt32 m_pixel;        // x in bits 0-15, y in bits 16-31
    UInt32 m_depthOpacity; // window depth as 24-bit fixed point in bits 8-31, opacity x 255 in bits 0-7
};
static_assert(sizeof(AlphaSample) == 8);
static_assert(offsetof(AlphaSample, m_depthOpacity) == 4);

class AlphaResolve
{
public:
    // Resolves this frame's samples into the colour image and empties the queue; grows the queue
    // when the count read back exceeded it. The first failure's code, reported.
    static ErrorCode FlushQueue();
};

namespace Internal
{
class AlphaResolve
{
public:
    // The queue's capacity at every creation, whatever the render-area size.
    static constexpr UInt32 kInitialSampleCount = 1920 * 1080;

    // (Re)creates the queue at its initial capacity and its counter at 0.
    static ErrorCode Initialize();
    // Destroys the queue, its counter and the read-back ring.
    static ErrorCode Terminate();

    // The capacity a queue of `capacity` samples needs after `readback` were counted: the same
    // while they fit, else the count and half as much again, never more than a storage block of
    // `maxBlockBytes` holds. In 64 bits, so no count wraps.
    static UInt64 GetGrownCapacity(UInt64 capacity, UInt64 readback, UInt64 maxBlockBytes);

    static StorageBuffer<AlphaSample> s_alphaSampleBuffer;
    static StorageBuffer<UInt32> s_alphaSampleCountBuffer;
    static StorageBuffer<UInt32> s_asyncReadbackBuffers[AsyncReadbackState::kBufferCount];
    static AsyncReadbackState s_asyncReadbackState;
};
} // namespace Internal
} // namespace Framework::Rendering

#pragma once

// The alpha-resolve queue: while alpha resolve is on, the depth pre-pass appends one sample per
// stochastically tested fragment, and the flush after the deferred draw resolves them into the
// colour image. Created and destroyed with the geometry buffer. Main thread only.

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"

namespace Framework::Rendering
{
// One queued sample (8 bytes; GLSL: Media/Shaders/Library/AlphaSample.glsl).
struct AlphaSample
{
    UInt32 m_pixel;  // x in bits 0-15, y in bits 16-31
    float m_opacity; // the fragment's opacity after its dissolve shader, in (0, 1)
};
static_assert(sizeof(AlphaSample) == 8);
static_assert(offsetof(AlphaSample, m_opacity) == 4);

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

    static StorageBuffer<AlphaSample> s_alphaSampleBuffer;
    static StorageBuffer<UInt32> s_alphaSampleCountBuffer;
    static StorageBuffer<UInt32> s_asyncReadbackBuffers[AsyncReadbackState::kBufferCount];
    static AsyncReadbackState s_asyncReadbackState;
};
} // namespace Internal
} // namespace Framework::Rendering

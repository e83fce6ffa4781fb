#pragma once

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
class Texture2D;
class GraphicsPipelineState;

// What the present step does on the way to the window (bit mask; other bits are ignored).
enum PresentFlag : UInt32
{
    PRESENT_FLAG_ANTI_ALIASING = 1,
    PRESENT_FLAG_COLOR_DITHERING = 2,
    PRESENT_FLAG_TEMPORAL_REPROJECTION = 4, // also sets the next frame's sub-pixel jitter
    PRESENT_FLAG_TONE_MAPPING = 8,
    PRESENT_FLAG_SHARPENING = 16,
};

// Radical inverses of n in bases 2 and 3 (the Halton sequence), in single precision.
float RadicalInverseBase2(UInt32 n);
float RadicalInverseBase3(UInt32 n);

namespace Internal
{
// The next frame's jitter after a temporally reprojected present of frame `frameIndex`: a
// 16-frame Halton sequence, within half a pixel of a bufferWidth x bufferHeight image.
void CalculatePresentJitter(UInt32 frameIndex, UInt32 bufferWidth, UInt32 bufferHeight, float jitter[2]);

// The present step's intermediate images at the render-area size and the two states that
// render into them. One process-wide instance; empty until create succeeds.
class PresentResources
{
public:
    static PresentResources& GetInstance();
    // Window-resize callback: recreates the resources at the new render-area size.
    static ErrorCode Callback(UInt32 bufferWidth, UInt32 bufferHeight, void* userData);

    // (Re)creates the three images and both states. On failure the previous ones stay in use.
    ErrorCode create(UInt32 bufferWidth, UInt32 bufferHeight);
    ErrorCode destroy();

    Texture2D* m_reprojectedBuffer = nullptr;
    Texture2D* m_resolvedBuffer = nullptr;
    Texture2D* m_historyBuffer = nullptr;
    GraphicsPipelineState* m_reprojectPipelineState = nullptr;
    GraphicsPipelineState* m_resolvePipelineState = nullptr;
};
} // namespace Internal
} // namespace Framework::Rendering

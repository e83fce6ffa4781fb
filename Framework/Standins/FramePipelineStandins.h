#pragma once
// STAND-IN for the geometry buffer, its per-frame scratch-array lists, the temporal
// anti-aliasing tear-down and the compositing system that the runtime owns (real name, base and
// slot order, doing nothing) of the frame pipeline. Delete when the real ones land; see README.md.

#include "Framework/SystemBase.h"

namespace Framework::Rendering
{
class Texture2D;

enum GBufferImage : UInt32
{
    GBUFFER_COLOR = 0,
    GBUFFER_VELOCITY = 7,
    GBUFFER_DEPTH = 8,
};

class GeometryBuffer
{
public:
    // Color (RGBA16F), velocity (RGB16F) and depth (DEPTH32F) exist at the buffer size; every
    // other id gives an empty texture.
    static Texture2D& Get(UInt32 id);
    static ErrorCode CreateBuffers(UInt32 windowWidth, UInt32 windowHeight);
    static ErrorCode DestroyBuffers();
    static ErrorCode UpdatePreviousBuffers();
    static UInt32 GetBufferWidth();
    static UInt32 GetBufferHeight();

    // The render-instance and render-segment scratch-array lists: rewound by every frame's
    // start, freed at shut-down.
    static void RewindScratchArrays();
    static void FreeScratchArrays();
};
} // namespace Framework::Rendering

namespace Framework::Compositing
{
class TAA
{
public:
    static ErrorCode Terminate();
};
} // namespace Framework::Compositing

namespace Framework::Compositing
{
class CompositingSystem : public System::SystemBase
{
public:
    CompositingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::CompositingSystem);
} // namespace Framework

namespace Framework::Rendering
{
struct BufferRange;
// STAND-IN for the geometry buffer's completion of procedural draw commands on the GPU: does
// nothing yet.
void EncodeDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& proceduralInstances, UInt32 count);
} // namespace Framework::Rendering

namespace Framework::Rendering::Internal
{
// STAND-IN for the flags word of the render pass at `renderPassIndex` in the frame pipeline's
// render-pass table (bit 1: ray-traced capture, bit 2: photon casting). Every pass reads 0 until
// the table lands.
UInt32 GetRenderPassFlags(UInt32 renderPassIndex);
} // namespace Framework::Rendering::Internal

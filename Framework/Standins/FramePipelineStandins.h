#pragma once
// STAND-IN for the geometry buffer (its images, frame fill, settings and per-frame scratch-array
// lists), the temporal anti-aliasing component and the compositing system that the runtime owns
// (real names, bases and slot order) of the frame pipeline. Delete when the real ones land; see
// README.md.

#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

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
    // The runtime's three points in the frame fill; each callback is called with the scene and
    // m_userData when it is not null.
    struct DrawCallbacks
    {
        ErrorCode (*m_preDrawCallback)(Scene& scene, void* userData);
        ErrorCode (*m_drawDeferredCallback)(Scene& scene, void* userData);
        ErrorCode (*m_postProcessCallback)(Scene& scene, void* userData);
        void* m_userData;
    };

    enum : UInt32
    {
        ALLOC_FLAG_TILE_BUFFERS = 0x4, // the light-tile storage is rebuilt at the next fill
    };

    // Renders nothing yet: clears the colour image to the application's clear colour and calls
    // the three callbacks in frame order; the first failing one's code is returned.
    static ErrorCode FillBuffers(Scene& scene, const DrawCallbacks& drawCallbacks);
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

    // Settings the layer's root node writes every frame.
    static UInt32 s_maxLightCountPerTile;
    static UInt8 s_hasZBins;
    static UInt8 s_hasDepthBounds;
    static UInt8 s_useAlphaResolve;
    static UInt32 s_allocFlags;
};
} // namespace Framework::Rendering

namespace Framework::Compositing
{
class CompositingSystem;

class CompositingComponentBase : public System::ComponentBase
{
public:
    CompositingComponentBase(const TypeRecord* typeRecord, CompositingSystem* system, float priority)
        : ComponentBase(typeRecord), m_system(system)
    {
        m_priority = priority;
    }

    CompositingSystem* m_system;
};

// A scene-wide component: its owner sets m_expired instead of deleting it, and the system frees it.
class CompositeComponentBase : public CompositingComponentBase
{
public:
    using CompositingComponentBase::CompositingComponentBase;

    virtual ErrorCode composite(Scene&) { return ERROR_CODE_NONE; }
    virtual ErrorCode postProcess(Scene&) { return ERROR_CODE_NONE; }

    UInt8 m_expired = 0;
};

class TAA : public CompositeComponentBase
{
public:
    TAA(CompositingSystem* system, float priority);

    static ErrorCode Terminate();

    float m_sharpenAmount = 0.2f;
};

class CompositingSystem : public System::SystemBase
{
public:
    CompositingSystem();
    ~CompositingSystem() override;
    ErrorCode update(Scene& scene, float elapsedTime) override;
    // Frees the expired scene-wide components.
    ErrorCode drawDeferred(Scene& scene) override;
    void release() override;

    Vector<System::ComponentEntry> m_compositeComponents;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::CompositingSystem);
FW_TYPE_RECORD(Compositing::CompositingComponentBase);
FW_TYPE_RECORD(Compositing::CompositeComponentBase);
FW_TYPE_RECORD(Compositing::TAA);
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

#pragma once
// STAND-IN: the geometry buffer: colour, velocity and depth images and settings; replaced when it lands.

#include "Framework/Logger.h"

namespace Framework
{
class Scene;
}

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

    // The frame fill (FrameFill.cpp): flushes the scene's material records, clears the colour
    // image to the application's clear colour and calls the three callbacks in frame order; the
    // first failing step's code is returned.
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

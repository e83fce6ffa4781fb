#pragma once

// The geometry buffer's normal and depth images split into SLICE_COUNT quarter-resolution
// slices, one per pixel phase of the 4 x 4 pixel blocks: pixel (x, y) lives in slice
// (y % 4) x 4 + x % 4 at texel (x / 4, y / 4). A quarter-resolution pass then works on each slice
// as a small dense image whose neighbouring texels are four pixels apart in the frame. Per 8 x 8
// tile of a slice it keeps the tile's depth bounds, and it puts a per-slice colour result back
// together at full size. The photon resolve is its user. Main thread only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Texture.h"

#include <glm/vec2.hpp>

namespace Framework::Lighting::Internal
{
class DeinterleavedGeometryBuffer
{
public:
    static constexpr UInt32 SLICE_COUNT = 16;

    // (W + 3) / 4: every full-resolution pixel has a place in a slice.
    static UInt32 GetQuarterSize(UInt32 size) { return (size + 3) / 4; }
    // The records kept for tiles of `tileSize` over 16 slices of quarterWidth x quarterHeight:
    // ((16 (qw + t - 1)) / t x (qh + t - 1)) / t, left to right, truncating. It over-counts the
    // 16 x ceil(qw / t) x ceil(qh / t) tiles written (33724 for 32640 at 1920 x 1080); the
    // photon tiles are sized by the same count.
    static UInt32 GetTileCount(UInt32 quarterWidth, UInt32 quarterHeight, UInt32 tileSize);

    DeinterleavedGeometryBuffer();

    // Splits the full-size normal (RGBA8) and depth images into the slices, (re)making the
    // slices when the quarter size changed. Code 5 before the colour format is set, 2 for an
    // input without a texture, 3 for inputs of different sizes.
    ErrorCode deinterleave(Rendering::Texture2D& normalBuffer, Rendering::Texture2D& depthBuffer);
    // The (nearest, farthest) depth of every tile of every slice; code 3 before a deinterleave.
    ErrorCode calculateDepthBounds(UInt32 tileSize);
    // Every pixel of `colorBuffer` from its slice of m_colorBuffer. Code 5 before the colour
    // format is set, 3 before a deinterleave, 2 for a target of another quarter size.
    ErrorCode reinterleave(Rendering::Texture2D& colorBuffer);
    // Shows the normal slices side by side over `colorBuffer`.
    ErrorCode debugDeinterleavedBuffers(Rendering::Texture2D& colorBuffer);
    ErrorCode destroy();
    // Compiles every kernel of the program; the number that failed (reported).
    static UInt32 CompileKernels();

    const TypeRecord* m_typeRecord;
    Rendering::TexelFormat m_texelFormat = Rendering::TEXEL_FORMAT_COUNT; // of the colour slices; COUNT: not set up
    Rendering::Texture2DArray m_colorBuffer;
    Rendering::Texture2DArray m_normalBuffer; // RGBA8, encoded as in the geometry buffer
    Rendering::Texture2DArray m_depthBuffer;  // R32F, window-space depth (1: nothing drawn)
    Rendering::StorageBuffer<glm::vec2> m_depthBoundsBuffer; // per tile (slice-major, then rows)
};

extern DeinterleavedGeometryBuffer g_deinterleavedGeometryBuffer;
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::DeinterleavedGeometryBuffer);
} // namespace Framework

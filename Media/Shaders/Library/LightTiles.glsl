// The per-tile light lists and z-bins the light culling writes and the lighting passes read
// (C++: the tile buffers of Rendering::GeometryBuffer).
//
// Tiles are 16 x 16 pixels, TileCount of them, row-major from the bottom-left (the image's
// first row). Word t of TileBuffer is the number of lights in tile t's list, at most
// MaxLightCountPerTile; the list is LightListBuffer[t x MaxLightCountPerTile + i], in no
// particular order. Light indices are positions in the frame's front-to-back light order
// (LightBuffer).
//
// Z-bins: 8192 slices of view distance, linear from the near to the far plane. Word b of
// ZBinBuffer holds the smallest light index that reaches into slice b in bits 0-15 and the
// largest in bits 16-31; an empty slice holds first > last (0x0000FFFF). With USE_Z_BINS a
// lighting pass skips the lights of its tile's list whose index lies outside its slice's range.
//

#ifndef LIBRARY_LIGHT_TILES_GLSL
#define LIBRARY_LIGHT_TILES_GLSL

#define LIGHT_TILE_SIZE 16u
#define LIGHT_Z_BIN_COUNT 8192u
#define LIGHT_Z_BIN_EMPTY 0x0000FFFFu

uint LightTileIndex(uvec2 pixel, uvec2 tileCount)
{
    uvec2 tile = min(pixel / LIGHT_TILE_SIZE, tileCount - 1u);
    return tile.y * tileCount.x + tile.x;
}

// The slice of a view distance (positive in front of the camera) between near and far.
uint LightZBin(float viewDistance, vec2 nearFar)
{
    float t = (viewDistance - nearFar.x) / max(nearFar.y - nearFar.x, 1e-6);
    return uint(clamp(t * float(LIGHT_Z_BIN_COUNT), 0.0, float(LIGHT_Z_BIN_COUNT - 1u)));
}

uint PackLightZBin(uint first, uint last) { return (first & 0xFFFFu) | (last << 16u); }

// x: first light index, y: last; x > y when the slice is empty.
uvec2 UnpackLightZBin(uint bits) { return uvec2(bits & 0xFFFFu, bits >> 16u); }

// Reads go through BuiltIns.glsl's accessors, so a program may hold these buffers as sampler
// buffers or as storage blocks; an index past a buffer reads as an empty tile, no light and an
// empty slice.
#if defined(FW_USE_TILE_BUFFER) && defined(FW_USE_MAX_LIGHT_COUNT_PER_TILE)
uint GetTileLightCount(uint tileIndex)
{
    if (tileIndex >= uint(TileBufferSize()))
        return 0u;
    return min(FetchTileBuffer(int(tileIndex)), MaxLightCountPerTile);
}
#endif

#if defined(FW_USE_LIGHT_LIST_BUFFER) && defined(FW_USE_MAX_LIGHT_COUNT_PER_TILE)
#define LIGHT_TILE_NO_LIGHT 0xFFFFFFFFu
uint GetTileLight(uint tileIndex, uint i)
{
    uint slot = tileIndex * MaxLightCountPerTile + i;
    return slot < uint(LightListBufferSize()) ? FetchLightListBuffer(int(slot)) : LIGHT_TILE_NO_LIGHT;
}
#endif

#ifdef FW_USE_Z_BIN_BUFFER
uvec2 GetLightZBin(uint bin)
{
    return UnpackLightZBin(bin < uint(ZBinBufferSize()) ? FetchZBinBuffer(int(bin)) : LIGHT_Z_BIN_EMPTY);
}
#endif

#endif

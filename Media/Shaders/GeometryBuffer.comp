// Compute kernels of "GeometryBuffer": the tiled light culling with its z-bins, per-tile depth
// bounds and work list, and the shadow-face matrices. Layouts: Library/LightTiles.glsl.
//
// The culling runs ClearTiles, then (with lights) ClearZBins, EncodeZBins, WriteZBins,
// ComputeDepthBounds, WriteCullingWork, UpdateCullingWork, WriteTiles (indirect) and CleanTiles.
// Work items pair a light with a block of 8 x 8 tiles (LoTileSize = 128 pixels =
// 16 << LoTileBitShift); WriteTiles tests each tile of the block, on WorkCount x WorkCount
// sub-tiles of it, against the light's sphere.
//
// This file declares sixteen storage blocks, the most one compute stage may bind here: all of
// them count for every kernel, used or not.

#define FW_USE_VIEW_PROJECTION
#define FW_USE_PROJECTION
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_NEAR_FAR
#define FW_USE_MAX_LIGHT_COUNT_PER_TILE
#define FW_USE_TILE_COUNT
#include "BuiltIns.glsl"
#include "Library/LightTiles.glsl"

uniform sampler2D DepthBuffer;
uniform uint LightCount;
uniform uvec2 BufferDimensions;
uniform uint LoTileBitShift;
uniform uint LoTileSize;
uniform uint WorkCount;
uniform uint MaxCullingCount;

layout(std430) buffer RWTileBuffer { uint tiles[]; };
layout(std430) writeonly buffer RWLightListBuffer { uint lightList[]; };
layout(std430) readonly buffer LightCullBuffer { vec4 lights[]; }; // view-space centre, radius
layout(std430) readonly buffer DepthBoundsBuffer { vec2 depthBounds[]; };
layout(std430) writeonly buffer RWDepthBoundsBuffer { vec2 rwDepthBounds[]; };
layout(std430) readonly buffer ZBinStarts { uint zBinStarts[]; };
layout(std430) buffer RWZBinStarts { uint rwZBinStarts[]; };
layout(std430) readonly buffer ZBinEnds { uint zBinEnds[]; };
layout(std430) buffer RWZBinEnds { uint rwZBinEnds[]; };
layout(std430) writeonly buffer RWZBinBuffer { uint zBins[]; };
layout(std430) readonly buffer CullingBuffer { uint culling[]; };
layout(std430) writeonly buffer RWCullingBuffer { uint rwCulling[]; };
layout(std430) readonly buffer CullingCountBuffer { uint cullingCount; };
layout(std430) buffer RWCullingCountBuffer { uint rwCullingCount; };
layout(std430) writeonly buffer IndirectArgsBuffer { uint indirectArgs[]; };
layout(std430) writeonly buffer RWShadowMatrixBuffer { mat4 shadowMatrices[]; };

// Indirect dispatches take at most this many groups along one axis.
#define MAX_GROUPS_PER_AXIS 65535u
#define FLOAT_MAX_BITS 0x7F7FFFFFu

// Distance in front of the camera of a depth-buffer value (perspective or orthographic).
float ViewDistance(float depth)
{
    vec4 view = ProjectionInverse * vec4(0.0, 0.0, depth * 2.0 - 1.0, 1.0);
    return -view.z / view.w;
}

// Range of view distances a light reaches: a radius of 0 (directional lights) reaches everything.
vec2 LightDistanceRange(vec4 light)
{
    return light.w > 0.0 ? vec2(-light.z - light.w, -light.z + light.w) : NearFar;
}

// ---------------------------------------------------------------------------------------------
// Tiles

_kernel void ClearTiles()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < uint(tiles.length()))
        tiles[i] = 0u;
}

// ---------------------------------------------------------------------------------------------
// Z-bins: for each slice of view distance, the first and last light index reaching into it

_kernel void ClearZBins()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < uint(rwZBinStarts.length()))
        rwZBinStarts[i] = 0xFFFFFFFFu;
    if (i < uint(rwZBinEnds.length()))
        rwZBinEnds[i] = 0u;
}

_kernel void EncodeZBins()
{
    uint i = gl_GlobalInvocationID.x;
    uint binCount = min(uint(rwZBinStarts.length()), uint(rwZBinEnds.length()));
    if (i >= LightCount || i >= uint(lights.length()) || binCount == 0u)
        return;
    vec2 range = LightDistanceRange(lights[i]);
    if (range.y < NearFar.x || range.x > NearFar.y)
        return;
    uint last = min(LightZBin(range.y, NearFar), binCount - 1u);
    for (uint bin = LightZBin(range.x, NearFar); bin <= last; ++bin)
    {
        atomicMin(rwZBinStarts[bin], i);
        atomicMax(rwZBinEnds[bin], i);
    }
}

_kernel void WriteZBins()
{
    uint bin = gl_GlobalInvocationID.x;
    if (bin >= uint(zBins.length()))
        return;
    uint first = bin < uint(zBinStarts.length()) ? zBinStarts[bin] : 0xFFFFFFFFu;
    uint last = bin < uint(zBinEnds.length()) ? zBinEnds[bin] : 0u;
    zBins[bin] = first <= last ? PackLightZBin(first, last) : LIGHT_Z_BIN_EMPTY;
}

// ---------------------------------------------------------------------------------------------
// Depth bounds: nearest and farthest geometry of each tile, one group per tile and one
// invocation per 2 x 2 pixels of it (a gather and two atomics for four pixels); a tile without
// geometry gets an empty range (nearest > farthest)

shared uint s_nearest;
shared uint s_farthest;

_kernel void ComputeDepthBounds()
{
    if (gl_LocalInvocationIndex == 0u)
    {
        s_nearest = FLOAT_MAX_BITS;
        s_farthest = 0u;
    }
    barrier();
    uvec2 pixel = gl_GlobalInvocationID.xy * 2u;
    if (all(lessThan(pixel, BufferDimensions)))
    {
        // Taken at the corner the four texels share. Past the image's last row or column the
        // edge-clamping sampler repeats a texel of the same quad, which changes no bound.
        vec4 depths = textureGather(DepthBuffer, vec2(pixel + 1u) / vec2(textureSize(DepthBuffer, 0)));
        uint nearest = FLOAT_MAX_BITS, farthest = 0u;
        for (int i = 0; i < 4; ++i)
            if (depths[i] < 1.0)
            {
                // Non-negative floats order like their bits.
                uint distance = floatBitsToUint(max(ViewDistance(depths[i]), 0.0));
                nearest = min(nearest, distance);
                farthest = max(farthest, distance);
            }
        if (nearest <= farthest)
        {
            atomicMin(s_nearest, nearest);
            atomicMax(s_farthest, farthest);
        }
    }
    barrier();
    uint tile = gl_WorkGroupID.y * TileCount.x + gl_WorkGroupID.x;
    if (gl_LocalInvocationIndex == 0u && gl_WorkGroupID.x < TileCount.x && tile < uint(rwDepthBounds.length()))
        rwDepthBounds[tile] = vec2(uintBitsToFloat(s_nearest), uintBitsToFloat(s_farthest));
}

// ---------------------------------------------------------------------------------------------
// Work list: one item per light and block of tiles its sphere may cover on screen

uint PackWork(uint light, uvec2 block) { return (light & 0xFFFFu) | ((block.x & 0xFFu) << 16u) | ((block.y & 0xFFu) << 24u); }

// The pixels a light may touch: the projection of its sphere's bounding box, or the whole
// image for lights without range and spheres that cross the near plane. False when it is
// wholly outside the view.
bool LightPixelRect(vec4 light, out uvec4 rect)
{
    uvec2 last = max(BufferDimensions, uvec2(1u)) - 1u;
    rect = uvec4(0u, 0u, last);
    float radius = light.w;
    if (radius <= 0.0)
        return true;
    if (light.z - radius > -NearFar.x || light.z + radius < -NearFar.y)
        return false;
    if (light.z + radius > -NearFar.x)
        return true;
    vec2 low = vec2(1e30);
    vec2 high = vec2(-1e30);
    for (uint corner = 0u; corner < 8u; ++corner)
    {
        vec3 offset = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
        vec4 clip = Projection * vec4(light.xyz + offset * radius, 1.0);
        vec2 ndc = clip.xy / clip.w;
        low = min(low, ndc);
        high = max(high, ndc);
    }
    if (any(greaterThan(low, vec2(1.0))) || any(lessThan(high, vec2(-1.0))))
        return false;
    vec2 size = vec2(BufferDimensions);
    vec2 first = floor((clamp(low, -1.0, 1.0) * 0.5 + 0.5) * size);
    vec2 end = ceil((clamp(high, -1.0, 1.0) * 0.5 + 0.5) * size) - 1.0;
    rect = uvec4(uvec2(clamp(first, vec2(0.0), vec2(last))), uvec2(clamp(end, vec2(0.0), vec2(last))));
    return true;
}

_kernel void WriteCullingWork()
{
    uint i = gl_GlobalInvocationID.x;
    uvec4 rect;
    if (i >= LightCount || i >= uint(lights.length()) || !LightPixelRect(lights[i], rect))
        return;
    uint blockSize = max(LoTileSize, 1u);
    uvec2 first = rect.xy / blockSize;
    uvec2 last = rect.zw / blockSize;
    for (uint y = first.y; y <= last.y; ++y)
        for (uint x = first.x; x <= last.x; ++x)
        {
            uint slot = atomicAdd(rwCullingCount, 1u);
            if (slot < MaxCullingCount && slot < uint(rwCulling.length()))
                rwCulling[slot] = PackWork(i, uvec2(x, y));
        }
}

// The number of items the list holds: appends past its end were dropped.
uint CullingWorkCount() { return min(min(cullingCount, MaxCullingCount), uint(culling.length())); }

// The indirect arguments of WriteTiles, one group per item. Runs with only the read names of the
// work list and its count bound.
_kernel void UpdateCullingWork()
{
    uint count = CullingWorkCount();
    if (indirectArgs.length() < 3)
        return;
    indirectArgs[0] = min(count, MAX_GROUPS_PER_AXIS);
    indirectArgs[1] = (count + MAX_GROUPS_PER_AXIS - 1u) / MAX_GROUPS_PER_AXIS;
    indirectArgs[2] = 1u;
}

// The four sides of the view frustum of a pixel rectangle, each a view-space plane (normal,
// offset) positive inside: a projection row minus the side's NDC coordinate times the w row, which
// holds for perspective, orthographic and jittered projections alike.
struct PixelRectPlanes
{
    vec4 sides[4];
};

PixelRectPlanes GetPixelRectPlanes(vec2 low, vec2 high)
{
    vec4 rowX = vec4(Projection[0][0], Projection[1][0], Projection[2][0], Projection[3][0]);
    vec4 rowY = vec4(Projection[0][1], Projection[1][1], Projection[2][1], Projection[3][1]);
    vec4 rowW = vec4(Projection[0][3], Projection[1][3], Projection[2][3], Projection[3][3]);
    vec2 ndcLow = low / vec2(BufferDimensions) * 2.0 - 1.0;
    vec2 ndcHigh = high / vec2(BufferDimensions) * 2.0 - 1.0;
    PixelRectPlanes planes;
    planes.sides[0] = rowX - ndcLow.x * rowW;
    planes.sides[1] = ndcHigh.x * rowW - rowX;
    planes.sides[2] = rowY - ndcLow.y * rowW;
    planes.sides[3] = ndcHigh.y * rowW - rowY;
    return planes;
}

// Whether the sphere reaches the frustum of the pixel rectangle (its four sides; the depth range
// is tested apart). Conservative: a sphere near an edge of the frustum may pass while missing it.
bool SphereTouchesPixelRect(vec4 sphere, vec2 low, vec2 high)
{
    PixelRectPlanes planes = GetPixelRectPlanes(low, high);
    for (uint side = 0u; side < 4u; ++side)
    {
        vec4 plane = planes.sides[side];
        if (dot(plane.xyz, sphere.xyz) + plane.w < -sphere.w * length(plane.xyz))
            return false;
    }
    return true;
}

bool LightTouchesTile(vec4 light, uvec2 tile, uint tileIndex)
{
    if (light.w <= 0.0)
        return true;
    vec2 bounds = NearFar;
#ifdef HAS_DEPTH_BOUNDS
    if (tileIndex < uint(depthBounds.length()))
        bounds = depthBounds[tileIndex];
#endif
    vec2 range = LightDistanceRange(light);
    if (range.y < bounds.x || range.x > bounds.y)
        return false;
    vec2 origin = vec2(tile * LIGHT_TILE_SIZE);
    // A sphere wholly in front of the eye that misses the tile misses each of its sub-tiles, whose
    // sides lie within the tile's; one test then saves the sub-tiles'.
    if (light.z + light.w < 0.0 && !SphereTouchesPixelRect(light, origin, origin + float(LIGHT_TILE_SIZE)))
        return false;
    uint split = clamp(WorkCount, 1u, 4u);
    float step = float(LIGHT_TILE_SIZE) / float(split);
    for (uint y = 0u; y < split; ++y)
        for (uint x = 0u; x < split; ++x)
        {
            vec2 low = origin + vec2(x, y) * step;
            if (SphereTouchesPixelRect(light, low, low + step))
                return true;
        }
    return false;
}

_kernel void WriteTiles()
{
    uint item = gl_WorkGroupID.y * MAX_GROUPS_PER_AXIS + gl_WorkGroupID.x;
    if (item >= CullingWorkCount())
        return;
    uint work = culling[item];
    uint lightIndex = work & 0xFFFFu;
    if (lightIndex >= uint(lights.length()))
        return;
    vec4 light = lights[lightIndex];
    uint side = 1u << min(LoTileBitShift, 8u);
    uvec2 block = uvec2((work >> 16u) & 0xFFu, work >> 24u);
    for (uint t = gl_LocalInvocationIndex; t < side * side; t += gl_WorkGroupSize.x)
    {
        uvec2 tile = block * side + uvec2(t % side, t / side);
        if (any(greaterThanEqual(tile, TileCount)))
            continue;
        uint tileIndex = tile.y * TileCount.x + tile.x;
        if (tileIndex >= uint(tiles.length()) || !LightTouchesTile(light, tile, tileIndex))
            continue;
        uint slot = atomicAdd(tiles[tileIndex], 1u);
        uint listIndex = tileIndex * MaxLightCountPerTile + slot;
        if (slot < MaxLightCountPerTile && listIndex < uint(lightList.length()))
            lightList[listIndex] = lightIndex;
    }
}

// A tile whose list overflowed kept the lights whose appends came first, which differ from frame
// to frame: it lists the nearest lights it holds instead, the same ones every frame, found again
// in front-to-back order by the tests WriteTiles made. Other tiles are left as they are.
_kernel void CleanTiles()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(tiles.length()) || tiles[i] <= MaxLightCountPerTile)
        return;
    uvec2 tile = uvec2(i % max(TileCount.x, 1u), i / max(TileCount.x, 1u));
    uvec2 block = tile >> min(LoTileBitShift, 8u);
    uint blockSize = max(LoTileSize, 1u);
    uint lightCount = min(LightCount, uint(lights.length()));
    uint kept = 0u;
    for (uint a = 0u; a < lightCount && kept < MaxLightCountPerTile; ++a)
    {
        uvec4 rect;
        vec4 light = lights[a];
        if (!LightPixelRect(light, rect) || any(lessThan(block, rect.xy / blockSize)) ||
            any(greaterThan(block, rect.zw / blockSize)) || !LightTouchesTile(light, tile, i))
            continue;
        uint listIndex = i * MaxLightCountPerTile + kept;
        if (listIndex < uint(lightList.length()))
            lightList[listIndex] = a;
        ++kept;
    }
    tiles[i] = kept;
}

// ---------------------------------------------------------------------------------------------
// Shadow maps

// The faces' records (C++: ShadowMatrixSource in ShadowMaps.cpp), 20 words each: a
// view-projection's columns, then its element of RWShadowMatrixBuffer (as a float: the texel
// view reads floats, and a denormal might be flushed). Read through the constant
// ring's texel view from word ShadowMatrixSourceStart on: the program has no storage block left.
uniform samplerBuffer ShadowMatrixSourceBuffer;
uniform uint ShadowMatrixSourceStart;
uniform uint ShadowMatrixCount;

// The frame's faces' view-projections, each into its element, all in one dispatch after the
// faces are drawn: a dispatch between two faces' draws cost its own time and made the driver
// wait for the face before.
_kernel void WriteShadowMatrix()
{
    uint i = gl_GlobalInvocationID.x;
    int word = int(ShadowMatrixSourceStart + i * 20u);
    if (i >= ShadowMatrixCount || word + 20 > textureSize(ShadowMatrixSourceBuffer))
        return;
    uint target = uint(texelFetch(ShadowMatrixSourceBuffer, word + 16).r);
    if (target >= uint(shadowMatrices.length()))
        return;
    mat4 matrix;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            matrix[column][row] = texelFetch(ShadowMatrixSourceBuffer, word + column * 4 + row).r;
    shadowMatrices[target] = matrix;
}

// Photon mapping's indirect diffuse light denoised over 16 x 16 tiles, in four kernels.
//
// ReprojectGI      per pixel: the input accumulated onto last frame's result where the
//                  disocclusion mask keeps it (Library/DenoisingFilters.glsl) into RWColorBuffer
//                  (A), its age in alpha; into RWBlurMaskBuffer (C) the noise left after that
//                  accumulation, relative to the brightness. Which neighbours lie on the pixel's
//                  surface, and whether anything is drawn there, come with the mask (written with
//                  DISOCCLUSION_SURFACE_BITS), whose pass read the same depths. The first
//                  invocation starts the two dispatch commands at no groups and the tile counter
//                  at 0.
// InitGIDenoiser   one group per tile: the blur radius per pixel (D) from its noise, and the
//                  tile listed once, for the blur when any of its pixels is blurred,
//                  else for the copy. The last group to finish completes both commands (one
//                  group per listed tile) and leaves the blur list's length in the counter.
// BlurGITile       per listed blur tile: one line of the separable edge-stopping blur along
//                  BlurDirection over each pixel's radius. Runs twice, across (A into B) and down
//                  (B into the output); the second pass also writes the history, with its age, for
//                  the next frame. The first pass also copies A into B over the rows above and
//                  below the tile that the second pass's taps reach, where D leaves a pixel
//                  unblurred: there B is A whichever tile the pixel lies in, so a blur tile
//                  beside writes the same bytes.
// CopyGITile       per listed copy tile, once, with the first blur: A copied into the output and
//                  into the history. A tile is copied in both passes, so the second pass's copy of
//                  B would be the same. Only the second blur reads B, and only where the blur
//                  tiles copied it: a copy tile costs two stores a pixel, not three.
//
// Point reads of the colour images, the normals and the blur radii are image loads: a fraction of
// a sampler read's cost on the software rasteriser.

#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_PROJECTION_INVERSE
#define FW_USE_VIEW_INVERSE
#define FW_USE_PREVIOUS_VIEW
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"

layout(rgba16f) uniform readonly image2D ColorBuffer;
layout(rgba16f) uniform image2D RWColorBuffer;
layout(rgba16f) uniform writeonly image2D RWOutputBuffer; // the copy's third target
uniform sampler2D HistoryBuffer; // declared for the shared filters; this program reads HistoryImage
layout(rgba16f) uniform readonly image2D HistoryImage;
layout(rgba16f) uniform writeonly image2D RWHistoryBuffer;
layout(r16f) uniform readonly image2D BlurMaskBuffer;
layout(r16f) uniform writeonly image2D RWBlurMaskBuffer;
layout(std430) buffer BlurTileBuffer { uint blurTiles[]; };
layout(std430) buffer CopyTileBuffer { uint copyTiles[]; };
layout(std430) buffer BlurSampleCountBuffer { uint tileCounter[]; };
layout(std430) buffer DispatchCommandBuffer { uint dispatchCommand[]; };
uniform sampler2D VelocityBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(r8) uniform readonly image2D DisocclusionMask;
uniform vec4 BufferDimensions; // width, height, 1 / width, 1 / height
uniform ivec2 BlurDirection;

#define DENOISE_COLOR_IMAGE
#include "Library/Denoising.glsl"
#include "Library/DenoisingFilters.glsl"

const uint kTileSize = 16u;
const uint kMaxGroupsPerSide = 65535u;
const float kNormalAgreement = 0.9;
// The disocclusion mask's bits (DisocclusionMask.comp, DISOCCLUSION_SURFACE_BITS).
const uint kDisoccluded = 0x80u, kNothingDrawn = 0x10u, kOnSurfaceBits = 0xFu;
// Relative noise below which a pixel is left as it is, and from which it gets the full blur.
const float kNoiseFloor = 0.02;
const float kNoiseFull = 0.1;

ivec2 ImageSize() { return ivec2(BufferDimensions.xy); }

uvec2 TileGrid() { return (uvec2(ImageSize()) + kTileSize - 1u) / kTileSize; }

vec3 SurfaceAt(ivec2 pixel) { return DecodeNormal(imageLoad(NormalBuffer, pixel)); }

float SurfaceWeight(vec3 surface, vec3 tap) { return NormalWeight(surface, tap); }

bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous)
{
    return dot(surface, DecodeNormal(imageLoad(PreviousNormalBuffer, previous))) > kNormalAgreement;
}

// ---------------------------------------------------------------------------------------------
// ReprojectGI

// Last frame's result where the pixel's surface was, where the disocclusion mask keeps it: the
// texel the velocity takes the pixel back to (the history is sampled nearest), when it shows the
// surface by its normal too and holds a history.
bool ReprojectKept(ivec2 pixel, ivec2 size, uint maskBits, out vec4 history)
{
    history = vec4(0.0);
    if ((maskBits & kDisoccluded) != 0u)
        return false;
    ivec2 previous = ivec2(floor((PixelUV(pixel, size) - texelFetch(VelocityBuffer, pixel, 0).xy) * vec2(size)));
    if (!IsInside(previous, size))
        return false;
    previous = clamp(previous, ivec2(0), size - 1);
    history = imageLoad(HistoryImage, previous);
    return HistoryMatches(pixel, SurfaceAt(pixel), previous) && history.a > 0.0 && !any(isnan(history)) &&
           !any(isinf(history));
}

_kernel void ReprojectGI()
{
    if (gl_GlobalInvocationID.xy == uvec2(0u))
    {
        // The classification counts into the commands' x and completes them.
        if (dispatchCommand.length() >= 6)
            for (int i = 0; i < 6; ++i)
                dispatchCommand[i] = i % 3 == 0 ? 0u : 1u;
        if (tileCounter.length() >= 1)
            tileCounter[0] = 0u;
    }
    ivec2 size = ImageSize();
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    vec3 current = FiniteOrZero(LoadColor(pixel).rgb);
    uint maskBits = uint(round(imageLoad(DisocclusionMask, pixel).r * 255.0));
    if ((maskBits & kNothingDrawn) != 0u)
    {
        imageStore(RWColorBuffer, pixel, vec4(current, 0.0));
        imageStore(RWBlurMaskBuffer, pixel, vec4(0.0));
        return;
    }
    vec3 mean, deviation;
    NeighbourhoodStats(pixel, size, current, maskBits & kOnSurfaceBits, mean, deviation);
    vec4 history;
    bool found = ReprojectKept(pixel, size, maskBits, history);
    vec4 result = AccumulateHistory(current, mean, deviation, found, history, kMaxHistoryAge);
    imageStore(RWColorBuffer, pixel, result);

    // The input's spread about the pixel, relative to its brightness, falls with the square root
    // of the frames accumulated.
    float noise = Luminance(deviation) / max(Luminance(mean), kDenoiseDarkLuminance) * inversesqrt(result.a);
    imageStore(RWBlurMaskBuffer, pixel, vec4(min(noise, 1000.0)));
}

// ---------------------------------------------------------------------------------------------
// InitGIDenoiser

shared uint s_blurTile;

void WriteCommand(uint first, uint groups)
{
    uint x = min(groups, kMaxGroupsPerSide);
    dispatchCommand[first] = x;
    dispatchCommand[first + 1u] = x != 0u ? (groups + x - 1u) / x : 1u;
    dispatchCommand[first + 2u] = 1u;
}

_kernel void InitGIDenoiser()
{
    ivec2 size = ImageSize();
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (gl_LocalInvocationIndex == 0u)
        s_blurTile = 0u;
    barrier();
    if (IsInside(pixel, size))
    {
        float radius = float(kMaxBlurReach) * smoothstep(kNoiseFloor, kNoiseFull, imageLoad(BlurMaskBuffer, pixel).r);
        radius = radius >= 0.5 ? radius : 0.0;
        imageStore(RWBlurMaskBuffer, pixel, vec4(radius));
        if (radius > 0.0)
            atomicOr(s_blurTile, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex != 0u || dispatchCommand.length() < 6 || tileCounter.length() < 1)
        return;
    uint tile = gl_WorkGroupID.x | (gl_WorkGroupID.y << 16);
#ifdef GI_TILES_FIT_ONE_ROW
    // Every list fits one row of groups: the commands' x counts the listed tiles, their y and z
    // stay as ReprojectGI started them, and the counter counts the blur tiles as they are listed,
    // so no group completes anything. Each group runs this tail (masked), so fewer memory
    // operations here are cheaper for all.
    uint slot = atomicAdd(dispatchCommand[s_blurTile != 0u ? 0 : 3], 1u);
    if (s_blurTile != 0u)
    {
        atomicAdd(tileCounter[0], 1u);
        if (slot < uint(blurTiles.length()))
            blurTiles[slot] = tile;
    }
    else if (slot < uint(copyTiles.length()))
        copyTiles[slot] = tile;
#else
    if (s_blurTile != 0u)
    {
        uint slot = atomicAdd(dispatchCommand[0], 1u);
        if (slot < uint(blurTiles.length()))
            blurTiles[slot] = tile;
    }
    else
    {
        uint slot = atomicAdd(dispatchCommand[3], 1u);
        if (slot < uint(copyTiles.length()))
            copyTiles[slot] = tile;
    }
    memoryBarrierBuffer();
    // The last group to get here sees every tile listed.
    if (atomicAdd(tileCounter[0], 1u) != gl_NumWorkGroups.x * gl_NumWorkGroups.y - 1u)
        return;
    uint blurCount = min(atomicAdd(dispatchCommand[0], 0u), uint(blurTiles.length()));
    uint copyCount = min(atomicAdd(dispatchCommand[3], 0u), uint(copyTiles.length()));
    WriteCommand(0u, blurCount);
    WriteCommand(3u, copyCount);
    tileCounter[0] = blurCount;
#endif
}

// ---------------------------------------------------------------------------------------------
// BlurGITile and CopyGITile

// The first pixel of the group's listed tile, or -1 past the list or off the grid (the same for
// the whole group).
ivec2 ListedTile(bool blurList)
{
    uint index = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uvec2 grid = TileGrid();
    uint total = grid.x * grid.y;
    uint blurCount = tileCounter.length() >= 1 ? min(tileCounter[0], total) : 0u;
    uint count = blurList ? min(blurCount, uint(blurTiles.length())) : min(total - blurCount, uint(copyTiles.length()));
    if (index >= count)
        return ivec2(-1);
    uint word = blurList ? blurTiles[index] : copyTiles[index];
    uvec2 tile = uvec2(word & 0xFFFFu, word >> 16);
    if (any(greaterThanEqual(tile, grid)))
        return ivec2(-1);
    return ivec2(tile * kTileSize);
}

// The second pass writes the output, and the history with its age.
void WriteResult(ivec2 pixel, vec3 result, float age)
{
    bool lastPass = BlurDirection.y != 0;
    imageStore(RWColorBuffer, pixel, vec4(result, lastPass ? 1.0 : age));
    if (lastPass)
        imageStore(RWHistoryBuffer, pixel, vec4(result, age));
}

// In the first pass, one pixel each of the kMaxBlurReach rows above the tile (the group's first
// kMaxBlurReach rows) and of the rows below it (the others: as many while the reach is at most
// half a tile) copied from A into B where D leaves it unblurred. Before the group's own pixels: an
// invocation off the image may have its row above on it.
void CopyBesideTile(ivec2 origin, ivec2 size)
{
    ivec2 local = ivec2(gl_LocalInvocationID.xy);
    int row = local.y < kMaxBlurReach ? local.y - kMaxBlurReach : int(kTileSize) + local.y - kMaxBlurReach;
    ivec2 pixel = origin + ivec2(local.x, row);
    if (BlurDirection.y != 0 || !IsInside(pixel, size) || imageLoad(BlurMaskBuffer, pixel).r >= 0.5)
        return;
    vec4 value = LoadColor(pixel);
    imageStore(RWColorBuffer, pixel, vec4(FiniteOrZero(value.rgb), value.a));
}

_kernel void BlurGITile()
{
    ivec2 origin = ListedTile(true);
    if (origin.x < 0)
        return;
    ivec2 size = ImageSize();
    CopyBesideTile(origin, size);
    ivec2 pixel = origin + ivec2(gl_LocalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    vec4 centre = LoadColor(pixel);
    centre.rgb = FiniteOrZero(centre.rgb);
    float radius = imageLoad(BlurMaskBuffer, pixel).r;
    float inverseDepth = InverseViewDepth(pixel);
    vec3 result = centre.rgb;
    if (radius >= 0.5 && inverseDepth > 0.0)
        result = BlurLine(pixel, size, centre, vec4(SurfaceAt(pixel), inverseDepth), radius, BlurDirection);
    WriteResult(pixel, result, centre.a);
}

_kernel void CopyGITile()
{
    ivec2 origin = ListedTile(false);
    ivec2 pixel = origin + ivec2(gl_LocalInvocationID.xy);
    if (origin.x < 0 || !IsInside(pixel, ImageSize()))
        return;
    vec4 centre = LoadColor(pixel);
    vec3 result = FiniteOrZero(centre.rgb);
    imageStore(RWOutputBuffer, pixel, vec4(result, 1.0));
    imageStore(RWHistoryBuffer, pixel, vec4(result, centre.a));
}

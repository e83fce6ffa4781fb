// The "RaytracedShadows" program: a light's visibility from one shadow ray per spawn tile
// (SpawnTileSize pixels), traced through the acceleration structure between SpawnShadowRays and
// ResolveShadowRays, then filtered to every pixel by TestShadows into the light's channel of the
// screen shadow buffer (1 lit, 0 shadowed).
//
// SpawnShadowRays (one thread per ray of the rayW x rayH grid): the ray's pixel is one pixel of
// its tile, a different one each frame. A surface there within the light's reach that faces the
// light sends a ray towards it (within a cone of half-angle atan(ShadowSoftness) around the
// light's direction, for soft shadows), appended to RayBuffer through RayCountBuffer; one that
// faces away is in its own shadow. ShadowIndexBuffer keeps each ray's slot, kFacingAway, or
// kNoRay for none (sky, out of reach, or no room left: lit).
// ResolveShadowRays (one thread per ray): each ray's any-hit result into one bit of
// ShadowMaskBuffer (8 x 4 rays per texel, bit x + 8 y), set when occluded or facing away.
// TestShadows (one thread per pixel): the bits of the 2 x 2 rays around the pixel, weighted by
// their position and by how well their pixel's depth and normal match the pixel's own.

#define FW_USE_FRAME
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#include "Library/Light.glsl"
#include "Library/Ray.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
layout(rgba8) uniform image2DArray RWShadowBuffer;
layout(r32ui) uniform uimage2D ShadowMaskBuffer;
layout(r32ui) uniform uimage2D ShadowIndexBuffer;
layout(std430) writeonly buffer RayBuffer { Ray rays[]; };
layout(std430) readonly buffer RayHitBuffer { uint rayHits[]; };
layout(std430) buffer RayCountBuffer { uint rayCount; };
layout(std430) readonly buffer LightDataBuffer { GpuLight lightData[]; };
uniform uvec2 BufferDimensions;
uniform float ShadowSoftness;
uniform uvec2 SpawnTileSize;

const uint kNoRay = 0xFFFFFFFFu;
const uint kFacingAway = 0xFFFFFFFEu; // no ray: the surface shadows itself
const float kDirectionalReach = 1e6;

uint HashUint(uint x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

uvec2 GetTileSize() { return max(SpawnTileSize, uvec2(1u)); }

uvec2 GetRayGridSize()
{
    uvec2 tile = GetTileSize();
    return (BufferDimensions + tile - 1u) / tile;
}

// The pixel that ray `ray` samples this frame: its tile's pixels in turn, each ray starting at
// its own place, so the tiles do not step in lockstep.
uvec2 GetRayPixel(uvec2 ray)
{
    uvec2 tile = GetTileSize();
    uint count = tile.x * tile.y;
    uint k = (Frame + HashUint(ray.x * 0x9E3779B9u ^ ray.y)) % count;
    uvec2 pixel = ray * tile + uvec2(k % tile.x, k / tile.x);
    return min(pixel, BufferDimensions - 1u);
}

vec3 GetWorldPosition(uvec2 pixel, float depth)
{
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(BufferDimensions) * 2.0 - 1.0;
    vec4 world = ViewProjectionInverse * vec4(ndc, depth * 2.0 - 1.0, 1.0);
    return world.xyz / world.w;
}

float GetViewDistance(uvec2 pixel, float depth)
{
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(BufferDimensions) * 2.0 - 1.0;
    vec4 view = ProjectionInverse * vec4(ndc, depth * 2.0 - 1.0, 1.0);
    return length(view.xyz / view.w);
}

_kernel void SpawnShadowRays()
{
    uvec2 ray = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(ray, GetRayGridSize())) || any(greaterThanEqual(ray, uvec2(imageSize(ShadowIndexBuffer)))))
        return;
    uint slot = kNoRay;
    uvec2 pixel = GetRayPixel(ray);
    float depth = texelFetch(DepthBuffer, ivec2(pixel), 0).r;
    if (depth < 1.0 && lightData.length() > 0)
    {
        GpuLight light = lightData[0];
        vec3 position = GetWorldPosition(pixel, depth);
        vec3 normal = DecodeNormal(texelFetch(NormalBuffer, ivec2(pixel), 0));
        vec3 direction;
        float reach;
        bool lit = true;
        if (light.type == LIGHT_TYPE_DIRECTIONAL)
        {
            direction = -light.direction;
            reach = kDirectionalReach;
        }
        else
        {
            vec3 toLight = light.position - position;
            reach = length(toLight);
            direction = toLight / max(reach, 1e-20);
            lit = reach > 0.0 && reach < light.radius;
            if (light.type == LIGHT_TYPE_SPOT)
                lit = lit && dot(-direction, light.direction) > light.spotCosOuter;
        }
        if (lit && ShadowSoftness > 0.0)
        {
            // A direction within the cone: a point of the unit disk across it.
            uint seed = HashUint(pixel.x + pixel.y * BufferDimensions.x + Frame * 0x632BE5ABu);
            float u = float(seed & 0xFFFFu) / 65536.0, v = float(seed >> 16) / 65536.0;
            vec3 side = normalize(abs(direction.y) < 0.99 ? cross(direction, vec3(0.0, 1.0, 0.0))
                                                          : cross(direction, vec3(1.0, 0.0, 0.0)));
            vec3 up = cross(direction, side);
            float angle = 6.2831853 * v, radius = sqrt(u) * ShadowSoftness;
            direction = normalize(direction + radius * (cos(angle) * side + sin(angle) * up));
        }
        if (lit && dot(normal, direction) <= 0.0)
            slot = kFacingAway;
        else if (lit)
        {
            // Off the surface along its normal by a share of the view distance, so the ray does
            // not find the triangles it starts on.
            float offset = 2e-3 * GetViewDistance(pixel, depth) + 1e-4;
            float maxDistance = reach - offset * 2.0;
            if (maxDistance > 0.0)
            {
                slot = atomicAdd(rayCount, 1u);
                if (slot < uint(rays.length()))
                    rays[slot] = Ray(position + normal * offset, 0.0, direction, maxDistance);
                else
                    slot = kNoRay;
            }
        }
    }
    imageStore(ShadowIndexBuffer, ivec2(ray), uvec4(slot));
}

shared uint s_maskWords[2];

_kernel void ResolveShadowRays()
{
    uvec2 ray = gl_GlobalInvocationID.xy;
    uvec2 local = gl_LocalInvocationID.xy;
    if (local.x == 0u && (local.y & 3u) == 0u)
        s_maskWords[local.y >> 2u] = 0u;
    barrier();
    bool inside = all(lessThan(ray, GetRayGridSize())) && all(lessThan(ray, uvec2(imageSize(ShadowIndexBuffer))));
    if (inside)
    {
        uint slot = imageLoad(ShadowIndexBuffer, ivec2(ray)).r;
        bool occluded = slot == kFacingAway || (slot < min(rayCount, uint(rayHits.length())) && rayHits[slot] == RAY_OCCLUDED);
        if (occluded)
            atomicOr(s_maskWords[local.y >> 2u], 1u << (local.x + 8u * (local.y & 3u)));
    }
    barrier();
    // Groups are 8 x 8 rays, aligned to the mask's 8 x 4 texels: two texels each.
    ivec2 texel = ivec2(ray.x >> 3u, ray.y >> 2u);
    if (inside && local.x == 0u && (local.y & 3u) == 0u && all(lessThan(texel, imageSize(ShadowMaskBuffer))))
        imageStore(ShadowMaskBuffer, texel, uvec4(s_maskWords[local.y >> 2u]));
}

bool IsRayOccluded(uvec2 ray)
{
    ivec2 texel = ivec2(ray.x >> 3u, ray.y >> 2u);
    if (any(greaterThanEqual(texel, imageSize(ShadowMaskBuffer))))
        return false;
    uint word = imageLoad(ShadowMaskBuffer, texel).r;
    return (word >> ((ray.x & 7u) + 8u * (ray.y & 3u)) & 1u) != 0u;
}

_kernel void TestShadows()
{
    uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(pixel, BufferDimensions)) || lightData.length() == 0)
        return;
    int shadowIndex = lightData[0].shadowIndex;
    ivec3 size = imageSize(RWShadowBuffer);
    if (shadowIndex < 0 || (shadowIndex >> 2) >= size.z || any(greaterThanEqual(ivec2(pixel), size.xy)))
        return;

    float visibility = 1.0;
    float depth = texelFetch(DepthBuffer, ivec2(pixel), 0).r;
    if (depth < 1.0)
    {
        float distance = GetViewDistance(pixel, depth);
        vec3 normal = DecodeNormal(texelFetch(NormalBuffer, ivec2(pixel), 0));
        uvec2 grid = GetRayGridSize();
        vec2 position = (vec2(pixel) + 0.5) / vec2(GetTileSize()) - 0.5;
        ivec2 base = ivec2(floor(position));
        vec2 f = position - vec2(base);
        float sum = 0.0, weight = 0.0;
        float nearestWeight = -1.0, nearest = 1.0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                ivec2 r = base + ivec2(x, y);
                if (any(lessThan(r, ivec2(0))) || any(greaterThanEqual(r, ivec2(grid))))
                    continue;
                uvec2 rayPixel = GetRayPixel(uvec2(r));
                float rayDepth = texelFetch(DepthBuffer, ivec2(rayPixel), 0).r;
                if (rayDepth >= 1.0)
                    continue;
                float value = IsRayOccluded(uvec2(r)) ? 0.0 : 1.0;
                float spatial = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
                float rayDistance = GetViewDistance(rayPixel, rayDepth);
                float geometric = max(1.0 - 20.0 * abs(rayDistance - distance) / max(distance, 1e-4), 0.0) *
                                  pow(max(dot(normal, DecodeNormal(texelFetch(NormalBuffer, ivec2(rayPixel), 0))), 0.0), 8.0);
                sum += spatial * geometric * value;
                weight += spatial * geometric;
                if (spatial > nearestWeight)
                {
                    nearestWeight = spatial;
                    nearest = value;
                }
            }
        visibility = weight > 1e-4 ? sum / weight : nearest;
    }
    vec4 texel = imageLoad(RWShadowBuffer, ivec3(pixel, shadowIndex >> 2));
    texel[shadowIndex & 3] = visibility;
    imageStore(RWShadowBuffer, ivec3(pixel, shadowIndex >> 2), texel);
}

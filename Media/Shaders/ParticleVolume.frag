// The volume's debug view (ParticleVolume::debugVolume): each pixel's view ray walks the volume's
// tiles and shows the first occupied one it meets in a colour of its own, brighter where the
// density along the rest of the ray is higher. Pixels that meet none keep the image.

#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#include "BuiltIns.glsl"
#define PARTICLE_VOLUME_USE_TILE_BUFFER
#define PARTICLE_VOLUME_USE_DENSITY_BUFFER
layout(std430) readonly buffer VolumeTileBuffer { uint volumeTiles[]; };
layout(std430) readonly buffer VolumeDensityBuffer { uint volumeDensities[]; };
#include "Library/ParticleVolume.glsl"
layout(std430) readonly buffer VolumeAABBBuffer { ParticleVolumeBounds volumeBounds; };

uniform float CellSize;
uniform uint TileSize;
uniform uint MaxTileCount;

layout(location = 0) out vec4 FragColor;

#define DEBUG_MAX_TILE_STEPS 256

vec3 TileColor(in uint index)
{
    uint h = index * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return vec3(uvec3(h, h >> 8, h >> 16) & 0xFFu) / 255.0f * 0.7f + 0.3f;
}

_kernel void DebugParticleTiles()
{
    ParticleVolumeBounds bounds = volumeBounds;
    if (bounds.m_totalTileCount == 0u || !(bounds.m_cellSize > 0.0f))
        discard;
    vec2 ndc = gl_FragCoord.xy / max(ViewportWidthHeight, vec2(1.0f)) * 2.0f - 1.0f;
    // The pixel's ray from the near plane through a point further in: the far plane may be at
    // infinity, so the ray is not cut there.
    vec4 nearPoint = ViewProjectionInverse * vec4(ndc, -1.0f, 1.0f);
    vec4 innerPoint = ViewProjectionInverse * vec4(ndc, 0.0f, 1.0f);
    vec3 origin = nearPoint.xyz / nearPoint.w;
    vec3 ray = innerPoint.xyz / innerPoint.w - origin;
    if (!(dot(ray, ray) > 0.0f))
        discard;
    vec3 direction = normalize(ray);
    const float rayLength = 1e30f;
    float tileEdge = bounds.m_cellSize * float(PARTICLE_VOLUME_TILE_SIZE);
    vec3 lower = bounds.m_min, upper = bounds.m_min + vec3(bounds.m_tileCount) * tileEdge;
    vec3 inverse = 1.0f / direction;
    vec3 t0 = (lower - origin) * inverse, t1 = (upper - origin) * inverse;
    float enter = max(max(max(min(t0, t1).x, min(t0, t1).y), min(t0, t1).z), 0.0f);
    float leave = min(min(max(t0, t1).x, max(t0, t1).y), min(max(t0, t1).z, rayLength));
    if (!(leave > enter))
        discard;
    // Half-tile steps: a tile crossed along its diagonal still gets a sample.
    float step = max(0.5f * tileEdge, (leave - enter) / float(DEBUG_MAX_TILE_STEPS));
    for (int i = 0; i < DEBUG_MAX_TILE_STEPS; ++i)
    {
        float t = enter + (float(i) + 0.5f) * step;
        if (t > leave)
            break;
        vec3 p = origin + direction * t;
        uint local;
        uint index = ParticleVolumeTileIndex(bounds, ivec3(floor((p - bounds.m_min) / bounds.m_cellSize)), MaxTileCount, local);
        if (index == PARTICLE_VOLUME_EMPTY_TILE || index >= uint(volumeTiles.length()) ||
            volumeTiles[index] >= PARTICLE_VOLUME_MARKED_TILE)
            continue;
        float depth = ParticleVolumeOpticalDepth(bounds, p, direction, leave - t, MaxTileCount, 24.0f);
        FragColor = vec4(TileColor(index) * (0.35f + 0.65f * (1.0f - exp(-0.25f * depth))), 1.0f);
        return;
    }
    discard;
}

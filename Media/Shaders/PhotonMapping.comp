// The "PhotonMapping" program: photon spawn and deposit per light, then the tiled gather.
//
// SpawnPhotons (one thread per texel of one face of the light's reflective shadow map): a lit
// texel leaves one photon ray in a cosine-distributed direction about its normal. Its power is
// the flux the texel receives (the light's irradiance there times the surface area the texel
// covers, d^2 x its solid angle; PhotonIntensity carries the 1 / faceSize^2 of that angle) times
// the diffuse albedo: the light the surface reflects.
// ResolvePhotons (one thread per possible ray): a live ray's closest hit deposits its power as a
// photon (position, footprint radius PhotonSize, power, the surface normal); with MULTI_BOUNCE
// the hit's diffuse albedo times BounceMultiplier carries the power on in a new cosine direction.
// Appends stop at each buffer's length.
// ClearPhotonTiles, PopulatePhotonTiles, PreparePhotonTiles, WritePhotonTiles: each photon is
// listed and counted in the 8 x 8 tiles its footprint covers on screen (quarter resolution; one
// entry per tile serves the 16 slices), then written into the lists of the slices whose tile
// depth bounds its footprint reaches. The culling count read back is the number of entries
// wanted, so the host grows the list to fit.
// A tile reached by more photons than a pixel may gather keeps a random subset of them: each
// with the same probability, so that at most about TileTarget() are kept (fewer where the depth
// bounds reject some of the screen tile's photons), chosen by a hash of the
// photon's position and the tile (not by the order of the GPU's atomics, which varies from run
// to run), and the gather weighs each kept photon by the inverse of that probability. Keeping
// the first ones to arrive instead would keep the same early photons in every slice, drop the
// rest and darken each tile by its own share: a faint, blocky image. Independent subsets per
// slice make the reinterleaved image's noise fine-grained, which the denoiser removes.
// A tile's count keeps the photons kept in its high 10 bits; the low 22 bits of slice 0's tiles
// count the photons that reach the screen tile (saturating).
// DensityEstimation (one 8 x 8 group per tile of a slice): the pixel's irradiance from the
// photons of its tile within their radius, facing its way (normals within 60 degrees) and near
// its tangent plane, with an Epanechnikov kernel; written divided by pi, as the shading
// multiplies the diffuse image by the albedo.

#define FW_USE_VIEW
#define FW_USE_PROJECTION
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_FOV_Y
#define FW_USE_NEAR_FAR
#define FW_USE_MATERIAL_BUFFER
#include "BuiltIns.glsl"
#include "MaterialRecord.glsl"
#include "Library/Light.glsl"
#include "Library/Ray.glsl"
#include "Library/TriangleStream.glsl"
#include "Library/Vertex.glsl"

struct Photon
{
    vec3 position;
    float radius;
    vec3 power;
    uint normal; // 8 bits per axis, x 0.5 + 0.5
};

uniform sampler2D AlbedoBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D DepthBuffer;
layout(rgba16f) uniform writeonly image2DArray RWColorBuffers;
// The deinterleaved slices, read as images: a fraction of a sampler read's cost.
layout(rgba8) uniform readonly image2DArray NormalBuffers;
layout(r32f) uniform readonly image2DArray DepthBuffers;

// One compute stage may declare 16 storage blocks: the trace kernels (PHOTON_TRACE) and the
// gather kernels each declare their own.
layout(std430) buffer PhotonBuffer { Photon photons[]; };
layout(std430) buffer PhotonCountBuffer { uint photonCount[]; };
#ifdef PHOTON_TRACE
layout(std430) readonly buffer RayBuffer { Ray rays[]; };
layout(std430) writeonly buffer RWRayBuffer { Ray rwRays[]; };
layout(std430) readonly buffer RayHitBuffer { RayHit rayHits[]; };
layout(std430) readonly buffer RayCountBuffer { uint rayCount[]; };
layout(std430) buffer RWRayCountBuffer { uint rwRayCount[]; };
layout(std430) readonly buffer RayThroughputBuffer { vec4 throughputs[]; };
layout(std430) writeonly buffer RWRayThroughputBuffer { vec4 rwThroughputs[]; };
layout(std430) readonly buffer IndexBuffer { uint indices[]; };
layout(std430) readonly buffer ShapeBuffer { ShapeRecord shapes[]; };
layout(std430) readonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430) readonly buffer MeshDataBuffer { MeshDataRecord meshData[]; };
layout(std430) readonly buffer LightDataBuffer { GpuLight lightData[]; };
#else
layout(std430) buffer PhotonTileBuffer { uint tileList[]; };
layout(std430) buffer PhotonTileCountBuffer { uint tileCounts[]; };
layout(std430) buffer PhotonCullingBuffer { uvec2 culling[]; };
layout(std430) buffer PhotonCullingCountBuffer { uint cullingCount[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) readonly buffer DepthBoundsBuffer { vec2 depthBounds[]; };
// The gather's texel views of PhotonBuffer (two RGBA32F texels per photon) and PhotonTileBuffer
// (R32F: one word per entry).
uniform samplerBuffer PhotonTexelBuffer;
uniform samplerBuffer PhotonTileTexelBuffer;
#endif

uniform vec4 BufferDimensions; // spawn: face size, size, 1 / size; resolve: quarter width, height, reciprocals
uniform uvec2 FrameDimensions; // resolve: the geometry buffer's width and height
uniform ivec4 ShadowViewport;  // the face's square in the map
uniform uint MaxPhotonCount;
uniform uint MaxPhotonPerTile;
uniform uint MaxPhotonCullingCount;
uniform uint PhotonTileSize;
uniform float PhotonIntensity;
uniform float BounceMultiplier;
uniform float PhotonSize;
uniform uint GroupSize;

const float kPi = 3.14159265;
const float kMaxRayDistance = 1e6;

uint Hash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7FEB352Du;
    x ^= x >> 15u;
    x *= 0x846CA68Bu;
    x ^= x >> 16u;
    return x;
}

float UnitFloat(uint x) { return float(x >> 8u) * (1.0 / 16777216.0); }

// A cosine-distributed direction about the unit normal n.
vec3 CosineDirection(vec3 n, uint seed)
{
    uint a = Hash(seed), b = Hash(a ^ 0x68E31DA4u);
    float phi = 2.0 * kPi * UnitFloat(a);
    float r = sqrt(UnitFloat(b));
    vec3 tangent = normalize(abs(n.x) > 0.5 ? cross(n, vec3(0.0, 1.0, 0.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
    vec3 bitangent = cross(n, tangent);
    vec3 direction = tangent * (r * cos(phi)) + bitangent * (r * sin(phi)) + n * sqrt(max(0.0, 1.0 - r * r));
    return normalize(direction);
}

uint PackNormal(vec3 n)
{
    uvec3 b = uvec3(clamp(round((n * 0.5 + 0.5) * 255.0), 0.0, 255.0));
    return b.x | (b.y << 8u) | (b.z << 16u);
}

vec3 UnpackNormal(uint p)
{
    return vec3(float(p & 0xFFu), float((p >> 8u) & 0xFFu), float((p >> 16u) & 0xFFu)) / 255.0 * 2.0 - 1.0;
}

float WindowFalloff(GpuLight light, float distanceSquared)
{
    float radiusSquared = light.radius * light.radius;
    if (!(radiusSquared > 0.0))
        return 0.0;
    float t = clamp((1.0 - distanceSquared / radiusSquared) / max(1.0 - light.radiusRatio, 1e-4), 0.0, 1.0);
    return t * t;
}

#ifdef PHOTON_TRACE
// The continued ray and its power, appended within the buffers' lengths.
void AppendRay(vec3 origin, vec3 direction, vec3 power, uint seed)
{
    uint slot = atomicAdd(rwRayCount[0], 1u);
    if (slot >= uint(rwRays.length()) || slot >= uint(rwThroughputs.length()))
        return;
    rwRays[slot] = Ray(origin, 0.0, direction, kMaxRayDistance);
    rwThroughputs[slot] = vec4(power, uintBitsToFloat(seed));
}

_kernel void SpawnPhotons()
{
    uvec2 local = gl_GlobalInvocationID.xy;
    float faceSize = BufferDimensions.x;
    if (any(greaterThanEqual(vec2(local), vec2(faceSize))) || lightData.length() == 0)
        return;
    ivec2 texel = ShadowViewport.xy + ivec2(local);
    if (any(greaterThanEqual(texel, textureSize(DepthBuffer, 0))))
        return;
    float depth = texelFetch(DepthBuffer, texel, 0).r;
    vec4 encodedNormal = texelFetch(NormalBuffer, texel, 0);
    if (!(depth < 1.0) || encodedNormal.a == 0.0)
        return;
    vec2 uv = (vec2(local) + 0.5) * BufferDimensions.zw;
    vec4 world = ViewProjectionInverse * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    vec3 position = world.xyz / world.w;
    vec3 normal = normalize(encodedNormal.xyz * 2.0 - 1.0);

    GpuLight light = lightData[0];
    vec3 toLight = light.position - position;
    float distanceSquared = dot(toLight, toLight);
    if (dot(normal, toLight) <= 0.0)
        return;
    float falloff = WindowFalloff(light, distanceSquared);
    if (light.type == LIGHT_TYPE_SPOT)
        falloff *= smoothstep(light.spotCosOuter, GetSpotCosInner(light), dot(-normalize(toLight), light.direction));
    // Solid angle of the texel: 4 tan^2(fov / 2) / n^2 across the face, times cos^3 off the axis.
    float tanHalf = tan(FovY * 0.5);
    vec2 ndc = uv * 2.0 - 1.0;
    float offAxis = pow(1.0 + dot(ndc, ndc) * tanHalf * tanHalf, -1.5);
    vec3 albedo = texelFetch(AlbedoBuffer, texel, 0).rgb;
    vec3 power = light.color * falloff * distanceSquared * 4.0 * tanHalf * tanHalf * offAxis *
                 (PhotonIntensity * 1e-4) * albedo;
    if (!(max(power.r, max(power.g, power.b)) > 0.0))
        return;
    uint seed = Hash(uint(texel.y) * 65521u + uint(texel.x) + 0x2545F491u);
    float offset = 1e-3 * max(1.0, sqrt(distanceSquared));
    AppendRay(position + normal * offset, CosineDirection(normal, seed), power, seed);
}

// The hit triangle's world normal and material; false when the hit names nothing that exists.
bool GetHitSurface(RayHit hit, out vec3 normal, out uint materialId)
{
    normal = vec3(0.0, 1.0, 0.0);
    materialId = 0xFFFFFFFFu;
    if (hit.shapeIndex >= uint(shapes.length()) || hit.shapeIndex >= uint(meshData.length()))
        return false;
    ShapeRecord shape = shapes[hit.shapeIndex];
    uint first = shape.firstIndex + 3u * hit.triangleIndex;
    if (first < shape.firstIndex || first + 2u >= uint(indices.length()))
        return false;
    uvec3 corner = uvec3(indices[first], indices[first + 1u], indices[first + 2u]) + shape.baseVertex;
    if (any(greaterThanEqual(corner, uvec3(uint(vertices.length())))))
        return false;
    Vertex a = vertices[corner.x];
    Vertex b = vertices[corner.y];
    Vertex c = vertices[corner.z];
    vec2 uv = GetRayHitBarycentrics(hit);
    vec3 local = a.normal.xyz * (1.0 - uv.x - uv.y) + b.normal.xyz * uv.x + c.normal.xyz * uv.y;
    if (dot(local, local) < 1e-12)
        local = cross(b.position.xyz - a.position.xyz, c.position.xyz - a.position.xyz);
    MeshDataRecord record = meshData[hit.shapeIndex];
    mat3 world = mat3(record.world[0].xyz, record.world[1].xyz, record.world[2].xyz);
    vec3 n = transpose(inverse(world)) * local;
    if (!(dot(n, n) > 1e-12))
        return false;
    normal = normalize(n);
    materialId = uint(record.materialId);
    return true;
}

vec3 GetAlbedo(uint materialId)
{
    if (materialId >= GetMaterialCount())
        return vec3(0.7);
    MaterialRecord record = LoadMaterial(materialId);
    return clamp(record.albedo, 0.0, 1.0) * (1.0 - clamp(record.metallicity, 0.0, 1.0));
}

_kernel void ResolvePhotons()
{
    uint i = gl_GlobalInvocationID.x;
    uint count = min(rayCount.length() > 0 ? rayCount[0] : 0u,
                     min(uint(rays.length()), min(uint(rayHits.length()), uint(throughputs.length()))));
    if (i >= count)
        return;
    RayHit hit = rayHits[i];
    if (!IsRayHit(hit))
        return;
    Ray ray = rays[i];
    vec3 normal;
    uint materialId;
    if (!GetHitSurface(hit, normal, materialId))
        return;
    if (dot(normal, ray.direction) > 0.0)
        normal = -normal;
    vec3 position = ray.origin + ray.direction * hit.distance;
    vec4 throughput = throughputs[i];
    uint slot = atomicAdd(photonCount[0], 1u);
    if (slot < uint(photons.length()))
        photons[slot] = Photon(position, PhotonSize, throughput.rgb, PackNormal(normal));
#ifdef MULTI_BOUNCE
    vec3 power = throughput.rgb * GetAlbedo(materialId) * BounceMultiplier;
    if (!(max(power.r, max(power.g, power.b)) > 0.0))
        return;
    uint seed = Hash(floatBitsToUint(throughput.w) ^ 0x9E3779B9u);
    float offset = 1e-3 * max(1.0, hit.distance * length(ray.direction));
    AppendRay(position + normal * offset, CosineDirection(normal, seed), power, seed);
#endif
}

#else
uvec2 TileGrid()
{
    uint size = max(PhotonTileSize, 1u);
    return (uvec2(BufferDimensions.xy) + size - 1u) / size;
}

uint StoredPhotonCount() { return min(photonCount.length() > 0 ? photonCount[0] : 0u, uint(photons.length())); }

uint StoredCullingCount()
{
    return min(cullingCount[0], min(MaxPhotonCullingCount, uint(culling.length())));
}

_kernel void ClearPhotonTiles()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < uint(tileCounts.length()))
        tileCounts[i] = 0u;
    if (i != 0u)
        return;
    cullingCount[0] = 0u;
    dispatchCommand[0] = (StoredPhotonCount() + GroupSize - 1u) / max(GroupSize, 1u);
    dispatchCommand[1] = 1u;
    dispatchCommand[2] = 1u;
}

// The window depth of a point at view distance z in front of the camera.
float WindowDepth(float z)
{
    vec4 clip = Projection * vec4(0.0, 0.0, -z, 1.0);
    return clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 1.0);
}

const uint kWantedBits = 22u;
const uint kWantedMask = (1u << kWantedBits) - 1u;

// The photons a tile keeps on average when more reach it: low enough that the kept count stays
// within what a pixel gathers (at most MaxPhotonPerTile) but for four standard deviations.
float TileTarget()
{
    float cap = float(max(min(MaxPhotonCount, MaxPhotonPerTile), 1u));
    float root = sqrt(cap + 4.0) - 2.0;
    return root * root;
}

float KeepProbability(uint wanted) { return min(1.0, TileTarget() / float(max(wanted, 1u))); }

// The window depths (nearest, farthest) of the photon's footprint.
vec2 PhotonDepthRange(Photon photon)
{
    float z = -(View * vec4(photon.position, 1.0)).z;
    return vec2(WindowDepth(max(z - photon.radius, NearFar.x)), WindowDepth(z + photon.radius));
}

// Whether the footprint reaches within the tile's depth bounds (a tile with nothing drawn has
// the empty bounds, which nothing reaches).
bool ReachesTile(vec2 depthRange, uint tile)
{
    if (tile >= uint(depthBounds.length()) || tile >= uint(tileCounts.length()))
        return false;
    vec2 bounds = depthBounds[tile];
    return bounds.x <= bounds.y && depthRange.y >= bounds.x && depthRange.x <= bounds.y;
}

_kernel void PopulatePhotonTiles()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= StoredPhotonCount())
        return;
    Photon photon = photons[i];
    vec4 viewPosition = View * vec4(photon.position, 1.0);
    float z = -viewPosition.z, r = photon.radius;
    if (z + r <= NearFar.x)
        return;
    vec2 size = BufferDimensions.xy;
    vec2 lo = vec2(0.0), hi = size;
    bool orthographic = Projection[3][3] == 1.0;
    if (orthographic || z - r > NearFar.x)
    {
        vec4 clip = Projection * viewPosition;
        vec2 centre = (clip.xy / clip.w * 0.5 + 0.5) * size;
        vec2 scale = vec2(Projection[0][0], Projection[1][1]) * 0.5 * size;
        // Measured at the footprint's nearest depth, plus a texel for the slices' pixel phases.
        vec2 radius = r * scale / (orthographic ? 1.0 : z - r) + 1.0;
        lo = centre - radius;
        hi = centre + radius;
    }
    if (any(lessThan(hi, vec2(0.0))) || any(greaterThanEqual(lo, size)))
        return;
    uvec2 grid = TileGrid();
    float tileSize = float(max(PhotonTileSize, 1u));
    uvec2 first = uvec2(clamp(floor(lo / tileSize), vec2(0.0), vec2(grid - 1u)));
    uvec2 last = uvec2(clamp(floor(hi / tileSize), vec2(0.0), vec2(grid - 1u)));
    // One atomic reserves the photon's entries: a single counter hit once per entry is the pass's
    // bottleneck on a CPU device.
    uvec2 span = last - first + 1u;
    uint slot = atomicAdd(cullingCount[0], span.x * span.y);
    for (uint y = first.y; y <= last.y; ++y)
        for (uint x = first.x; x <= last.x; ++x, ++slot)
        {
            if (slot < MaxPhotonCullingCount && slot < uint(culling.length()))
                culling[slot] = uvec2(i, y * grid.x + x);
            // Saturates well below the kept count's bits, whatever the threads in flight add.
            uint screenTile = y * grid.x + x;
            if (screenTile < uint(tileCounts.length()) && (tileCounts[screenTile] & kWantedMask) < kWantedMask - 0x10000u)
                atomicAdd(tileCounts[screenTile], 1u);
        }
}

_kernel void PreparePhotonTiles()
{
    dispatchCommand[0] = (StoredCullingCount() + GroupSize - 1u) / max(GroupSize, 1u);
    dispatchCommand[1] = 1u;
    dispatchCommand[2] = 1u;
    if (readback.length() > 0)
        readback[0] = cullingCount[0];
}

// The gap to the next slice that keeps a photon when each keeps it with probability `keep`: a
// geometric draw, so that a crowded tile turns most photons away with one hash, not sixteen.
uint KeptSliceGap(inout uint state, float keep)
{
    if (keep >= 1.0)
        return 0u;
    state = Hash(state);
    float u = 1.0 - UnitFloat(state); // (0, 1]
    return uint(min(floor(log(u) / log(1.0 - keep)), 16.0));
}

_kernel void WritePhotonTiles()
{
    uint e = gl_GlobalInvocationID.x;
    if (e >= StoredCullingCount())
        return;
    uvec2 entry = culling[e];
    if (entry.x >= uint(photons.length()))
        return;
    uvec2 grid = TileGrid();
    uint tilesPerSlice = grid.x * grid.y;
    if (entry.y >= tilesPerSlice)
        return;
    float keep = KeepProbability(tileCounts[entry.y] & kWantedMask);
    Photon photon = photons[entry.x];
    uint state = Hash(floatBitsToUint(photon.position.x) ^ Hash(floatBitsToUint(photon.position.y) ^
                                                                Hash(floatBitsToUint(photon.position.z) ^
                                                                     (entry.y * 0x9E3779B9u))));
    uint slice = KeptSliceGap(state, keep);
    if (slice >= 16u)
        return;
    vec2 depthRange = PhotonDepthRange(photon);
    for (; slice < 16u; slice += 1u + KeptSliceGap(state, keep))
    {
        uint tile = slice * tilesPerSlice + entry.y;
        if (!ReachesTile(depthRange, tile) || (tileCounts[tile] >> kWantedBits) >= MaxPhotonPerTile)
            continue;
        uint slot = atomicAdd(tileCounts[tile], 1u << kWantedBits) >> kWantedBits;
        uint index = tile * MaxPhotonPerTile + slot;
        if (slot < MaxPhotonPerTile && index < uint(tileList.length()))
            tileList[index] = entry.x;
    }
}

_kernel void DensityEstimation()
{
    ivec3 texel = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
    uvec2 grid = uvec2(gl_NumWorkGroups.xy);
    uint screenTile = gl_WorkGroupID.y * grid.x + gl_WorkGroupID.x;
    uint tile = gl_WorkGroupID.z * grid.x * grid.y + screenTile;
    uint count = 0u;
    float weight = 0.0;
    if (tile < uint(tileCounts.length()))
    {
        uint kept = min(tileCounts[tile] >> kWantedBits, min(MaxPhotonPerTile, 512u));
        count = min(kept, MaxPhotonCount);
        // The inverse of the keep probability, and of the share gathered of what was kept.
        weight = float(kept) / (KeepProbability(tileCounts[screenTile] & kWantedMask) * float(max(count, 1u)));
    }
    uint base = tile * MaxPhotonPerTile;
    uint listLength = uint(textureSize(PhotonTileTexelBuffer)), photonLength = uint(textureSize(PhotonTexelBuffer)) / 2u;

    ivec3 size = imageSize(DepthBuffers);
    if (any(greaterThanEqual(texel.xy, size.xy)))
        return;
    vec3 irradiance = vec3(0.0);
    float depth = imageLoad(DepthBuffers, texel).r;
    if (depth < 1.0)
    {
        uint slice = gl_WorkGroupID.z;
        vec2 pixel = vec2(texel.xy * 4 + ivec2(slice & 3u, slice >> 2u)) + 0.5;
        vec2 uv = pixel / vec2(max(FrameDimensions, uvec2(1u)));
        vec4 world = ViewProjectionInverse * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
        vec3 position = world.xyz / world.w;
        vec3 normal = normalize(imageLoad(NormalBuffers, texel).xyz * 2.0 - 1.0);
        // Without branches: the SIMD lanes of a group walk one list together. Each photon is
        // read through the buffers' texel views, which load all lanes at once: a list staged in
        // shared memory was read back lane by lane. A photon off the buffer weighs nothing.
        uint k = 0u;
        if (count > 0u)
            do
            {
                uint index = base + k < listLength ? floatBitsToUint(texelFetch(PhotonTileTexelBuffer, int(base + k)).r)
                                                   : 0xFFFFFFFFu;
                bool stored = index < photonLength;
                vec4 first = texelFetch(PhotonTexelBuffer, int(2u * index)), second = texelFetch(PhotonTexelBuffer, int(2u * index + 1u));
                float radiusSquared = max(first.w * first.w, 1e-12);
                vec3 offset = first.xyz - position;
                float falloff = max(1.0 - dot(offset, offset) * (1.0 / radiusSquared), 0.0);
                vec3 facing = UnpackNormal(floatBitsToUint(second.w));
                bool accepted = stored && dot(facing, normal) >= 0.5 && abs(dot(offset, normal)) <= 0.25 * first.w;
                vec3 power = stored ? second.rgb : vec3(0.0);
                irradiance += power * (2.0 * weight / (kPi * radiusSquared)) * (accepted ? falloff : 0.0);
            } while (++k < count);
    }
    imageStore(RWColorBuffers, texel, vec4(irradiance / kPi, 1.0));
}
#endif

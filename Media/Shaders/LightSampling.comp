// Compute kernels of the "LightSampling" program: the direct light at the surface cache's shadow
// rays (Library/SurfaceCache.glsl), as irradiance over pi, from two lists of lights:
//   raytraced lights: shadowed directional lights, whose visibility is traced. SampleLights
//     appends one ray per point toward one of those that face it, chosen in proportion to what
//     each brings (the one there is, most often), so the compacted list never holds more rays
//     than there are points; after the any-hit trace, ResolveLights adds the chosen light, over
//     the probability of its choice, where its ray is not blocked;
//   raster lights: every other light, shadowed by its shadow map when it has one this frame
//     (PCF of the map's depths around the point). SampleLights sums them all into the ray's
//     radiance, one thread per shadow ray, before it lists the traced rays.
// Each dispatch has one thread per radiance it writes. SampleLights sets each shadow ray's
// radiance first (to the raster lights' sum, 0 without one): nothing else does. The commands
// (DispatchCommandBuffer): per shadow ray, for SampleLights, written with the compacted count's
// reset by GenerateLightsArgs; per compacted ray, written by SampleLights' last group to finish.
// Variant HAS_AREA_LIGHTS: some raster light is an area light
// (without it none is, and the quad's integral is left out).
// Variant VISIT_REACHING_LIGHTS: the list is long enough that SampleLights first marks the raster
// lights that reach each group's points and visits only those.
// Variant HAS_TRACED_LIGHTS: the list has a raytraced light (without one SampleLights only sums
// the raster lights: no ray is listed, and the host runs no trace or ResolveLights after it).
//
// The light model is the surface shading's (Library/Light.glsl): windowed distance falloff, spot
// cones, the form factor of area lights' quads.

#define FW_USE_SHADOW_MATRIX_BUFFER
#define FW_USE_SHADOW_SPLIT_BUFFER
#define FW_USE_SHADOW_ATLAS
#define FW_USE_AREA_LIGHT_BUFFER
#include "BuiltIns.glsl"
#define DISPATCH_COMMANDS
#include "Library/Dispatch.glsl"
#include "Library/LTC.glsl"
#include "Library/Light.glsl"
#include "Library/Ray.glsl"
#include "Library/ShadowMaps.glsl"
#include "Library/SurfaceCache.glsl"

layout(std430) readonly buffer RayNormalBuffer { uint rayNormals[]; };
layout(std430) readonly buffer RasterLightBuffer { GpuLight rasterLights[]; };
layout(std430) readonly buffer RaytracedLightBuffer { GpuLight raytracedLights[]; };
layout(std430) readonly buffer ShadowRayBuffer { ShadowRay shadowRays[]; };
layout(std430) readonly buffer ShadowRayCountBuffer { uint shadowRayCount[]; };
layout(std430) buffer ShadowRayRadianceBuffer { uvec2 shadowRadiance[]; };
layout(std430) writeonly buffer CompactedShadowRayBuffer { Ray compactedRays[]; };
layout(std430) readonly buffer CompactedShadowRayHitBuffer { uint compactedHits[]; };
layout(std430) buffer CompactedShadowRayCountBuffer { uint compactedCount[]; };
layout(std430) buffer CompactedShadowRayIndexBuffer { uint compactedIndices[]; };
layout(std430) readonly buffer CountBuffer { uint counts[]; };

// ShadowRayBuffer (a shadow ray a texel) and RayNormalBuffer again, through their texel views
// (RGBA32F, R32F), for the kernels whose every lane loads its own ray: a texel fetch loads all
// lanes at once, a storage-buffer read of a varying address lane by lane.
uniform samplerBuffer ShadowRayTexelBuffer;
uniform samplerBuffer RayNormalTexelBuffer;

uniform uint RaytracedLightCount;
uniform uint RasterLightCount;
uniform uint GroupSize;

const float kPi = 3.14159265358979;
const float kShadowRayDistance = 1e6;
// The map texels by which a point moves along its normal before it is compared with a shadow
// map, against the maps' own depth steps.
const float kShadowNormalOffset = 1.5;
const float kShadowDepthBias = 2e-4;

#define COMMAND_SHADOW_RAYS 0u
#define COMMAND_COMPACTED_RAYS 1u
// CompactedShadowRayCountBuffer: the compacted rays, then SampleLights' groups done (0 between
// dispatches).
#define COMPACTED_GROUPS_DONE 1u


_kernel void GenerateLightsArgs()
{
    WriteDispatchCommand(COMMAND_SHADOW_RAYS, counts.length() > 0 ? counts[0] : 0u, GroupSize);
    // As it stays when no shadow ray runs SampleLights.
    WriteDispatchCommand(COMMAND_COMPACTED_RAYS, 0u, GroupSize);
    for (uint i = 0u; i <= COMPACTED_GROUPS_DONE && i < uint(compactedCount.length()); ++i)
        compactedCount[i] = 0u;
}

uint GetShadowRayCount()
{
    uint count = shadowRayCount.length() > 0 ? shadowRayCount[0] : 0u;
    return min(count, min(uint(shadowRays.length()), uint(shadowRadiance.length())));
}

uint GetRaytracedLightCount() { return min(RaytracedLightCount, uint(raytracedLights.length())); }

uint GetRasterLightCount() { return min(RasterLightCount, uint(rasterLights.length())); }

// The shadow ray's point and the unit normal there; false when it lights nothing. Through the
// texel views where most lanes load (a constant at each call), else from the storage blocks,
// which cost only the active lanes.
bool LoadShadowRay(uint j, bool texelViews, out vec3 position, out vec3 normal)
{
    ShadowRay shadowRay;
    if (texelViews)
    {
        vec4 t = texelFetch(ShadowRayTexelBuffer, int(j));
        shadowRay = ShadowRay(t.xyz, floatBitsToUint(t.w));
    }
    else
        shadowRay = shadowRays[j];
    position = shadowRay.position;
    normal = vec3(0.0, 0.0, 1.0);
    uint normalCount = texelViews ? uint(textureSize(RayNormalTexelBuffer)) : uint(rayNormals.length());
    if (shadowRay.rayIndex >= normalCount)
        return false;
    uint word = texelViews ? floatBitsToUint(texelFetch(RayNormalTexelBuffer, int(shadowRay.rayIndex)).r)
                           : rayNormals[shadowRay.rayIndex];
    if (word == RAY_NORMAL_NONE)
        return false;
    normal = UnpackRayNormal(word);
    return true;
}

// What a raytraced light brings to a point, for the choice among them: nothing from behind.
float GetTracedLightWeight(GpuLight light, vec3 normal)
{
    float cosine = dot(normal, -light.direction);
    float luminance = dot(light.color, vec3(0.2126, 0.7152, 0.0722));
    return cosine > 0.0 && luminance > 0.0 ? cosine * luminance : 0.0;
}

// From the point alone: the surface cache's own rays sit in the batch in the order in which
// their entries were claimed, which varies from run to run, so a ray's index would not repeat.
uint HashShadowRay(vec3 position)
{
    uvec3 bits = floatBitsToUint(position);
    uint x = bits.x ^ (bits.y * 0x85ebca6bu) ^ (bits.z * 0xc2b2ae35u);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The raytraced light toward which the shadow ray at `position` traces, and the probability of
// that choice; false when none faces the point. The same inputs choose the same light in both
// kernels.
bool ChooseTracedLight(vec3 position, vec3 normal, out uint lightIndex, out float probability)
{
    lightIndex = 0u;
    probability = 1.0;
    float total = 0.0;
    for (uint l = 0u; l < GetRaytracedLightCount(); ++l)
        total += GetTracedLightWeight(raytracedLights[l], normal);
    if (!(total > 0.0))
        return false;
    float u = float(HashShadowRay(position) >> 8u) * (1.0 / 16777216.0) * total;
    for (uint l = 0u; l < GetRaytracedLightCount(); ++l)
    {
        float weight = GetTracedLightWeight(raytracedLights[l], normal);
        if (weight <= 0.0)
            continue;
        lightIndex = l;
        probability = weight / total;
        if (u < weight)
            break;
        u -= weight;
    }
    return true;
}

void AddRadiance(uint j, vec3 radiance)
{
    vec4 current = UnpackRadiance(shadowRadiance[j]);
    shadowRadiance[j] = PackRadiance(current.rgb + radiance, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Raster lights

// How much of a point light, spot light or area light's centre the point sees, by its map: 3 x 3
// filtered comparisons one texel apart. Lit without a map this frame or outside every face.
// The map is ShadowAtlas[shadow index], indexed by a value that every invocation of the group
// holds alike (SampleLights visits the same lights in all of them): this driver samples a
// dynamically indexed sampler array with the first invocation's index for the whole group, and
// a switch over the 16 maps would sample all 16 at every tap, since it runs every case.
float GetShadowMapVisibility(GpuLight light, vec3 position, vec3 normal)
{
    int index = light.shadowIndex;
    if (index < 0 || index >= 16 || light.type == LIGHT_TYPE_DIRECTIONAL)
        return 1.0;
    vec2 size = max(vec2(textureSize(ShadowAtlas[index], 0).xy), vec2(1.0));
    // A face spans 90 degrees at most: one texel there is about 2 d / size wide at distance d.
    float texel = 2.0 * distance(position, light.position) / size.x;
    ShadowMapLookup lookup = LookUpShadowMap(light, position + normal * (kShadowNormalOffset * texel), 0.0);
    if (!lookup.valid)
        return 1.0;
    // The nine bilinear taps share their fractions and cover 4 x 4 map texels: the middle two
    // columns at full weight, the outer ones at the fractions (1 - f, 1, 1, f), the rows alike.
    // Four gathers of 2 x 2 comparisons (components: (0, 1), (1, 1), (1, 0), (0, 0)) read them,
    // where nine filtered taps cost this driver more than twice as much.
    vec2 p = lookup.uv * size - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    float layer = float(lookup.face);
    float reference = lookup.depth - kShadowDepthBias;
    float lit = 0.0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            // Columns base - 1 + 2x and the next, rows likewise; their weights.
            vec2 corner = base + vec2(2 * x, 2 * y);
            vec4 seen = textureGather(ShadowAtlas[index], vec3(corner / size, layer), reference);
            vec2 low = vec2(x == 0 ? 1.0 - f.x : 1.0, y == 0 ? 1.0 - f.y : 1.0);
            vec2 high = vec2(x == 0 ? 1.0 : f.x, y == 0 ? 1.0 : f.y);
            lit += dot(seen, vec4(low.x * high.y, high.x * high.y, high.x * low.y, low.x * low.y));
        }
    return lit / 9.0;
}

// What one raster light's colour is scaled by at a point with unit normal n (irradiance over pi,
// before shadowing). Without `integrateArea` an area light's quad is left out: the factor is then
// its falloff alone, 0 wherever the whole light is.
float GetRasterLightFactor(GpuLight light, vec3 position, vec3 n, const bool integrateArea)
{
    if (light.type == LIGHT_TYPE_DIRECTIONAL)
        return max(dot(n, -light.direction), 0.0) / kPi;
    vec3 toLight = light.position - position;
    float distanceSquared = dot(toLight, toLight);
    float falloff = LightDistanceFalloff(light, distanceSquared);
    if (falloff <= 0.0)
        return 0.0;
#ifdef HAS_AREA_LIGHTS
    // Only in the variant for lists with an area light: the branch costs every light its work.
    if (light.type == LIGHT_TYPE_AREA)
    {
        vec3 corners[4];
        bool twoSided;
        if (!integrateArea)
            return falloff;
        if (LoadAreaLightCorners(GetLightIndex(light), corners, twoSided))
            return falloff * LtcIntegrateQuad(n, n, position, mat3(1.0), corners, twoSided);
    }
#endif
    vec3 L = distanceSquared > 1e-12 ? toLight * inversesqrt(distanceSquared) : n;
    if (light.type == LIGHT_TYPE_SPOT)
        falloff *= GetSpotFalloff(light, L);
    return falloff * max(dot(n, L), 0.0) / kPi;
}

#ifdef VISIT_REACHING_LIGHTS
// The raster lights walked at a time: at most as many as the shadow maps, so that a group's
// visibilities of the lights it visits fit in registers.
const uint kRasterLightsAtATime = 16u;

// Whether the light is looked up in a shadow map (GetShadowMapVisibility is 1 otherwise).
bool HasShadowMap(GpuLight light)
{
    return light.shadowIndex >= 0 && light.shadowIndex < 16 && light.type != LIGHT_TYPE_DIRECTIONAL;
}

// The raster lights first .. first + 15 that light a valid point, as bits from `first` on: none
// of the others brings it anything. An area light counts wherever it falls off to more than 0.
// `mapped`: those of them with a shadow map (alike in every invocation).
uint GetReachingRasterLights(bool valid, vec3 position, vec3 normal, uint first, out uint mapped)
{
    uint reaching = 0u;
    mapped = 0u;
    uint end = min(GetRasterLightCount(), first + kRasterLightsAtATime);
    for (uint l = first; l < end; ++l)
    {
        GpuLight light = rasterLights[l];
        uint bit = 1u << (l - first);
        mapped |= HasShadowMap(light) ? bit : 0u;
        if (valid && any(greaterThan(light.color * GetRasterLightFactor(light, position, normal, false), vec3(0.0))))
            reaching |= bit;
    }
    return reaching;
}

#if defined(GL_ARB_shader_ballot) && defined(FW_LLVMPIPE)
// The union of the lights that reach the points of the SIMD group (4, 8 or 16 lanes), in registers:
// the software rasteriser indexes a sampler array by its first lane, so a value every lane of the
// SIMD group holds is enough there.
uint GetGroupsRasterLights(uint reaching)
{
    uint group = 0u;
    for (uint i = 0u; i < 16u; ++i)
    {
        uint other = readInvocationARB(reaching, i);
        group |= i < gl_SubGroupSizeARB ? other : 0u;
    }
    return group;
}
#else
shared uint s_reaching;

// The union of the lights that reach the points of the work group: a value uniform across it, as
// the shadow maps' index must be.
uint GetGroupsRasterLights(uint reaching)
{
    if (gl_LocalInvocationIndex == 0u)
        s_reaching = 0u;
    barrier();
    atomicOr(s_reaching, reaching);
    barrier();
    uint group = s_reaching;
    barrier();
    return group;
}
#endif

// The raster lights' irradiance at a point (0 where it is not valid), summed in the lights'
// order. Only the lights that reach some point of the group are visited: the points sit in the
// batch in no spatial order, but a spot's cone or a light's range leaves most groups out. The
// visited lights with a shadow map are looked up first, in a loop of their own, since a lookup
// in the sum's loop would cost every light its body; their visibilities wait in registers, by
// rank. Every invocation runs the loops (uniform control flow for the group's union), and the
// lights it visits are alike across the group, so that the shadow index is too (see
// GetShadowMapVisibility).
vec3 AccumulateRasterLights(bool valid, vec3 position, vec3 normal)
{
    vec3 radiance = vec3(0.0);
    for (uint first = 0u; first < GetRasterLightCount(); first += kRasterLightsAtATime)
    {
        uint mapped;
        uint lights = GetGroupsRasterLights(GetReachingRasterLights(valid, position, normal, first, mapped));
        // Loops tested at the end: a loop tested at the start runs its body once more, idle.
        float visibilities[kRasterLightsAtATime];
        for (uint k = 0u; k < kRasterLightsAtATime; ++k)
            visibilities[k] = 1.0;
        uint shadowed = lights & mapped;
        uint rank = 0u;
        if (shadowed != 0u)
            do
            {
                uint l = first + uint(findLSB(shadowed));
                shadowed &= shadowed - 1u;
                float visibility = valid ? GetShadowMapVisibility(rasterLights[l], position, normal) : 1.0;
                // Constant indices only: a local array indexed by a variable lives in memory.
                for (uint k = 0u; k < kRasterLightsAtATime; ++k)
                    visibilities[k] = k == rank ? visibility : visibilities[k];
                ++rank;
            } while (shadowed != 0u);
        rank = 0u;
        if (lights != 0u)
            do
            {
                uint bit = uint(findLSB(lights));
                lights &= lights - 1u;
                GpuLight light = rasterLights[first + bit];
                float visibility = 1.0;
                if ((mapped & (1u << bit)) != 0u)
                {
                    for (uint k = 0u; k < kRasterLightsAtATime; ++k)
                        visibility = k == rank ? visibilities[k] : visibility;
                    ++rank;
                }
                vec3 irradiance = valid ? light.color * GetRasterLightFactor(light, position, normal, true) : vec3(0.0);
                if (any(greaterThan(irradiance, vec3(0.0))))
                    radiance += irradiance * visibility;
            } while (lights != 0u);
    }
    return radiance;
}

#else
// The raster lights' irradiance at a point (0 where it is not valid). Every invocation runs the
// loop, so that all of them read each light together and hold its shadow index alike (see
// GetShadowMapVisibility). For short lists, where marking the lights that reach the group costs
// more than the lookups it saves.
vec3 AccumulateRasterLights(bool valid, vec3 position, vec3 normal)
{
    vec3 radiance = vec3(0.0);
    for (uint l = 0u; l < GetRasterLightCount(); ++l)
    {
        GpuLight light = rasterLights[l];
        vec3 irradiance = valid ? light.color * GetRasterLightFactor(light, position, normal, true) : vec3(0.0);
        if (any(greaterThan(irradiance, vec3(0.0))))
            radiance += irradiance * GetShadowMapVisibility(light, position, normal);
    }
    return radiance;
}
#endif

// ---------------------------------------------------------------------------------------------
// Raytraced lights

shared uint s_firstRays[64];
shared uint s_groupFirstRay;

_kernel void SampleLights()
{
    uint j = GetDispatchThreadIndex();
    uint local = gl_LocalInvocationIndex;
    vec3 position = vec3(0.0), normal = vec3(0.0, 0.0, 1.0);
    bool valid = j < GetShadowRayCount() && LoadShadowRay(j, true, position, normal);
#ifndef HAS_TRACED_LIGHTS
    // The listing's shared counts and barriers cost a tenth of the kernel where nothing is listed.
    // The sum is taken by every thread (the group's lights are walked together).
    vec3 rasterRadiance = AccumulateRasterLights(valid, position, normal);
    if (j < GetShadowRayCount())
        shadowRadiance[j] = PackRadiance(rasterRadiance, 0.0);
#else
    uint lightIndex = 0u;
    float probability;
    bool traced = valid && ChooseTracedLight(position, normal, lightIndex, probability);
    // The group's rays take one run of the compacted list.
    s_firstRays[local] = traced ? 1u : 0u;
    barrier();
    if (local == 0u)
    {
        uint total = 0u;
        for (uint t = 0u; t < gl_WorkGroupSize.x; ++t)
        {
            uint count = s_firstRays[t];
            s_firstRays[t] = total;
            total += count;
        }
        s_groupFirstRay = total != 0u ? atomicAdd(compactedCount[0], total) : 0u;
        // The last group to finish has every group's rays counted.
        memoryBarrierBuffer();
        uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z;
        if (COMPACTED_GROUPS_DONE < uint(compactedCount.length()) &&
            atomicAdd(compactedCount[COMPACTED_GROUPS_DONE], 1u) == groups - 1u)
        {
            compactedCount[COMPACTED_GROUPS_DONE] = 0u;
            WriteDispatchCommand(COMMAND_COMPACTED_RAYS, atomicAdd(compactedCount[0], 0u), GroupSize);
        }
    }
    barrier();
    // The raster lights' sum is the ray's first radiance (none: 0); ResolveLights adds the traced
    // light's after the trace.
    vec3 radiance = AccumulateRasterLights(valid, position, normal);
    if (j < GetShadowRayCount())
        shadowRadiance[j] = PackRadiance(radiance, 0.0);
    uint slot = s_groupFirstRay + s_firstRays[local];
    if (!traced || slot >= min(uint(compactedRays.length()), uint(compactedIndices.length())))
        return;
    compactedRays[slot] = Ray(position, 0.0, -raytracedLights[lightIndex].direction, kShadowRayDistance);
    compactedIndices[slot] = j;
#endif
}

// The chosen light of each traced ray that nothing blocks, over the probability of its choice.
_kernel void ResolveLights()
{
    uint c = GetDispatchThreadIndex();
    uint count = min(compactedCount[0], min(uint(compactedIndices.length()), uint(compactedHits.length())));
    if (c >= count || compactedHits[c] != RAY_NOT_OCCLUDED)
        return;
    uint j = compactedIndices[c];
    vec3 position, normal;
    uint lightIndex;
    float probability;
    if (j >= GetShadowRayCount() || !LoadShadowRay(j, false, position, normal) ||
        !ChooseTracedLight(position, normal, lightIndex, probability))
        return;
    GpuLight light = raytracedLights[lightIndex];
    AddRadiance(j, light.color * (dot(normal, -light.direction) / (kPi * probability)));
}

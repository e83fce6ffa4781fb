// The "RaytracedScatter" program: drops clones onto the scene along a direction.
//
// PrepareScatter (one thread per clone): the clone's ray starts at its position lifted by
// ScatterDirection.w along the direction and runs against it (the direction is the surface's up),
// so a clone resting on or just above a surface finds it. Thread 0 writes the ray count.
// ResolveScatter (one thread per clone): the closest hit's point and the surface normal there
// (the hit triangle's vertex normals at the hit's barycentrics, in world space; the face normal
// when they cancel out), packed 8 bits per axis, or the miss marker 0xFFFFFFFF.

#include "Library/HitSurface.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430) writeonly buffer RayBuffer { Ray rays[]; };
layout(std430) readonly buffer RayHitBuffer { RayHit rayHits[]; };
layout(std430) writeonly buffer RayCountBuffer { uint rayCount[]; };
layout(std430) buffer ResultBuffer { uvec4 results[]; };
layout(std430) readonly buffer InstanceBuffer { vec4 instancePositions[]; };
uniform uint InstanceCount;
uniform vec4 ScatterDirection;

const uint kScatterMiss = 0xFFFFFFFFu;
const float kMaxDistance = 1e6;

uint GetCloneCount()
{
    return min(InstanceCount, min(uint(instancePositions.length()), uint(rays.length())));
}

_kernel void PrepareScatter()
{
    uint i = gl_GlobalInvocationID.x;
    if (i == 0u && rayCount.length() > 0)
        rayCount[0] = GetCloneCount();
    if (i >= GetCloneCount())
        return;
    vec3 up = ScatterDirection.xyz;
    rays[i] = Ray(instancePositions[i].xyz + up * ScatterDirection.w, 0.0, -up, kMaxDistance);
}

uvec4 Miss() { return uvec4(0u, 0u, 0u, kScatterMiss); }

_kernel void ResolveScatter()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= GetCloneCount() || i >= uint(rayHits.length()) || i >= uint(results.length()))
        return;
    RayHit hit = rayHits[i];
    vec3 normal;
    uint materialId;
    if (!IsRayHit(hit) || !LoadHitSurface(hit, normal, materialId))
    {
        results[i] = Miss();
        return;
    }
    vec3 up = ScatterDirection.xyz;
    vec3 position = instancePositions[i].xyz + up * ScatterDirection.w - up * hit.distance;
    uvec3 bytes = uvec3(clamp(round((normal * 0.5 + 0.5) * 255.0), 0.0, 255.0));
    results[i] = uvec4(floatBitsToUint(position), bytes.x | (bytes.y << 8u) | (bytes.z << 16u));
}

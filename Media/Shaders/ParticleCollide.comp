// Kernels of the collider components (Framework/Particles/ParticleColliders.cpp), over the alive
// particles of the slots in EmitterMask: positions and velocities pushed out of and reflected
// off the collider, the velocity kept by DampeningFactor.

#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#include "Library/Particles.glsl"
#if defined(FW_KERNEL_CollideDepth)
#define FW_USE_VIEW_PROJECTION
#define FW_USE_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#endif

uniform float DampeningFactor;
uniform float ColliderSpread;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform uvec4 Params;
uniform mat4 Transform;
uniform mat4 TransformInverse;

#if defined(FW_KERNEL_CollideDepth)
uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
#endif
#if defined(FW_KERNEL_CollideRaytracePrepare) || defined(FW_KERNEL_CollideRaytraceResolve)
#include "Library/HitSurface.glsl"
layout(std430) buffer RayBuffer { Ray rays[]; };
layout(std430) readonly buffer RayHitBuffer { RayHit rayHits[]; };
layout(std430) buffer RayCountBuffer { uint rayCount; };
layout(std430) buffer RayIndexBuffer { uint rayParticles[]; };
#endif
#if defined(FW_KERNEL_CollideProcedural)
// The procedural object's distance function: the distance library, its merged parameters in
// constantBuffer, its curves and volumes in the caches.
#define FW_USE_BUFFER_CACHE
#define FW_USE_VOLUME_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/DistanceShader.glsl"
#endif

// Only the kernel that calls it holds the snippet: the others do not include what it calls.
#if defined(FW_KERNEL_CollideProcedural)
uniform shader SDFShader; // float SDFShader(in vec3 p): signed distance, 1e9 for nothing near
#endif

#define SHAPE_BOX 0u
#define SHAPE_SPHERE 1u

// The particle this invocation collides; false past the pass's particles.
bool FetchParticle(out uint particle)
{
    particle = PARTICLE_NONE;
    uint listPosition;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, listPosition) || listPosition >= uint(aliveList.length()))
        return false;
    particle = aliveList[listPosition];
    return particle < uint(particlePositions.length()) && particle < uint(particleVelocities.length());
}

// Turns the reflected velocity by a random angle of at most ColliderSpread, a new one at each
// contact, kept on the free side of the surface.
vec3 SpreadVelocity(in vec3 velocity, in vec3 normal, in uint seed, in vec3 position)
{
#ifdef HAS_ANGLE_SPREAD
    float speed = length(velocity);
    if (!(speed > 1e-20f))
        return velocity;
    uint contactSeed = ParticleHash(seed ^ floatBitsToUint(position.x) ^ ParticleHash(floatBitsToUint(position.y) ^ floatBitsToUint(position.z)));
    vec3 direction = velocity / speed;
    float cosTheta = mix(cos(clamp(ColliderSpread, 0.0f, 3.14159265f)), 1.0f, ParticleRandom(contactSeed, 30u));
    float sinTheta = sqrt(max(1.0f - cosTheta * cosTheta, 0.0f));
    float phi = 6.28318531f * ParticleRandom(contactSeed, 31u);
    vec3 up = abs(direction.y) < 0.999f ? vec3(0.0f, 1.0f, 0.0f) : vec3(1.0f, 0.0f, 0.0f);
    vec3 tangent = normalize(cross(up, direction));
    vec3 bitangent = cross(direction, tangent);
    vec3 turned = ((tangent * cos(phi) + bitangent * sin(phi)) * sinTheta + direction * cosTheta) * speed;
    float into = dot(turned, normal);
    return into < 0.0f ? turned - 2.0f * into * normal : turned;
#else
    return velocity;
#endif
}

// The response every collider shares: the particle goes to `surface` (world space), and a
// velocity heading into the solid is reflected about `normal` (pointing out of the solid, unit
// length) and scaled by DampeningFactor, the share the contact keeps.
void Respond(in uint particle, in vec3 surface, in vec3 normal)
{
    particlePositions[particle].m_position = surface;
    vec3 velocity = particleVelocities[particle].m_velocity;
    float into = dot(velocity, normal);
    if (into < 0.0f)
    {
        vec3 reflected = (velocity - 2.0f * into * normal) * DampeningFactor;
        particleVelocities[particle].m_velocity = SpreadVelocity(reflected, normal, particlePositions[particle].m_seed, surface);
    }
}

// A local-space normal taken to world space (the inverse transpose), unit length.
vec3 WorldNormal(in vec3 localNormal)
{
    vec3 normal = transpose(mat3(TransformInverse)) * localNormal;
    float normalLength = length(normal);
    return normalLength > 1e-20f ? normal / normalLength : vec3(0.0f, 1.0f, 0.0f);
}

#if defined(FW_KERNEL_CollideShape)
// Params.x: 1.0 inverted (the solid is outside the shape); Params.y: the shape. In the collider's
// space the box is [-1, 1]^3 and the sphere has radius 1.
_kernel void CollideShape()
{
    uint particle;
    if (!FetchParticle(particle))
        return;
    bool inverted = uintBitsToFloat(Params.x) != 0.0f;
    vec3 q = (TransformInverse * vec4(particlePositions[particle].m_position, 1.0f)).xyz;
    vec3 surface;
    vec3 normal;
    if (Params.y == SHAPE_SPHERE)
    {
        float r = length(q);
        vec3 direction = r > 1e-20f ? q / r : vec3(0.0f, 1.0f, 0.0f);
        if (inverted ? !(r > 1.0f) : !(r < 1.0f))
            return;
        surface = direction;
        normal = inverted ? -direction : direction;
    }
    else if (!inverted)
    {
        vec3 a = abs(q);
        if (!(max(a.x, max(a.y, a.z)) < 1.0f))
            return;
        // Out through the face nearest in world units: the transform may stretch the axes.
        vec3 gap = (1.0f - a) * vec3(length(Transform[0].xyz), length(Transform[1].xyz), length(Transform[2].xyz));
        int axis = gap.x <= gap.y && gap.x <= gap.z ? 0 : (gap.y <= gap.z ? 1 : 2);
        float side = q[axis] < 0.0f ? -1.0f : 1.0f;
        surface = q;
        surface[axis] = side;
        normal = vec3(0.0f);
        normal[axis] = side;
    }
    else
    {
        surface = clamp(q, -1.0f, 1.0f);
        if (surface == q)
            return;
        normal = surface - q; // toward the inside, from every face passed
    }
    Respond(particle, (Transform * vec4(surface, 1.0f)).xyz, WorldNormal(normal));
}
#endif

#if defined(FW_KERNEL_CollideDepth)
// Params.x: the thickness of the drawn surfaces. The pixel the particle projects to gives the
// surface point and its normal; a particle behind that surface's plane by less than the
// thickness is inside it, and goes back onto the plane.
_kernel void CollideDepth()
{
    uint particle;
    if (!FetchParticle(particle))
        return;
    vec3 position = particlePositions[particle].m_position;
    vec4 clip = ViewProjection * vec4(position, 1.0f);
    if (!(clip.w > 0.0f))
        return;
    vec2 uv = clip.xy / clip.w * 0.5f + 0.5f;
    if (!all(greaterThanEqual(uv, vec2(0.0f))) || !all(lessThan(uv, vec2(1.0f))))
        return;
    ivec2 size = textureSize(DepthBuffer, 0);
    ivec2 pixel = min(ivec2(uv * vec2(size)), size - 1);
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
    vec4 encoded = texelFetch(NormalBuffer, pixel, 0);
    if (!(depth < 1.0f) || dot(encoded.xyz, encoded.xyz) == 0.0f)
        return; // nothing drawn there
    vec4 world = ViewProjectionInverse * vec4(vec3((vec2(pixel) + 0.5f) / vec2(size), depth) * 2.0f - 1.0f, 1.0f);
    vec3 surface = world.xyz / world.w;
    vec3 normal = DecodeNormal(encoded);
    float depthBelow = dot(surface - position, normal);
    if (!(depthBelow > 0.0f) || !(depthBelow < uintBitsToFloat(Params.x)))
        return;
    Respond(particle, position + normal * depthBelow, normal);
}
#endif

#if defined(FW_KERNEL_CollideProcedural)
// The procedural object's distance, taken in the collider's space: a particle at a negative
// distance goes back along the field's gradient onto the zero surface.
_kernel void CollideProcedural()
{
    uint particle;
    if (!FetchParticle(particle))
        return;
    vec3 q = (TransformInverse * vec4(particlePositions[particle].m_position, 1.0f)).xyz;
    float d = SDFShader(q);
    if (!(d < 0.0f))
        return;
    // The gradient from the four corners of a tetrahedron around the point.
    const float h = 1e-3f;
    const vec2 k = vec2(1.0f, -1.0f);
    vec3 gradient = k.xyy * SDFShader(q + k.xyy * h) + k.yyx * SDFShader(q + k.yyx * h) +
                    k.yxy * SDFShader(q + k.yxy * h) + k.xxx * SDFShader(q + k.xxx * h);
    float gradientLength = length(gradient);
    vec3 normal = gradientLength > 1e-20f ? gradient / gradientLength : vec3(0.0f, 1.0f, 0.0f);
    Respond(particle, (Transform * vec4(q - normal * d, 1.0f)).xyz, WorldNormal(normal));
}
#endif
#if defined(FW_KERNEL_CollideRaytracePrepare)
// One ray per moving particle along this step's motion, from where its velocity says it was at
// the start of the step to where it is now.
_kernel void CollideRaytracePrepare()
{
    uint particle;
    if (!FetchParticle(particle))
        return;
    vec3 velocity = particleVelocities[particle].m_velocity;
    float travel = length(velocity) * abs(ElapsedTime);
    if (!(travel > 1e-7f) || isinf(travel))
        return;
    vec3 direction = normalize(velocity) * (ElapsedTime < 0.0f ? -1.0f : 1.0f);
    uint ray = atomicAdd(rayCount, 1u);
    if (ray >= uint(rays.length()) || ray >= uint(rayParticles.length()))
    {
        atomicAdd(rayCount, 0xFFFFFFFFu); // keep the count within the buffers
        return;
    }
    vec3 end = particlePositions[particle].m_position;
    rays[ray] = Ray(end - direction * travel, 0.0f, direction, travel);
    rayParticles[ray] = particle;
}
#endif

#if defined(FW_KERNEL_CollideRaytraceResolve)
// Params.x: the push-off. A particle whose step crossed a triangle goes back to the crossing,
// lifted off the surface by the push-off on the side it came from.
_kernel void CollideRaytraceResolve()
{
    uint ray = ParticleWorkIndex();
    if (ray >= min(rayCount, uint(rayHits.length())) || ray >= uint(rays.length()) || ray >= uint(rayParticles.length()))
        return;
    RayHit hit = rayHits[ray];
    uint particle = rayParticles[ray];
    if (hit.shapeIndex == RAY_MISS || particle >= uint(particlePositions.length()) || particle >= uint(particleVelocities.length()))
        return;
    vec3 normal;
    uint materialId;
    if (!LoadHitSurface(hit, normal, materialId))
        return;
    Ray traced = rays[ray];
    if (dot(normal, traced.direction) > 0.0f)
        normal = -normal; // the side the particle came from
    vec3 crossing = traced.origin + traced.direction * hit.distance;
    Respond(particle, crossing + normal * uintBitsToFloat(Params.x), normal);
}
#endif

// Kernels of the emitter components (Framework/Particles/ParticleEmitters.cpp): each takes free
// particles (TakeParticle by its ordinal; EmitDeath by AllocateParticle) for emitter slot
// EmitterIndex and writes everything a new particle has: position and seed (ParticleSeed of its
// ordinal, DispatchIndex plus its invocation), mesh and initial position, velocity, age 0, life,
// slot, initial colour, and lighting with a history weight of 0 in LightingBuffer (the buffer the
// next compaction makes the previous one).
// The state binds the particle buffers and the emitter's settings; each kernel declares only what
// it reads or writes.

#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_BUFFER
#define PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
#if defined(FW_KERNEL_EmitShape) || defined(FW_KERNEL_EmitMesh)
#define PARTICLES_USE_MESH_POSITION_BUFFER
#endif
#if defined(FW_KERNEL_EmitDeath) || defined(FW_KERNEL_EmitTrail)
// Source particles: the previous frame's grouped list, per slot.
#define PARTICLES_USE_PREVIOUS_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"
#if defined(FW_KERNEL_EmitMesh)
#include "Library/ParticleMeshSampling.glsl"
#endif

uniform float Life;
uniform float LifeVariance;
uniform vec4 Color;
uniform vec4 ColorVariance;
uniform float Velocity;
uniform float VelocitySpread;
uniform uint EmittedParticleCount;
uniform uint MaxParticleCount;
uniform uint MaxEmittedCount;
uniform uint DispatchIndex;
uniform uint EmitterIndex;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform mat4 Transform;
uniform uvec4 Params;

#if defined(FW_KERNEL_EmitDeath)
// The particles this pass emitted so far, against EmittedParticleCount.
layout(std430) buffer CountBuffer { uint emittedCount; };
#endif

// Params word 2 of Shape and Trail: the emitter's emitted total before this pass, which tells one
// frame's particles from another's in their seeds.
uint EmitFrameSeed() { return Params.z; }

// Turns `direction` by a random angle of at most VelocitySpread (uniform over that cap).
vec3 SpreadDirection(in vec3 direction, in uint seed)
{
#ifdef HAS_ANGLE_SPREAD
    float cosTheta = mix(cos(clamp(VelocitySpread, 0.0f, 3.14159265f)), 1.0f, ParticleRandom(seed, 10u));
    float sinTheta = sqrt(max(1.0f - cosTheta * cosTheta, 0.0f));
    float phi = 6.28318531f * ParticleRandom(seed, 11u);
    vec3 up = abs(direction.y) < 0.999f ? vec3(0.0f, 1.0f, 0.0f) : vec3(1.0f, 0.0f, 0.0f);
    vec3 tangent = normalize(cross(up, direction));
    vec3 bitangent = cross(direction, tangent);
    return normalize((tangent * cos(phi) + bitangent * sin(phi)) * sinTheta + direction * cosTheta);
#else
    return direction;
#endif
}

// Writes everything a new particle has. `position` and `direction` are in world space already.
void InitializeParticle(in uint particle, in uint seed, in vec3 position, in vec3 meshPosition, in vec3 direction,
                        in vec3 initialPosition, in uint trailSource, in float trailOffset)
{
    float life = max(Life + LifeVariance * (2.0f * ParticleRandom(seed, 4u) - 1.0f), 0.0f);
    vec4 variance = vec4(ParticleRandom(seed, 5u), ParticleRandom(seed, 6u), ParticleRandom(seed, 7u), ParticleRandom(seed, 8u));
    vec4 color = max(Color + ColorVariance * (2.0f * variance - 1.0f), vec4(0.0f));
    float directionLength = length(direction);
    vec3 heading = directionLength > 1e-20f ? direction / directionLength : vec3(0.0f, 1.0f, 0.0f);
    particlePositions[particle] = ParticlePosition(position, seed);
#ifdef PARTICLES_USE_MESH_POSITION_BUFFER
    particleMeshPositions[particle] = vec4(meshPosition, 0.0f);
#endif
    particleInitialPositions[particle] = ParticleInitialPosition(initialPosition, trailSource);
    particleVelocities[particle] = ParticleVelocity(SpreadDirection(heading, seed) * Velocity, trailOffset);
    particleAges[particle] = 0.0f;
    particleLives[particle] = life;
    particleEmitters[particle] = EmitterIndex;
    particleLighting[particle] = PackParticleLighting(vec3(0.0f), 0.0f);
    particleInitialColors[particle] = PackParticleColor(color);
}

// A taken particle that has nothing to emit: listed as nobody's, so the compaction that follows
// the emission returns it to the dead list before any pass sees it.
void RetireParticle(in uint particle)
{
    particleAges[particle] = 0.0f;
    particleLives[particle] = 0.0f;
    particleEmitters[particle] = PARTICLE_NONE;
}

#if defined(FW_KERNEL_EmitShape)
#define EMIT_SHAPE_BOX 0u
#define EMIT_SHAPE_CONE 1u
#define EMIT_SHAPE_SPHERE 2u
#define EMIT_SHAPE_CYLINDER 3u
#define EMIT_SHAPE_HEMISPHERE 4u
#define EMIT_SHAPE_TRIANGLE 5u
#define EMIT_SHAPE_PLANE 6u
#define EMIT_SHAPE_DISK 7u
#define EMIT_SHAPE_LINE 8u

vec3 UniformSphereDirection(in float u, in float v)
{
    float y = 1.0f - 2.0f * u;
    float r = sqrt(max(1.0f - y * y, 0.0f));
    float phi = 6.28318531f * v;
    return vec3(r * cos(phi), y, r * sin(phi));
}

// A point of a unit shape in its own space, and the direction it leaves in. The shapes span
// [-1, 1] on their axes, so the transform's scale is their half-extent: the box is the cube
// [-1, 1]^3; the sphere, hemisphere (y >= 0), cylinder (y in [-1, 1]) and disk have radius 1; the
// cone opens along +y from its apex at the origin to a base of radius 1 at y = 1; the plane is the
// square [-1, 1]^2 and the triangle (-1,0,-1) (1,0,-1) (0,0,1), both in y = 0 facing +y; the line
// runs along x. Surface emission takes a solid's boundary and a flat shape's outline. Particles
// leave radially from the sphere, hemisphere and cylinder, away from the apex of the cone, and
// along +y elsewhere.
void SampleShape(in uint shape, in bool onSurface, in uint seed, out vec3 position, out vec3 direction)
{
    float u = ParticleRandom(seed, 0u);
    float v = ParticleRandom(seed, 1u);
    float w = ParticleRandom(seed, 2u);
    float t = ParticleRandom(seed, 3u);
    direction = vec3(0.0f, 1.0f, 0.0f);
    if (shape == EMIT_SHAPE_BOX)
    {
        position = vec3(u, v, w) * 2.0f - 1.0f;
        if (onSurface)
        {
            uint face = min(uint(t * 6.0f), 5u);
            uint axis = face % 3u;
            position[axis] = face < 3u ? -1.0f : 1.0f;
            direction = vec3(0.0f);
            direction[axis] = position[axis];
        }
    }
    else if (shape == EMIT_SHAPE_CONE)
    {
        float height = onSurface ? sqrt(u) : pow(u, 1.0f / 3.0f);
        float radius = height * (onSurface ? 1.0f : sqrt(v));
        float phi = 6.28318531f * w;
        position = vec3(radius * cos(phi), height, radius * sin(phi));
        direction = onSurface ? position : vec3(position.x, height, position.z);
    }
    else if (shape == EMIT_SHAPE_SPHERE || shape == EMIT_SHAPE_HEMISPHERE)
    {
        direction = UniformSphereDirection(u, v);
        if (shape == EMIT_SHAPE_HEMISPHERE)
            direction.y = abs(direction.y);
        position = direction * (onSurface ? 1.0f : pow(w, 1.0f / 3.0f));
    }
    else if (shape == EMIT_SHAPE_CYLINDER)
    {
        float phi = 6.28318531f * u;
        float radius = onSurface ? 1.0f : sqrt(v);
        direction = vec3(cos(phi), 0.0f, sin(phi));
        position = direction * radius + vec3(0.0f, 2.0f * w - 1.0f, 0.0f);
    }
    else if (shape == EMIT_SHAPE_TRIANGLE)
    {
        vec3 a = vec3(-1.0f, 0.0f, -1.0f), b = vec3(1.0f, 0.0f, -1.0f), c = vec3(0.0f, 0.0f, 1.0f);
        if (onSurface)
        {
            // The outline, each edge by its length.
            float ab = 2.0f, bc = sqrt(5.0f), perimeter = ab + 2.0f * bc;
            float s = u * perimeter;
            position = s < ab ? mix(a, b, s / ab) : s < ab + bc ? mix(b, c, (s - ab) / bc) : mix(c, a, (s - ab - bc) / bc);
        }
        else
        {
            float r = sqrt(u);
            position = a * (1.0f - r) + b * (r * (1.0f - v)) + c * (r * v);
        }
    }
    else if (shape == EMIT_SHAPE_PLANE)
    {
        position = vec3(2.0f * u - 1.0f, 0.0f, 2.0f * v - 1.0f);
        if (onSurface)
        {
            uint edge = min(uint(w * 4.0f), 3u);
            if (edge < 2u)
                position.x = edge == 0u ? -1.0f : 1.0f;
            else
                position.z = edge == 2u ? -1.0f : 1.0f;
        }
    }
    else if (shape == EMIT_SHAPE_DISK)
    {
        float phi = 6.28318531f * u;
        float radius = onSurface ? 1.0f : sqrt(v);
        position = vec3(cos(phi) * radius, 0.0f, sin(phi) * radius);
    }
    else // EMIT_SHAPE_LINE, and what no shape names
    {
        position = vec3(2.0f * u - 1.0f, 0.0f, 0.0f);
    }
}

_kernel void EmitShape()
{
    uint ordinal = DispatchIndex + ParticleWorkIndex();
    if (ordinal >= EmittedParticleCount)
        return;
    uint particle;
    if (!TakeParticle(ordinal, particle))
        return;
    uint seed = ParticleSeed(EmitterIndex, EmitFrameSeed(), ordinal);
    vec3 local, direction;
    SampleShape(Params.x, uintBitsToFloat(Params.y) != 0.0f, seed, local, direction);
    vec3 position = (Transform * vec4(local, 1.0f)).xyz;
    InitializeParticle(particle, seed, position, local, mat3(Transform) * direction, position, PARTICLE_NONE, 0.0f);
}
#endif

#if defined(FW_KERNEL_EmitDeath) || defined(FW_KERNEL_EmitTrail)
// The source particles: the previous frame's grouped list up to its end (previousAliveListCount),
// the slots of EmitterMask in ascending order. Particles emitted this frame behind it are no
// sources yet.
uint SourceParticleCount()
{
    if (EmitterMask == PARTICLE_ALL_EMITTERS)
        return previousAliveListCount;
    uint count = 0u;
    for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT; ++slot)
        if ((EmitterMask & (1u << slot)) != 0u)
            count += perEmitterCounts[slot];
    return count;
}

// The k-th source particle; false past the sources or for an index outside the buffers.
bool SourceParticle(in uint k, out uint particle)
{
    particle = PARTICLE_NONE;
    uint position = k;
    if (EmitterMask != PARTICLE_ALL_EMITTERS)
    {
        position = PARTICLE_NONE;
        for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT; ++slot)
        {
            if ((EmitterMask & (1u << slot)) == 0u)
                continue;
            uint count = perEmitterCounts[slot];
            if (k < count)
            {
                position = perEmitterIndices[slot] + k;
                break;
            }
            k -= count;
        }
    }
    if (position >= previousAliveListCount || position >= uint(aliveList.length()))
        return false;
    particle = aliveList[position];
    return particle < uint(particlePositions.length());
}
#endif

#if defined(FW_KERNEL_EmitTrail)
// Trail particles start on a source particle, spread over the sources in turn, heading where it
// heads; word 0 of Params (a float) says whether they keep its initial position.
_kernel void EmitTrail()
{
    uint ordinal = DispatchIndex + ParticleWorkIndex();
    if (ordinal >= EmittedParticleCount)
        return;
    // No sources is the same for every thread: nothing is taken.
    uint sourceCount = SourceParticleCount();
    if (sourceCount == 0u)
        return;
    uint particle;
    if (!TakeParticle(ordinal, particle))
        return;
    uint source;
    if (!SourceParticle(ordinal % sourceCount, source))
    {
        RetireParticle(particle);
        return;
    }
    uint seed = ParticleSeed(EmitterIndex, EmitFrameSeed(), ordinal);
    vec3 position = particlePositions[source].m_position;
    bool inherit = uintBitsToFloat(Params.x) != 0.0f;
    vec3 initialPosition = inherit ? particleInitialPositions[source].m_position : position;
    InitializeParticle(particle, seed, position, vec3(0.0f), particleVelocities[source].m_velocity, initialPosition, source,
                       ParticleRandom(seed, 9u));
}
#endif

#if defined(FW_KERNEL_EmitDeath)
// One invocation per source particle (indirect, sized by writeDispatchArgs): a source that dies
// in this step (ElapsedTime: the step the frame's compaction ages it by, the same sum compared
// the same way) leaves one particle where it is, heading where it headed, while the pass's count
// stays below EmittedParticleCount. Random values come from the source's seed, never from the
// order in which the count was taken.
_kernel void EmitDeath()
{
    uint source;
    if (!SourceParticle(ParticleWorkIndex(), source))
        return;
    if (particleAges[source] + ElapsedTime < particleLives[source] || particleEmitters[source] >= PARTICLE_MAX_EMITTER_COUNT)
        return;
    if (atomicAdd(emittedCount, 1u) >= EmittedParticleCount)
        return;
    uint particle;
    if (!AllocateParticle(particle))
        return;
    uint seed = ParticleHash(particlePositions[source].m_seed ^ (EmitterIndex * 0x9E3779B9u));
    vec3 position = particlePositions[source].m_position;
    InitializeParticle(particle, seed, position, vec3(0.0f), particleVelocities[source].m_velocity, position, PARTICLE_NONE,
                       0.0f);
}
#endif

#if defined(FW_KERNEL_EmitMesh)
#define EMIT_MODE_VERTICES 1u
#define EMIT_MODE_EDGES 2u

// Params: x the mode (0 triangles, 1 vertices, 2 edges; others read as triangles), y the
// collected instances, z the frame seed. Particles leave along the source's interpolated normal.
_kernel void EmitMesh()
{
    uint ordinal = DispatchIndex + ParticleWorkIndex();
    if (ordinal >= EmittedParticleCount)
        return;
    uint particle;
    if (!TakeParticle(ordinal, particle))
        return;
    uint seed = ParticleSeed(EmitterIndex, EmitFrameSeed(), ordinal);
    uint instance;
    vec3 corners[3], normals[3];
    if (!SampleSourceTriangle(seed, Params.y, instance, corners, normals))
    {
        RetireParticle(particle);
        return;
    }
    float u = ParticleRandom(seed, 1u);
    float v = ParticleRandom(seed, 2u);
    vec3 weights;
    if (Params.x == EMIT_MODE_VERTICES)
    {
        uint corner = min(uint(u * 3.0f), 2u);
        weights = vec3(corner == 0u ? 1.0f : 0.0f, corner == 1u ? 1.0f : 0.0f, corner == 2u ? 1.0f : 0.0f);
    }
    else if (Params.x == EMIT_MODE_EDGES)
    {
        uint edge = min(uint(u * 3.0f), 2u);
        weights = edge == 0u ? vec3(1.0f - v, v, 0.0f) : (edge == 1u ? vec3(0.0f, 1.0f - v, v) : vec3(v, 0.0f, 1.0f - v));
    }
    else
        weights = UniformTriangleWeights(u, v);
    vec3 local = corners[0] * weights.x + corners[1] * weights.y + corners[2] * weights.z;
    vec3 normal = normals[0] * weights.x + normals[1] * weights.y + normals[2] * weights.z;
    if (!(dot(normal, normal) > 1e-20f))
        normal = cross(corners[1] - corners[0], corners[2] - corners[0]);
    MeshData record = meshData[instance];
    vec3 onMesh = MeshWorldPosition(record, local);
    vec3 direction = MeshWorldNormal(record, normal);
    vec3 position = (Transform * vec4(onMesh, 1.0f)).xyz;
    InitializeParticle(particle, seed, position, onMesh, mat3(Transform) * direction, position, PARTICLE_NONE, 0.0f);
}
#endif

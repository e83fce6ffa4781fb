// Kernels of the affector components (Framework/Particles/ParticleAffectors.cpp), over the alive
// particles of the slots in EmitterMask (ParticleListPosition of ParticleWorkIndex). An affector
// with output flag 1 writes accelerations and one with 2 motions (Library/Particles.glsl): the
// first of a frame for a slot (its flag not yet in perEmitterFlags) writes, later ones add.
//
// Each kernel evaluates its field at the particle (its current or initial position, AffectType)
// and hands it to AffectParticle, which every kernel shares:
//   - the field times VelocityScale, turned by up to AffectorSpread around itself (per particle),
//   - weighted by the distance to the affector (full inside 90% of AffectorRadius, fading to 0
//     at the radius; nothing at radius 0), by the cubic Bernstein curve AgeCoefficients over the
//     particle's normalised age, and, with IsTrailWeighted, by 1 - the trail offset of a trail
//     particle,
//   - added to what the slot's earlier affectors of this frame wrote (BlendMode 0), or blended
//     over it (BlendMode 1), by BlendAmount times the weight.
// Transform places the affector (its centre is the origin, its axis local +Y); TransformInverse
// takes world positions into its space, where the noise fields are shaped.

#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#if defined(FW_KERNEL_AffectForce) || defined(FW_KERNEL_AffectSPH)
#define PARTICLES_USE_ACCELERATION_BUFFER
#define AFFECT_OUTPUT_FLAG PARTICLE_FLAG_ACCELERATION
#else
#define PARTICLES_USE_MOTION_BUFFER
#define AFFECT_OUTPUT_FLAG PARTICLE_FLAG_MOTION
#endif
#if defined(FW_KERNEL_AffectMesh)
#define PARTICLES_USE_MESH_POSITION_BUFFER
#endif
#include "Library/Particles.glsl"
#if defined(FW_KERNEL_AffectMesh)
#include "Library/ParticleMeshSampling.glsl"
#endif
// What the code affector's snippet may read.
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"

uniform uint BlendMode;
uniform float BlendAmount;
uniform uint AffectType;
uniform uint IsTrailWeighted;
uniform mat4 TransformInverse;
uniform vec4 AgeCoefficients;
uniform float AffectorRadius;
uniform float AffectorSpread;
uniform float VelocityScale;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform mat4 Transform;
uniform uvec4 Params;

#if defined(FW_KERNEL_AffectCode)
// The code affector's merged parameters, under the name its merged snippet reads.
layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#endif
#if defined(FW_KERNEL_AffectSPH)
layout(std430) readonly buffer ForceBuffer { vec4 forces[]; };
#endif

uniform shader ParticleShader; // vec3 ParticleShader(in uint idx, in Particle particle): a velocity

#define AFFECT_TYPE_INITIAL_POSITION 1u
#define BLEND_MODE_REPLACE 1u
#define FORCE_MODE_ATTRACT 0u
#define FORCE_MODE_REPEL 1u

vec3 AffectorCentre() { return Transform[3].xyz; }

vec3 AffectorAxis()
{
    vec3 axis = mat3(Transform)[1];
    float axisLength = length(axis);
    return axisLength > 1e-20f ? axis / axisLength : vec3(0.0f, 1.0f, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The shared weighting and blending

// Full inside 90% of the radius, a smooth edge to 0 at the radius; a radius of 0 (or not a
// number) reaches nothing.
float RadiusWeight(in vec3 position)
{
    float radius = AffectorRadius;
    float distanceToCentre = distance(position, AffectorCentre());
    if (!(radius > 0.0f) || !(distanceToCentre < radius))
        return 0.0f;
    float edge = clamp((radius - distanceToCentre) / (0.1f * radius), 0.0f, 1.0f);
    return edge * edge * (3.0f - 2.0f * edge);
}

float AgeWeight(in uint particle)
{
#ifdef HAS_AGE_COEFFICIENTS
    float life = particleLives[particle];
    float t = life > 0.0f ? clamp(particleAges[particle] / life, 0.0f, 1.0f) : 1.0f;
    float s = 1.0f - t;
    vec4 c = AgeCoefficients;
    return s * s * s * c.x + 3.0f * s * s * t * c.y + 3.0f * s * t * t * c.z + t * t * t * c.w;
#else
    return 1.0f;
#endif
}

float TrailWeight(in uint particle)
{
    if (IsTrailWeighted == 0u || particleInitialPositions[particle].m_trailSource == PARTICLE_NONE)
        return 1.0f;
    return 1.0f - clamp(particleVelocities[particle].m_trailOffset, 0.0f, 1.0f);
}

// Turns `value` by a random angle of at most AffectorSpread (uniform over that cap), the same
// for a particle from frame to frame.
vec3 SpreadValue(in vec3 value, in uint seed)
{
#ifdef HAS_ANGLE_SPREAD
    float valueLength = length(value);
    if (!(valueLength > 1e-20f))
        return value;
    vec3 direction = value / valueLength;
    float cosTheta = mix(cos(clamp(AffectorSpread, 0.0f, 3.14159265f)), 1.0f, ParticleRandom(seed, 20u));
    float sinTheta = sqrt(max(1.0f - cosTheta * cosTheta, 0.0f));
    float phi = 6.28318531f * ParticleRandom(seed, 21u);
    vec3 up = abs(direction.y) < 0.999f ? vec3(0.0f, 1.0f, 0.0f) : vec3(1.0f, 0.0f, 0.0f);
    vec3 tangent = normalize(cross(up, direction));
    vec3 bitangent = cross(direction, tangent);
    return ((tangent * cos(phi) + bitangent * sin(phi)) * sinTheta + direction * cosTheta) * valueLength;
#else
    return value;
#endif
}

#ifdef PARTICLES_USE_ACCELERATION_BUFFER
vec3 LoadOutput(in uint particle) { return particleAccelerations[particle].xyz; }
void StoreOutput(in uint particle, in vec3 value) { particleAccelerations[particle] = vec4(value, 0.0f); }
#else
vec3 LoadOutput(in uint particle) { return particleMotions[particle].xyz; }
void StoreOutput(in uint particle, in vec3 value) { particleMotions[particle] = vec4(value, 0.0f); }
#endif

// The particle this invocation affects and the position its field is taken at; false past the
// pass's particles.
bool FetchParticle(out uint particle, out vec3 position)
{
    particle = PARTICLE_NONE;
    position = vec3(0.0f);
    uint listPosition;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, listPosition) || listPosition >= uint(aliveList.length()))
        return false;
    particle = aliveList[listPosition];
    if (particle >= uint(particlePositions.length()) || particleEmitters[particle] >= uint(perEmitterFlags.length()))
        return false;
    position = AffectType == AFFECT_TYPE_INITIAL_POSITION ? particleInitialPositions[particle].m_position
                                                           : particlePositions[particle].m_position;
    return true;
}

void AffectParticle(in uint particle, in vec3 position, in vec3 field)
{
    float weight = RadiusWeight(position) * AgeWeight(particle) * TrailWeight(particle) * BlendAmount;
    vec3 value = SpreadValue(field * VelocityScale, particlePositions[particle].m_seed);
    bool first = (perEmitterFlags[particleEmitters[particle]] & AFFECT_OUTPUT_FLAG) == 0u;
    vec3 previous = first ? vec3(0.0f) : LoadOutput(particle);
    // Weights of 0 leave the earlier value exactly, whatever the field (a NaN included).
    vec3 result = previous;
    if (weight > 0.0f)
        result = BlendMode == BLEND_MODE_REPLACE ? mix(previous, value, min(weight, 1.0f)) : previous + value * weight;
    StoreOutput(particle, result);
}

// ---------------------------------------------------------------------------------------------
// Gradient noise with its analytic gradient, for the noise fields

#if defined(FW_KERNEL_AffectCurl) || defined(FW_KERNEL_AffectTurbulence)
vec3 LatticeGradient(in ivec3 corner, in uint channel)
{
    uvec3 q = uvec3(corner);
    uint h = ParticleHash(q.x ^ ParticleHash(q.y ^ ParticleHash(q.z ^ ParticleHash(channel))));
    // One of the twelve edge directions of the cube: unbiased and cheap.
    uint k = h % 12u;
    vec3 g = k < 4u ? vec3(1.0f, 1.0f, 0.0f) : (k < 8u ? vec3(1.0f, 0.0f, 1.0f) : vec3(0.0f, 1.0f, 1.0f));
    return g * vec3((h & 16u) != 0u ? -1.0f : 1.0f, (h & 32u) != 0u ? -1.0f : 1.0f, (h & 64u) != 0u ? -1.0f : 1.0f);
}

// x: the noise, yzw: its gradient.
vec4 GradientNoise(in vec3 p, in uint channel)
{
    ivec3 i = ivec3(floor(p));
    vec3 f = p - floor(p);
    vec3 u = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
    vec3 du = 30.0f * f * f * (f * (f - 2.0f) + 1.0f);

    vec3 ga = LatticeGradient(i + ivec3(0, 0, 0), channel);
    vec3 gb = LatticeGradient(i + ivec3(1, 0, 0), channel);
    vec3 gc = LatticeGradient(i + ivec3(0, 1, 0), channel);
    vec3 gd = LatticeGradient(i + ivec3(1, 1, 0), channel);
    vec3 ge = LatticeGradient(i + ivec3(0, 0, 1), channel);
    vec3 gf = LatticeGradient(i + ivec3(1, 0, 1), channel);
    vec3 gg = LatticeGradient(i + ivec3(0, 1, 1), channel);
    vec3 gh = LatticeGradient(i + ivec3(1, 1, 1), channel);
    float va = dot(ga, f - vec3(0.0f, 0.0f, 0.0f));
    float vb = dot(gb, f - vec3(1.0f, 0.0f, 0.0f));
    float vc = dot(gc, f - vec3(0.0f, 1.0f, 0.0f));
    float vd = dot(gd, f - vec3(1.0f, 1.0f, 0.0f));
    float ve = dot(ge, f - vec3(0.0f, 0.0f, 1.0f));
    float vf = dot(gf, f - vec3(1.0f, 0.0f, 1.0f));
    float vg = dot(gg, f - vec3(0.0f, 1.0f, 1.0f));
    float vh = dot(gh, f - vec3(1.0f, 1.0f, 1.0f));

    // The trilinear blend of the eight corner ramps, and its derivative by the product rule.
    float k1 = vb - va, k2 = vc - va, k3 = ve - va;
    float k4 = va - vb - vc + vd, k5 = va - vc - ve + vg, k6 = va - vb - ve + vf;
    float k7 = -va + vb + vc - vd + ve - vf - vg + vh;
    float value = va + u.x * k1 + u.y * k2 + u.z * k3 + u.x * u.y * k4 + u.y * u.z * k5 + u.z * u.x * k6 + u.x * u.y * u.z * k7;
    vec3 gradient = ga + u.x * (gb - ga) + u.y * (gc - ga) + u.z * (ge - ga) + u.x * u.y * (ga - gb - gc + gd) +
                    u.y * u.z * (ga - gc - ge + gg) + u.z * u.x * (ga - gb - ge + gf) +
                    u.x * u.y * u.z * (-ga + gb + gc - gd + ge - gf - gg + gh) +
                    du * vec3(k1 + u.y * k4 + u.z * k6 + u.y * u.z * k7, k2 + u.z * k5 + u.x * k4 + u.z * u.x * k7,
                              k3 + u.x * k6 + u.y * k5 + u.x * u.y * k7);
    return vec4(value, gradient);
}

// Params: x scale, y speed, z offset, w the time the field drifted (float bits). The field moves
// through space along a fixed diagonal; moving a field keeps its divergence.
vec3 NoisePoint(in vec3 position)
{
    float scale = uintBitsToFloat(Params.x);
    float drift = uintBitsToFloat(Params.z) + uintBitsToFloat(Params.y) * uintBitsToFloat(Params.w);
    vec3 local = (TransformInverse * vec4(position, 1.0f)).xyz;
    return local * scale + drift * vec3(0.5773503f, 0.5773503f, 0.5773503f);
}
#endif

// ---------------------------------------------------------------------------------------------
// The kernels

#if defined(FW_KERNEL_AffectCode)
_kernel void AffectCode()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    uint trailSource = particleInitialPositions[particle].m_trailSource;
    uint trail = trailSource < uint(particleAges.length()) ? trailSource : particle;
    Particle record = Particle(particlePositions[particle].m_position, particleInitialPositions[particle].m_position,
                               particleVelocities[particle].m_velocity, particleAges[particle], particleLives[particle],
                               particleAges[trail], particleLives[trail], particleVelocities[particle].m_trailOffset);
    AffectParticle(particle, position, ParticleShader(particle, record));
}
#endif

#if defined(FW_KERNEL_AffectCurl)
// The curl of a potential of three noise channels: divergence-free, so the particles swirl
// without bunching. Taken in the affector's space and turned back into the world's, which keeps
// the divergence at 0 for any linear placement.
_kernel void AffectCurl()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    vec3 p = NoisePoint(position);
    vec3 a = GradientNoise(p, 0u).yzw;
    vec3 b = GradientNoise(p, 1u).yzw;
    vec3 c = GradientNoise(p, 2u).yzw;
    vec3 curl = vec3(c.y - b.z, a.z - c.x, b.x - a.y);
    AffectParticle(particle, position, mat3(Transform) * curl);
}
#endif

#if defined(FW_KERNEL_AffectForce)
// Params.x: 0 attract, 1 repel, 2 (and what no mode names) along the affector's axis. A constant
// pull of strength VelocityScale.
_kernel void AffectForce()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    vec3 field = AffectorAxis();
    if (Params.x == FORCE_MODE_ATTRACT || Params.x == FORCE_MODE_REPEL)
    {
        vec3 toCentre = AffectorCentre() - position;
        float distanceToCentre = length(toCentre);
        field = distanceToCentre > 1e-6f ? toCentre / distanceToCentre : vec3(0.0f);
        if (Params.x == FORCE_MODE_REPEL)
            field = -field;
    }
    AffectParticle(particle, position, field);
}
#endif

#if defined(FW_KERNEL_AffectMesh)
// Params: x the seed (integer bits), y the collected instances. Each particle heads for its own
// point on the targets, chosen by its seed and the affector's and placed by Transform: the way
// there per second. The point goes to MeshPositionBuffer. Without a target nothing moves.
_kernel void AffectMesh()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    uint seed = ParticleHash(particlePositions[particle].m_seed ^ ParticleHash(Params.x));
    uint instance;
    vec3 corners[3], normals[3];
    vec3 field = vec3(0.0f);
    if (SampleSourceTriangle(seed, Params.y, instance, corners, normals))
    {
        vec3 w = UniformTriangleWeights(ParticleRandom(seed, 1u), ParticleRandom(seed, 2u));
        vec3 onMesh = MeshWorldPosition(meshData[instance], corners[0] * w.x + corners[1] * w.y + corners[2] * w.z);
        vec3 target = (Transform * vec4(onMesh, 1.0f)).xyz;
        particleMeshPositions[particle] = vec4(onMesh, 0.0f);
        field = target - position;
    }
    AffectParticle(particle, position, field);
}
#endif

#if defined(FW_KERNEL_AffectSPH)
// The fluid solver's acceleration of the particle's slot (Framework/Particles/Internal/TiledSPH.h).
_kernel void AffectSPH()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    AffectParticle(particle, position, particle < uint(forces.length()) ? forces[particle].xyz : vec3(0.0f));
}
#endif

#if defined(FW_KERNEL_AffectTurbulence)
// Four octaves of three noise channels: a field that gusts and also gathers and scatters.
_kernel void AffectTurbulence()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    vec3 p = NoisePoint(position);
    vec3 field = vec3(0.0f);
    float amplitude = 1.0f;
    for (uint octave = 0u; octave < 4u; ++octave)
    {
        field += amplitude * vec3(GradientNoise(p, 3u * octave).x, GradientNoise(p, 3u * octave + 1u).x,
                                  GradientNoise(p, 3u * octave + 2u).x);
        p = p * 2.03f + vec3(17.0f, 31.0f, 47.0f);
        amplitude *= 0.5f;
    }
    AffectParticle(particle, position, mat3(Transform) * field);
}
#endif

#if defined(FW_KERNEL_AffectVelocity)
// Along the affector's axis.
_kernel void AffectVelocity()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    AffectParticle(particle, position, AffectorAxis());
}
#endif

#if defined(FW_KERNEL_AffectVortex)
// Around the affector's axis through its centre: a rigid turn (speed grows with the distance
// from the axis), or, with Params.x = 1.0, the same speed at every distance.
_kernel void AffectVortex()
{
    uint particle;
    vec3 position;
    if (!FetchParticle(particle, position))
        return;
    vec3 axis = AffectorAxis();
    vec3 offset = position - AffectorCentre();
    vec3 field = cross(axis, offset - axis * dot(offset, axis));
    if (uintBitsToFloat(Params.x) != 0.0f)
    {
        float speed = length(field);
        field = speed > 1e-6f ? field / speed : vec3(0.0f);
    }
    AffectParticle(particle, position, field);
}
#endif

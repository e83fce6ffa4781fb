// Vertex stage of the renderers' draws (Framework/Particles/ParticleRenderers.cpp): RenderPoint
// draws one camera-facing quad per listed particle, RenderLine one line per connection. Colours
// come from ParticleDisplayColor (Library/Particles.glsl); sizes through SizeShader, whose merged
// generators may call Blend, Sample and Perlin4D and read constantBuffer.
//
// A point's size is the quad's side in hundredths of the view's height at one unit of distance:
// that is a constant offset in clip space (clip w is the view depth), so a point keeps its world
// size whatever the resolution and shrinks with distance like the scene around it. The default
// size, 2, is a point of about 2 pixels at 10 units in 1080 lines.

#define FW_USE_VIEW_PROJECTION
#define FW_USE_ASPECT
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/Blend.glsl" // Blend, and GetLuminance that the generated size snippet ends with
#include "Library/Noise.glsl"
#include "Library/TextureCache.glsl"

#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_COLOR_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#if defined(FW_KERNEL_RenderPoint)
#define PARTICLES_USE_MOTION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uvec4 Params;
uniform vec4 DoFParams;
uniform uint InputMode;
uniform float InputScale;
uniform uvec3 WrapModes;
uniform vec2 PointScaling;
uniform uint EmitterMask;
uniform uint MaxParticleCount;

layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#if defined(FW_KERNEL_RenderLine)
layout(std430) readonly buffer LineConnectionBuffer { uvec4 lineConnections[]; };
layout(std430) readonly buffer LineConnectionIndexBuffer { uvec2 lineConnectionIndices[]; };
#endif

uniform shader SizeShader; // void SizeShader(in vec3 uvw, inout float d)

out vec4 DrawColor;
out vec2 QuadCoord;      // the quad's corner in [-1, 1]: the blob's radius
out vec2 SpriteTexCoord; // within the particle's frame of the sprite sheet

#if defined(FW_KERNEL_RenderLine)
layout(location = 0) in vec3 Position; // the default line: x -1 at the owner, +1 at the partner

// One instance per listed connection {owner, slot} (Media/Shaders/ParticleLine.comp): the record
// {partner, opacity, age, life} fades in and out over its life.
_kernel void RenderLine()
{
    DrawColor = vec4(0.0f);
    QuadCoord = vec2(0.0f);
    SpriteTexCoord = vec2(0.0f);
    gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f); // outside the clip volume until the line checks out
    uint instance = uint(gl_InstanceID);
    if (instance >= uint(lineConnectionIndices.length()))
        return;
    uvec2 listed = lineConnectionIndices[instance];
    if (listed.y >= uint(lineConnections.length()))
        return;
    uvec4 connection = lineConnections[listed.y];
    uint index = Position.x < 0.0f ? listed.x : connection.x;
    uint capacity = min(uint(particlePositions.length()), min(uint(particleColors.length()), uint(particleInitialColors.length())));
    if (index >= capacity || index >= uint(particleLighting.length()) || index >= uint(particleEmitters.length()))
        return;

    float age = uintBitsToFloat(connection.z), life = uintBitsToFloat(connection.w);
    float fade = life > 0.0f ? sin(3.14159265f * clamp(age / life, 0.0f, 1.0f)) : 0.0f;
    uint slot = particleEmitters[index];
    uint flags = slot < uint(perEmitterFlags.length()) ? perEmitterFlags[slot] : 0u;
    vec4 color = ParticleDisplayColor(flags, particleColors[index], particleInitialColors[index], particleLighting[index]);
    color.a *= uintBitsToFloat(connection.y) * fade;

    vec4 position = ViewProjection * vec4(particlePositions[index].m_position, 1.0f);
    // Depth of field: a line one pixel wide spreads its light over its circle of confusion.
    if (DoFParams.x > 0.0f && position.w > 0.0f)
    {
        float blur = min(abs(position.w - DoFParams.y) * DoFParams.z, DoFParams.w);
        color.a /= 1.0f + 2.0f * blur;
        if (DoFParams.x > 1.5f) // the field-blend view: red before the focus, blue behind it
            color.rgb = position.w < DoFParams.y ? vec3(1.0f, 0.0f, 0.0f) : vec3(0.0f, 0.0f, 1.0f);
    }
    DrawColor = color;
    gl_Position = position;
}
#endif

#if defined(FW_KERNEL_RenderPoint)
layout(location = 0) in vec3 Position;
layout(location = 2) in vec2 TexCoord0;

// The particle of an instance. The sorted lists the state binds hold the masked particles alone;
// the unsorted alive list holds every slot's, grouped by slot, so a partial mask walks its slots.
uint PointParticleIndex(in uint instance)
{
    uint listLength = min(MaxParticleCount, uint(aliveList.length()));
#if !defined(SORT_PARTICLES)
    if (EmitterMask != PARTICLE_ALL_EMITTERS)
    {
        uint slotCount = min(PARTICLE_MAX_EMITTER_COUNT, min(uint(perEmitterCounts.length()), uint(perEmitterIndices.length())));
        uint remaining = instance;
        for (uint slot = 0u; slot < slotCount; ++slot)
        {
            if ((EmitterMask & (1u << slot)) == 0u)
                continue;
            uint count = perEmitterCounts[slot];
            if (remaining < count)
            {
                uint at = perEmitterIndices[slot] + remaining;
                return at < listLength ? aliveList[at] : PARTICLE_NONE;
            }
            remaining -= count;
        }
        return PARTICLE_NONE;
    }
#endif
    return instance < listLength ? aliveList[instance] : PARTICLE_NONE;
}

// Wrap modes: 0 clamp, 2 mirror, repeat otherwise.
float WrapSizeCoordinate(in float x, in uint mode)
{
    if (mode == 0u)
        return clamp(x, 0.0f, 1.0f);
    if (mode == 2u)
        return 1.0f - abs(fract(x * 0.5f) * 2.0f - 1.0f);
    return fract(x);
}

// Where the size snippet samples: the position (0), the birth position (1) or the index (2).
vec3 SizeCoordinate(in uint index, in vec3 position)
{
    vec3 uvw = position;
    if (InputMode == 1u)
        uvw = particleInitialPositions[index].m_position;
    else if (InputMode == 2u)
        uvw = vec3(float(index) / float(max(MaxParticleCount, 1u)));
    uvw *= InputScale;
    return vec3(WrapSizeCoordinate(uvw.x, WrapModes.x), WrapSizeCoordinate(uvw.y, WrapModes.y),
                WrapSizeCoordinate(uvw.z, WrapModes.z));
}

void CullPoint()
{
    DrawColor = vec4(0.0f);
    QuadCoord = vec2(0.0f);
    SpriteTexCoord = vec2(0.0f);
    gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f); // outside the clip volume
}

_kernel void RenderPoint()
{
    uint index = PointParticleIndex(uint(gl_InstanceID));
    uint capacity = min(MaxParticleCount, uint(particlePositions.length()));
    if (index >= capacity)
    {
        CullPoint();
        return;
    }
    float age = particleAges[index];
    float life = particleLives[index];
    if (!(age < life)) // dead this frame, gone at the next compaction
    {
        CullPoint();
        return;
    }
    ParticlePosition particle = particlePositions[index];

    float size = uintBitsToFloat(Params.x & 0x7FFFFFFFu);
    float variance = uintBitsToFloat(Params.y);
    size *= max(1.0f + variance * (ParticleRandom(particle.m_seed, 13u) * 2.0f - 1.0f), 0.0f);
    SizeShader(SizeCoordinate(index, particle.m_position), size);
    size = size > 0.0f ? size : 0.0f; // a negative or NaN size from the snippet draws nothing

    vec4 center = ViewProjection * vec4(particle.m_position, 1.0f);
    // The corner in the view's height units: scaled per axis, then turned to the motion.
    vec2 corner = Position.xy * vec2(PointScaling.y, PointScaling.x);
    if ((Params.x & 0x80000000u) != 0u)
    {
        vec3 motion = particleVelocities[index].m_velocity + particleMotions[index].xyz;
        vec4 ahead = ViewProjection * vec4(particle.m_position + motion, 1.0f);
        vec2 direction = (ahead.xy / max(ahead.w, 1e-6f) - center.xy / max(center.w, 1e-6f)) * vec2(Aspect, 1.0f);
        float length2 = dot(direction, direction);
        if (length2 > 1e-12f)
        {
            vec2 along = direction * inversesqrt(length2);
            corner = corner.x * vec2(along.y, -along.x) + corner.y * along;
        }
    }
    float halfSide = size * 0.01f;

    uint slot = particleEmitters[index];
    uint flags = slot < uint(perEmitterFlags.length()) ? perEmitterFlags[slot] : 0u;
    vec4 color = ParticleDisplayColor(flags, particleColors[index], particleInitialColors[index], particleLighting[index]);

    // Depth of field: the point grows by its circle of confusion and spreads its alpha over it.
    if (DoFParams.x > 0.0f && center.w > 0.0f)
    {
        float pixelsPerClip = 0.5f * ViewportWidthHeight.y / center.w;
        float radius = halfSide * pixelsPerClip;
        float blur = min(abs(center.w - DoFParams.y) * DoFParams.z, DoFParams.w);
        float grown = radius + blur;
        color.a *= grown > 0.0f ? (radius * radius) / (grown * grown) : 1.0f;
        halfSide = grown / pixelsPerClip;
        if (DoFParams.x > 1.5f) // the field-blend view: red before the focus, blue behind it
            color.rgb = center.w < DoFParams.y ? vec3(1.0f, 0.0f, 0.0f) : vec3(0.0f, 0.0f, 1.0f);
    }

    uint columns = max(Params.z, 1u);
    uint rows = max(Params.w, 1u);
    uint frameCount = columns * rows;
    uint frame = min(uint(clamp(age / life, 0.0f, 1.0f) * float(frameCount)), frameCount - 1u);
    SpriteTexCoord = (vec2(float(frame % columns), float(frame / columns)) + TexCoord0) / vec2(float(columns), float(rows));

    DrawColor = color;
    QuadCoord = Position.xy;
    gl_Position = center + vec4(corner.x * halfSide / max(Aspect, 1e-6f), corner.y * halfSide, 0.0f, 0.0f);
}
#endif

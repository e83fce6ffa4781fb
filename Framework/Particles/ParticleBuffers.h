#pragma once

#include "Framework/Particles/ParticleRecords.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/SlotMap.h"
#include "Framework/TypeRecord.h"

namespace Framework
{
struct Emitter;
}

namespace Framework::Rendering
{
class Program;
}

namespace Framework::Particles
{
// The free list of the 32 emitter slots of one particle system. Slots are handed out 0, 1, 2, ...
// from a fresh dispenser, a released slot first again; a slot not in use is never released twice.
struct EmitterIndexDispenser
{
    static constexpr UInt32 MAX_EMITTER_INDEX_COUNT = 32;

    UInt32 m_next[MAX_EMITTER_INDEX_COUNT];
    UInt32 m_head;

    EmitterIndexDispenser() { reset(); }
    void reset();
    // -1 when every slot is in use.
    Int32 allocate();
    void release(UInt32 index);
    // Bit i set while slot i is in use.
    UInt32 getAllocatedMask() const;
};

// The record by which other subsystems designate one particle system and a subset of its
// emitter slots (bit i: slot i, 0xFFFFFFFF: all).
struct ParticleEmitter
{
    const TypeRecord* m_typeRecord;
    ObjectRef<Emitter> m_emitterRef;
    UInt32 m_emitterMask = 0;

    ParticleEmitter();
};

// Splits a direct dispatch of the current program and kernel into chunks of at most 65535 groups,
// setting the program's "DispatchIndex" value to each chunk's first item.
class ParticleDispatcher
{
public:
    ParticleDispatcher(Rendering::Program& program, UInt32 dispatchIndexParameter)
        : m_program(program), m_dispatchIndexParameter(dispatchIndexParameter)
    {
    }

    // `count` items in groups of `localWorkSizeX`; a count of 0 dispatches nothing. Stops at the
    // first failing chunk (reported).
    ErrorCode dispatch(UInt32 count, UInt32 localWorkSizeX);

private:
    Rendering::Program& m_program;
    UInt32 m_dispatchIndexParameter;
};

// The GPU storage of one particle system: per-particle attributes, the alive and dead lists,
// per-emitter-slot counts, list offsets and flags (double-buffered with the lighting), the bounds
// of the particles and a ring of five read-back words through which the CPU learns the alive
// count five frames late. The passes that keep the lists are here: the dispatch arguments of a
// pass over some slots, the compaction after emission, the reset and the bounds.
// Layouts: Media/Shaders/Library/Particles.glsl.
class ParticleBuffers
{
public:
    // 2^23 particles: a 16-byte attribute buffer then holds 128 MiB, the most one storage block
    // binds on the drivers we run on, and a particle index fits the 23 bits the compaction keeps.
    static constexpr UInt32 kMaxParticleCount = 1u << 23;
    // One partial bound per this many particles (8 per thread of a 128-thread reduction group).
    static constexpr UInt32 kParticlesPerBound = 8 * 128;

    ParticleBuffers();
    ~ParticleBuffers();
    ParticleBuffers(const ParticleBuffers&) = delete;
    ParticleBuffers& operator=(const ParticleBuffers&) = delete;

    // Storage for max(maxParticleCount, 1) particles (at most kMaxParticleCount, with a warning),
    // then a reset; replaces storage of another size. When any buffer cannot be made, none is
    // left (the failure is reported): buffers of mixed sizes would let kernels run past the small
    // ones. The read-back ring is kept.
    ErrorCode create(UInt32 maxParticleCount);
    // Frees every buffer and the read-back ring and puts the fields back as constructed (every
    // emitter slot free).
    ErrorCode destroy();

    // The arguments of a pass over the alive particles of the slots in `emitterMask`, in groups of
    // `localWorkSizeX`, into `dispatchCommandBuffer` (one command of this frame's ring). Counts
    // past 65535 groups fold into y: kernels take their item from ParticleWorkIndex().
    ErrorCode writeDispatchArgs(Rendering::BufferRange& dispatchCommandBuffer, UInt32 localWorkSizeX,
                                UInt32 emitterMask = 0xFFFFFFFF);
    // Once a frame after emission, with the system's clamped step: ages the particles, frees
    // those whose age reached their life or whose slot is reset or free, and groups the survivors
    // by ascending slot in list order, with exact per-slot counts and offsets. Flips the current
    // flags and lighting and reads the alive count written five frames before.
    ErrorCode compactBuffers(float elapsedTime);
    // The bounds of the alive particles of the masked slots into m_aabbBuffer.
    ErrorCode computeAABB(UInt32 emitterMask);
    // Every particle free, counts and flags 0; clears m_resetSystem.
    ErrorCode resetBuffers();

    bool isCreated() const { return m_positionBuffer.isCreated(); }
    // The particle capacity (0 while not created).
    UInt32 getMaxParticleCount() const { return m_positionBuffer.getCapacity(); }
    Rendering::StorageBuffer<ParticlePosition>& getPositionBuffer() { return m_positionBuffer; }
    const Rendering::StorageBuffer<UInt32>& getAliveListBuffer() const { return m_aliveListBuffer; }
    const Rendering::StorageBuffer<UInt32>& getAliveListCountBuffer() const { return m_aliveListCountBuffer; }
    Rendering::StorageBuffer<UInt32>& getAliveListBuffer() { return m_aliveListBuffer; }
    Rendering::StorageBuffer<UInt32>& getAliveListCountBuffer() { return m_aliveListCountBuffer; }

    // The capacity create makes for a requested count: at least 1, at most kMaxParticleCount.
    static UInt32 GetCapacity(UInt32 maxParticleCount)
    {
        return maxParticleCount == 0 ? 1 : (maxParticleCount > kMaxParticleCount ? kMaxParticleCount : maxParticleCount);
    }
    // The partial bounds computeAABB makes for `particleCount` particles.
    static UInt32 GetBoundsCount(UInt32 particleCount)
    {
        return particleCount / kParticlesPerBound + (particleCount % kParticlesPerBound != 0 ? 1 : 0);
    }
    // The compaction's scratch words for a capacity of `particleCount` and the slots in use.
    static UInt64 GetCompactionWordCount(UInt32 particleCount, UInt32 emitterMask);
    // The partial-bound buffers that every particle system shares (made by computeAABB).
    static void DestroyBoundsBuffers();

    const TypeRecord* m_typeRecord;
    UInt32 m_currentBufferIndex = 0; // the current lighting and flags buffers; the other holds the previous frame's
    bool m_aabbValid = false;        // m_aabbBuffer holds this frame's bounds of m_aabbEmitterMask
    bool m_resetSystem = false;      // reset requested; the next update resets the system
    bool m_sortParticles = true;     // sort the alive list back to front after advection
    float m_temporalBlend = 0.9f;    // weight of the lighting reprojection; 0 or less: none
    UInt32 m_particleCount = 0;      // the alive count, read back five frames late
    UInt32 m_aabbEmitterMask = 0;
    UInt32 m_emitterResetFlags = 0;  // bit i: kill every particle of slot i at the next compaction
    UInt32 m_colorShadedMask = 0;    // the slots a colour shader shaded since the last compaction

    Rendering::StorageBuffer<ParticlePosition> m_positionBuffer;
    Rendering::StorageBuffer<glm::vec4> m_meshPositionBuffer;
    Rendering::StorageBuffer<ParticleInitialPosition> m_initialPositionBuffer;
    Rendering::StorageBuffer<glm::vec4> m_accelerationBuffer;
    Rendering::StorageBuffer<ParticleVelocity> m_velocityBuffer;
    Rendering::StorageBuffer<glm::vec4> m_motionBuffer;
    Rendering::StorageBuffer<float> m_ageBuffer;
    Rendering::StorageBuffer<float> m_lifeBuffer;
    Rendering::StorageBuffer<UInt32> m_emitterBuffer;
    Rendering::StorageBuffer<ParticleBounds> m_aabbBuffer;
    Rendering::StorageBuffer<ParticleColor> m_colorBuffer;
    Rendering::StorageBuffer<ParticleColor> m_initialColorBuffer;
    Rendering::StorageBuffer<ParticleLighting> m_lightingBuffers[2];
    Rendering::StorageBuffer<UInt32> m_perEmitterCountBuffer;
    Rendering::StorageBuffer<UInt32> m_perEmitterIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_perEmitterFlagsBuffers[2];
    Rendering::StorageBuffer<UInt32> m_aliveListBuffer;
    Rendering::StorageBuffer<UInt32> m_aliveListCountBuffer;
    Rendering::StorageBuffer<UInt32> m_nextAliveListBuffer;      // scratch: compaction, sort keys, gathered lists
    Rendering::StorageBuffer<UInt32> m_nextAliveListCountBuffer; // the alive count before this frame's emission
    Rendering::StorageBuffer<UInt32> m_sortedAliveListBuffer;
    Rendering::StorageBuffer<UInt32> m_deadListBuffer;
    // Word 0 the dead count; words 1 and 2 the dead and alive counts as an emission pass began.
    static constexpr UInt32 kDeadListCountWords = 4;
    Rendering::StorageBuffer<UInt32> m_deadListCountBuffer;

    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_asyncReadbackState;
    EmitterIndexDispenser m_emitterIndexDispenser;
    UInt32 m_filteredEmitterMask = 0xFFFFFFFF; // the mask whose sorted particles m_nextAliveListBuffer holds this frame

    // Partial bounds of computeAABB, shared by every particle system; they only grow.
    static Rendering::StorageBuffer<UInt32> s_boundsCountBuffer;
    static Rendering::StorageBuffer<float> s_minBoundsXBuffer;
    static Rendering::StorageBuffer<float> s_minBoundsYBuffer;
    static Rendering::StorageBuffer<float> s_minBoundsZBuffer;
    static Rendering::StorageBuffer<float> s_maxBoundsXBuffer;
    static Rendering::StorageBuffer<float> s_maxBoundsYBuffer;
    static Rendering::StorageBuffer<float> s_maxBoundsZBuffer;

private:
    // The fields as constructed, storage aside.
    void resetFields();
};

// Binds each particle-buffer parameter that the program declaration P has, under the names every
// particle program gives them: the current lighting and flags as "LightingBuffer" and
// "PerEmitterFlagsBuffer", the other frame's as "PreviousLightingBuffer" and
// "PreviousPerEmitterFlagsBuffer", and the count before this frame's emission also as the emit
// program's "PreviousAliveListCountBuffer". Passes bind what differs (another list as
// "AliveListBuffer", for example) afterwards.
template <typename P>
void BindParticleBuffers(P& program, ParticleBuffers& buffers)
{
    using Rendering::Whole;
    const UInt32 current = buffers.m_currentBufferIndex, previous = 1 - current;
    const auto bind = [&program](UInt32 parameter, const Rendering::BufferBase& buffer) {
        program.setResource(parameter, Whole(buffer));
    };
    if constexpr (requires { program.PositionBuffer; })
        bind(program.PositionBuffer, buffers.m_positionBuffer);
    if constexpr (requires { program.MeshPositionBuffer; })
        bind(program.MeshPositionBuffer, buffers.m_meshPositionBuffer);
    if constexpr (requires { program.InitialPositionBuffer; })
        bind(program.InitialPositionBuffer, buffers.m_initialPositionBuffer);
    if constexpr (requires { program.AccelerationBuffer; })
        bind(program.AccelerationBuffer, buffers.m_accelerationBuffer);
    if constexpr (requires { program.VelocityBuffer; })
        bind(program.VelocityBuffer, buffers.m_velocityBuffer);
    if constexpr (requires { program.MotionBuffer; })
        bind(program.MotionBuffer, buffers.m_motionBuffer);
    if constexpr (requires { program.AgeBuffer; })
        bind(program.AgeBuffer, buffers.m_ageBuffer);
    if constexpr (requires { program.LifeBuffer; })
        bind(program.LifeBuffer, buffers.m_lifeBuffer);
    if constexpr (requires { program.EmitterBuffer; })
        bind(program.EmitterBuffer, buffers.m_emitterBuffer);
    if constexpr (requires { program.ColorBuffer; })
        bind(program.ColorBuffer, buffers.m_colorBuffer);
    if constexpr (requires { program.InitialColorBuffer; })
        bind(program.InitialColorBuffer, buffers.m_initialColorBuffer);
    if constexpr (requires { program.LightingBuffer; })
        bind(program.LightingBuffer, buffers.m_lightingBuffers[current]);
    if constexpr (requires { program.PreviousLightingBuffer; })
        bind(program.PreviousLightingBuffer, buffers.m_lightingBuffers[previous]);
    if constexpr (requires { program.PerEmitterCountBuffer; })
        bind(program.PerEmitterCountBuffer, buffers.m_perEmitterCountBuffer);
    if constexpr (requires { program.PerEmitterIndexBuffer; })
        bind(program.PerEmitterIndexBuffer, buffers.m_perEmitterIndexBuffer);
    if constexpr (requires { program.PerEmitterFlagsBuffer; })
        bind(program.PerEmitterFlagsBuffer, buffers.m_perEmitterFlagsBuffers[current]);
    if constexpr (requires { program.PreviousPerEmitterFlagsBuffer; })
        bind(program.PreviousPerEmitterFlagsBuffer, buffers.m_perEmitterFlagsBuffers[previous]);
    if constexpr (requires { program.AliveListBuffer; })
        bind(program.AliveListBuffer, buffers.m_aliveListBuffer);
    if constexpr (requires { program.AliveListCountBuffer; })
        bind(program.AliveListCountBuffer, buffers.m_aliveListCountBuffer);
    if constexpr (requires { program.NextAliveListBuffer; })
        bind(program.NextAliveListBuffer, buffers.m_nextAliveListBuffer);
    if constexpr (requires { program.NextAliveListCountBuffer; })
        bind(program.NextAliveListCountBuffer, buffers.m_nextAliveListCountBuffer);
    if constexpr (requires { program.PreviousAliveListCountBuffer; })
        bind(program.PreviousAliveListCountBuffer, buffers.m_nextAliveListCountBuffer);
    if constexpr (requires { program.DeadListBuffer; })
        bind(program.DeadListBuffer, buffers.m_deadListBuffer);
    if constexpr (requires { program.DeadListCountBuffer; })
        bind(program.DeadListCountBuffer, buffers.m_deadListCountBuffer);
    if constexpr (requires { program.MaxParticleCount; })
    {
        const UInt32 maxParticleCount = buffers.getMaxParticleCount();
        program.setValue(program.MaxParticleCount, &maxParticleCount, 4);
    }
}
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleEmitter);
FW_TYPE_RECORD(Particles::ParticleBuffers);

namespace Internal
{
// Frees the storage of the particle buffers of emitter id `emitterId` (creating or destroying an
// emitter object does this); ids past the table are ignored.
void DestroyParticleBuffers(UInt32 emitterId);
} // namespace Internal
} // namespace Framework

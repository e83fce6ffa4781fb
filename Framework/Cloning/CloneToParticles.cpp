#include "Framework/Cloning/CloneToParticles.h"

#include "Framework/Cloning/Affectors.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/SceneObjects.h"

#include <algorithm>
#include <bit>

namespace Framework::Cloning
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::WholeRange;

struct CloneToParticlesProgram : ProgramDeclaration<CloneToParticlesProgram>
{
    static constexpr const char* kProgramName = "CloneToParticles";
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer"};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer"};
    ShaderParameterIndex ParticleBuffer{this, "ParticleBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ParticleCountBuffer{this, "ParticleCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleIndexBuffer{this, "ParticleIndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleRemapBuffer{this, "ParticleRemapBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleTotalBuffer{this, "ParticleTotalBuffer"};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer"};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer"};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer"};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer"};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer"};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex CloneCount{this, "CloneCount"};
    ShaderParameterIndex RemapOffset{this, "RemapOffset"};
};

CloneToParticlesProgram s_cloneToParticlesProgram;

FW_DECLARE_KERNEL(CountParticles, 1, 1, 1)
FW_DECLARE_KERNEL(CloneParticles, 64, 1, 1)

constexpr UInt32 kNoParticle = 0xFFFFFFFFu;
// A pick's w: its particle's remap bit under this tag (CloneToParticles.comp).
constexpr UInt32 kPickKeyTag = 0x40000000u;
// Particles carry no size of their own: every clone keeps its input's scale.
constexpr float kParticleSize = 1.0f;

Particles::ParticleBuffers* BuffersOf(const Particles::ParticleEmitter& entry)
{
    const Emitter* emitter = entry.m_emitterRef.get();
    return emitter != nullptr ? emitter->getParticleBuffers() : nullptr;
}
} // namespace

CloneToParticlesAffector::CloneToParticlesAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<CloneToParticlesAffector>(), entity, system)
{
}

CloneToParticlesAffector::~CloneToParticlesAffector()
{
    for (auto& buffer : m_particleBuffers)
        buffer.destroy();
    m_particleCountBuffer.destroy();
    m_particleIndexBuffer.destroy();
    m_particleRemapBuffer.destroy();
    m_particleTotalBuffer.destroy();
}

ErrorCode CloneToParticlesAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    if (m_emitters.isEmpty())
    {
        // Without an emitter no particle lives: that is a count, and the one kept until the
        // ring's first reads after the emitters come back.
        m_useCounter = 0;
        m_placed.clear();
        m_hasCount = true;
        return ERROR_CODE_NONE;
    }
    const UInt32 n = std::min(m_cloneCount, kMaxPicks);
    const UInt32 slots = std::max(n, 1u);

    // The buffers grow with the clone count and never shrink; what they held is of no use then.
    if (m_particleBuffers[0].getCapacity() < slots || !m_particleBuffers[0].isCreated())
    {
        for (auto& buffer : m_particleBuffers)
        {
            buffer.destroy();
            if (const ErrorCode code = buffer.create(slots, CPU_ACCESS_MODE_READ))
                return FW_CALL_FAILED(code, "m_particleBuffers[i].create(MaxOfPair(cloneCountPerInstance, 1u), "
                                            "Rendering::CPU_ACCESS_MODE_READ)");
        }
        m_particleIndexBuffer.destroy();
        if (const ErrorCode code = m_particleIndexBuffer.create(slots))
            return FW_CALL_FAILED(code, "m_particleIndexBuffer.create(MaxOfPair(cloneCountPerInstance, 1u))");
        m_useCounter = 0;
    }

    // One bit per particle of the listed emitters, summed in 64 bits: a long list of large systems
    // must not wrap round to a small buffer.
    UInt64 maxParticleCount = 0;
    for (const Particles::ParticleEmitter& entry : m_emitters)
        if (const Particles::ParticleBuffers* buffers = BuffersOf(entry))
            maxParticleCount += buffers->getMaxParticleCount();
    const UInt64 remapWords = (maxParticleCount + 31) >> 5;
    if (remapWords > (128u << 20) / 4u)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The listed emitters' %llu particles exceed the picks' bit table (0x%x: %s)",
                       static_cast<unsigned long long>(maxParticleCount), ERROR_CODE_INVALID_ARGUMENT,
                       GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
    if (m_particleRemapBuffer.getCapacity() != remapWords || !m_particleRemapBuffer.isCreated())
    {
        m_particleRemapBuffer.destroy();
        if (const ErrorCode code = m_particleRemapBuffer.create(std::max(UInt32(remapWords), 1u)))
            return FW_CALL_FAILED(code, "m_particleRemapBuffer.create((maxParticleCount + 31) >> 5)");
        m_useCounter = 0;
    }
    if (m_useCounter == 0)
    {
        FW_TRY(Rendering::RenderInterface::Clear(m_particleIndexBuffer));
        FW_TRY(Rendering::RenderInterface::Clear(m_particleRemapBuffer));
    }
    if (!m_particleCountBuffer.isCreated())
        FW_TRY(m_particleCountBuffer.create(1));
    if (!m_particleTotalBuffer.isCreated())
        FW_TRY(m_particleTotalBuffer.create(1));

    // This use's passes fill slot s; the slot's content from five uses ago is read first, before
    // they are recorded (on a GPU that runs behind, the new passes could otherwise reach it).
    const UInt32 used = m_useCounter;
    const UInt32 slot = used % kRingSize;
    if (used >= kRingSize)
    {
        const auto* picks = static_cast<const glm::vec4*>(m_particleBuffers[slot].m_mappedData);
        if (picks == nullptr)
            return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The picked particles' read-back buffer is not mapped");
        if (const ErrorCode code = readPicks(picks, std::min(n, m_particleBuffers[slot].getCapacity())))
            return code;
    }
    else if (n == 0)
    {
        // No pick asked for: nothing to wait for.
        m_placed.clear();
        m_hasCount = true;
    }
    // Until the ring's first read the last count read stands. Before any, the inputs stand in
    // for the clones while the listed systems are known to hold live particles: the entity keeps
    // showing as it did without the affector rather than blanking for five frames. Known to hold
    // none (a template that only its clones should show, say), there is nothing to show yet.
    ErrorCode placed = ERROR_CODE_NONE;
    if (m_hasCount)
        placed = placeLastRead(inMatrices, outMatrices);
    else if (isAnyParticleKnownAlive())
        placed = passInputs(inMatrices, outMatrices);
    if (placed != ERROR_CODE_NONE)
        return placed;

    if (const ErrorCode code = dispatch(slot, n); code != ERROR_CODE_NONE)
    {
        outMatrices.clear();
        return code;
    }
    if (++m_useCounter == 2 * kRingSize)
        m_useCounter = kRingSize;
    return ERROR_CODE_NONE;
}

ErrorCode CloneToParticlesAffector::dispatch(UInt32 slot, UInt32 cloneCount)
{
    CloneToParticlesProgram& program = s_cloneToParticlesProgram;
    const ScopedProgramPass pass(program);
    StorageBuffer<glm::vec4>& particleBuffer = m_particleBuffers[slot];

    // Count pass: the total of the listed emitters' picked particles.
    program.setResource(program.ParticleCountBuffer, ToResourceAccess(WholeRange(m_particleTotalBuffer)));
    FW_TRY(Rendering::RenderInterface::Clear(m_particleCountBuffer));
    FW_TRY(Rendering::RenderInterface::Clear(m_particleTotalBuffer));
    FW_TRY(Rendering::RenderInterface::Clear(particleBuffer));
    Kernel* count = GetKernelCountParticles();
    for (const Particles::ParticleEmitter& entry : m_emitters)
    {
        Particles::ParticleBuffers* buffers = BuffersOf(entry);
        if (buffers == nullptr)
            continue;
        program.setResource(program.AliveListCountBuffer, ToResourceAccess(WholeRange(buffers->m_aliveListCountBuffer)));
        program.setResource(program.PerEmitterCountBuffer, ToResourceAccess(WholeRange(buffers->m_perEmitterCountBuffer)));
        program.setResource(program.AliveListBuffer, ToResourceAccess(WholeRange(buffers->m_aliveListBuffer)));
        program.setValue(program.EmitterMask, &entry.m_emitterMask, 4);
        FW_TRY(Rendering::Internal::DispatchKernel(count, 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)"));
    }

    // Clone pass: every slot keeps or takes a particle of the emitter its share falls on.
    program.setResource(program.ParticleCountBuffer, ToResourceAccess(WholeRange(m_particleCountBuffer)));
    program.setResource(program.ParticleIndexBuffer, ToResourceAccess(WholeRange(m_particleIndexBuffer)));
    program.setResource(program.ParticleRemapBuffer, ToResourceAccess(WholeRange(m_particleRemapBuffer)));
    program.setResource(program.ParticleTotalBuffer, ToResourceAccess(WholeRange(m_particleTotalBuffer)));
    program.setResource(program.ParticleBuffer, ToResourceAccess(WholeRange(particleBuffer)));
    program.setValue(program.CloneCount, &cloneCount, 4);
    Kernel* clone = GetKernelCloneParticles();
    const UInt32 numGroupsX = clone->calculateNumGroupsX(cloneCount);
    UInt32 remapOffset = 0;
    for (const Particles::ParticleEmitter& entry : m_emitters)
    {
        Particles::ParticleBuffers* buffers = BuffersOf(entry);
        if (buffers == nullptr)
            continue;
        Particles::BindParticleBuffers(program, *buffers);
        program.setValue(program.EmitterMask, &entry.m_emitterMask, 4);
        program.setValue(program.RemapOffset, &remapOffset, 4);
        if (numGroupsX > 0)
            FW_TRY(Rendering::Internal::DispatchKernel(clone, numGroupsX, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
        FW_TRY(Rendering::Internal::DispatchKernel(count, 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)"));
        remapOffset += buffers->getMaxParticleCount();
    }
    return ERROR_CODE_NONE;
}

ErrorCode CloneToParticlesAffector::readPicks(const glm::vec4* picks, UInt32 count)
{
    // The clones in the order of their particles' bits: which free slot takes a new particle
    // follows the order of the GPU's atomics and differs from run to run; the bits do not.
    m_order.clear();
    for (UInt32 j = 0; j < count; ++j)
        if (std::bit_cast<UInt32>(picks[j].x) != kNoParticle)
            m_order.pushBack((UInt64(std::bit_cast<UInt32>(picks[j].w) & ~kPickKeyTag) << 32) | j);
    std::sort(m_order.begin(), m_order.end());
    const UInt32 picked = m_order.size();
    if (!m_placed.resize(picked))
    {
        m_placed.clear();
        m_hasCount = false;
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the placed particles to %u (0x%x: %s)", picked,
                       ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    }
    for (UInt32 r = 0; r < picked; ++r)
        m_placed[r] = glm::vec3(picks[UInt32(m_order.begin()[r])]);
    m_hasCount = true;
    return ERROR_CODE_NONE;
}

ErrorCode CloneToParticlesAffector::placeClones(const glm::vec4* picks, UInt32 count, const MatrixList& inMatrices,
                                                MatrixList& outMatrices)
{
    if (const ErrorCode code = readPicks(picks, count))
        return code;
    return placeLastRead(inMatrices, outMatrices);
}

ErrorCode CloneToParticlesAffector::placeLastRead(const MatrixList& inMatrices, MatrixList& outMatrices) const
{
    const UInt32 picked = m_placed.size();
    UInt32 total = 0;
    if (const ErrorCode code = CheckCloneCount(picked, inMatrices.size(), "Clone to particles", total))
        return code;
    if (const ErrorCode code = SizeOutput(outMatrices, total); code != ERROR_CODE_NONE)
        return code;
    const glm::mat4 T = m_matrix;
    const UInt32 inputs = inMatrices.size();
    ParallelForEach(picked, 64, [&](UInt32 r) {
        glm::mat4 M(1.0f);
        RecomposeMatrixFromComponents(m_placed[r], glm::vec3(0.0f), glm::vec3(kParticleSize), M);
        for (UInt32 k = 0; k < inputs; ++k)
            outMatrices[k * picked + r] = inMatrices[k] * T * M;
    });
    return ERROR_CODE_NONE;
}

bool CloneToParticlesAffector::isAnyParticleKnownAlive() const
{
    // Each system's own alive count, read back five frames late as the picks are.
    for (const Particles::ParticleEmitter& entry : m_emitters)
        if (const Particles::ParticleBuffers* buffers = BuffersOf(entry); buffers != nullptr && buffers->m_particleCount > 0)
            return true;
    return false;
}

ErrorCode CloneToParticlesAffector::passInputs(const MatrixList& inMatrices, MatrixList& outMatrices)
{
    if (const ErrorCode code = SizeOutput(outMatrices, inMatrices.size()); code != ERROR_CODE_NONE)
        return code;
    std::copy(inMatrices.begin(), inMatrices.end(), outMatrices.begin());
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning

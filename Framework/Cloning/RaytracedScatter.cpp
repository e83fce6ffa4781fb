/*
 * Drops clones onto the scene's surfaces by tracing rays on the GPU and reading the hits back five
 * uses later. apply() first places clones from the oldest slot of a ring of read-back buffers,
 * then has trace() refill that same slot. trace() queues one kernel that prepares the rays, the
 * intersection, one kernel that resolves the hits, and the copy into the slot. m_resultIndex ties
 * the two together and must not advance between them. Until five traces have gone through since
 * the last reset(), the output stays empty.
 */
#include "Framework/Cloning/RaytracedScatter.h"

#include "Framework/Cloning/Affectors.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace Framework::Cloning
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::WholeRange;

// Both kernels below share this one set of parameters, so trace() binds them a single time, ahead
// of the first dispatch.
struct RaytracedScatterProgram : ProgramDeclaration<RaytracedScatterProgram>
{
    static constexpr const char* kProgramName = "RaytracedScatter";
    ShaderParameterIndex RayBuffer{this, "RayBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer"};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ResultBuffer{this, "ResultBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer"};
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer"};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer"};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
    ShaderParameterIndex InstanceBuffer{this, "InstanceBuffer"};
    ShaderParameterIndex InstanceCount{this, "InstanceCount"};
    ShaderParameterIndex ScatterDirection{this, "ScatterDirection"};
};

RaytracedScatterProgram s_raytracedScatterProgram;

// Groups are 64 wide: 100 clones need two of them, 128 threads, so the true number of clones
// travels separately in InstanceCount.
FW_DECLARE_KERNEL(PrepareScatter, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveScatter, 64, 1, 1)

// Restores the render state and unbinds the program's parameters on every way out of a trace.
struct ScopedScatterPass
{
    ScopedScatterPass() { RenderInterface::s_program = &s_raytracedScatterProgram; }
    ~ScopedScatterPass() { s_raytracedScatterProgram.reflect(); }
    // As a member it is set up before the constructor body selects the program and torn down after
    // the destructor body has run, so the parameters are unbound first and the state is restored
    // last.
    Rendering::Internal::ScopedRenderState m_renderState;
};

// As a float this bit pattern is a NaN, which no real position equals; a clone placed at the
// origin still counts as placed.
constexpr UInt32 kNoPlacement = 0xFFFFFFFFu;

// Compares bits, not floats: a NaN is unequal even to itself, so a float comparison could not find
// the marker.
bool HasPlacement(const glm::vec3& position) { return std::bit_cast<UInt32>(position.x) != kNoPlacement; }

glm::vec3 DecodeNormal(UInt32 packed)
{
    // Maps a byte from 0..255 to -1..1. Zero has no exact code: 127 gives about -0.004 and 128
    // about 0.004, so the decoded vector is slightly off unit length and placeClones() normalises
    // it.
    return glm::vec3(float(packed & 0xFFu), float((packed >> 8) & 0xFFu), float((packed >> 16) & 0xFFu)) / 255.0f * 2.0f -
           1.0f;
}

// The rotation that turns +y onto `normal`, so a clone stands on the surface along its normal:
// acos(normal.y) about normalize((0, 1, 0) x normal).
glm::mat4 RotationToNormal(const glm::vec3& normal)
{
    // Blended normals arrive shortened: halfway between +x and +y the length is about 0.71. Two
    // opposite normals can cancel to zero, which counts as +y and gives no turn.
    const float length = glm::length(normal);
    const glm::vec3 unit = length > 0.0f ? normal / length : glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 axis = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), unit);
    const float sine = glm::length(axis);
    // Rounding can leave unit.y a hair above 1, where acos would return NaN and spoil the whole
    // matrix.
    const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, unit.y)));
    // Along +y there is nothing to turn; along -y any horizontal axis does.
    if (!(sine > 1e-6f))
        return unit.y >= 0.0f ? glm::mat4(1.0f) : glm::mat4_cast(glm::angleAxis(angle, glm::vec3(1.0f, 0.0f, 0.0f)));
    // Dividing by the sine makes the axis unit length, as angleAxis needs. For the normal (1, 0,
    // 0) the axis is (0, 0, -1) and the angle 90 degrees, which takes +y to +x.
    return glm::mat4_cast(glm::angleAxis(angle, axis / sine));
}
} // namespace

RaytracedScatterAffector::RaytracedScatterAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<RaytracedScatterAffector>(), entity, system)
{
}

RaytracedScatterAffector::~RaytracedScatterAffector()
{
    m_rayBuffer.destroy();
    m_rayHitBuffer.destroy();
    m_rayCountBuffer.destroy();
    m_resultBuffer.destroy();
    for (auto& buffer : m_resultBuffers)
        buffer.destroy();
}

// Forgets the pending results and the history but keeps the buffers. With the index back at 0, old
// slot contents are not read before a new trace has overwritten them.
void RaytracedScatterAffector::reset()
{
    for (UInt32& count : m_resultCounts)
        count = 0;
    m_resultIndex = 0;
    m_history.clear();
}

ErrorCode RaytracedScatterAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime)
{
    const UInt32 n = inMatrices.size();
    auto* lighting = static_cast<Lighting::LightingSystem*>(m_system ? m_system->m_linkedLightingSystem : nullptr);
    if (lighting == nullptr)
    {
        static bool s_reported = false;
        if (!s_reported)
            FW_WARN("The raytraced scatter affector has no lighting system to trace with");
        s_reported = true;
    }
    // Leaving with an empty output and no error lets the chain go on: the affectors after this one
    // run on an empty list.
    if (n == 0 || lighting == nullptr || !(lighting->m_requirements & Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE))
    {
        reset();
        return ERROR_CODE_NONE;
    }

    // Nothing to trace against or along (checked before any GPU work: without shapes there is
    // nothing the buffers could be used for).
    const glm::vec3 direction(m_scatterDirection);
    // Written as a negated comparison so that a NaN direction stops here too. trace() normalises
    // this vector and relies on its length being above zero.
    if (lighting->m_triangleStream.getShapeCount() == 0 || !(glm::length(direction) > 0.0f))
    {
        reset();
        return ERROR_CODE_NONE;
    }

    // The buffers grow to the clone count and never shrink; what they held is of no use then.
    if (m_resultBuffers[0].getCapacity() < n || !m_resultBuffers[0].isCreated())
    {
        // Going from 100 clones to 101 discards the five pending slots, so the output is empty for
        // the next five uses.
        reset();
        m_rayBuffer.destroy();
        m_rayHitBuffer.destroy();
        m_resultBuffer.destroy();
        FW_TRY(m_rayBuffer.create(n));
        FW_TRY(m_rayHitBuffer.create(n));
        FW_TRY(m_resultBuffer.create(n));
        for (UInt32 i = 0; i < kRingSize; ++i)
        {
            m_resultBuffers[i].destroy();
            if (const ErrorCode code = m_resultBuffers[i].create(n, CPU_ACCESS_MODE_READ))
                return FW_CALL_FAILED(code, "m_resultBuffers[i].create(instanceCount, Rendering::CPU_ACCESS_MODE_READ)");
        }
    }
    if (!m_rayCountBuffer.isCreated())
        FW_TRY(m_rayCountBuffer.create(1));

    // This use's trace goes into slot s, whose content from five uses ago is read first: the
    // frame loop's fencing has let the GPU finish that one, and the new copy is queued behind.
    const UInt32 slot = m_resultIndex % kRingSize;
    if (m_resultIndex >= kRingSize)
    {
        // The share of the way to the new hit covered in this use, scaled by time: 24 x 2.5 = 60,
        // so with m_temporalBlend 0.9 a step of 1/60 s gives 0.1 and one of 1/30 s gives 0.2. At
        // m_temporalBlend 0 a 1/60 s step goes straight to the hit; at 1 a clone that has been
        // placed stays put.
        const float blend = std::fmax(0.0f, std::fmin(1.0f, std::fabs(elapsedTime) * 24.0f * 2.5f *
                                                                 std::fmax(0.0f, std::fmin(1.0f, 1.0f - m_temporalBlend))));
        const auto* results = static_cast<const ScatterResult*>(m_resultBuffers[slot].m_mappedData);
        // Clones beyond this use's inputs have no matrix to place: the results of a longer list
        // are cut to the current one.
        const UInt32 count = std::min(m_resultCounts[slot], n);
        // The output may be shorter than the input: with 5 results in the slot and 8 inputs now, 5
        // clones come out, and the other 3 follow once a trace that included them is read back.
        if (const ErrorCode code = SizeOutput(outMatrices, count); code != ERROR_CODE_NONE)
            return code;
        if (const ErrorCode code = placeClones(results, count, blend, inMatrices, outMatrices); code != ERROR_CODE_NONE)
            return code;
    }

    // Comes after the placing because it queues a copy over the slot just read. On failure the
    // count and index stay as they were, so the next use takes the same slot, and clearing the
    // output keeps the clones placed above from being shown.
    if (const ErrorCode code = trace(inMatrices); code != ERROR_CODE_NONE)
    {
        outMatrices.clear();
        return code;
    }
    m_resultCounts[slot] = n;
    // Wraps from 10 to 5, not to 0: the slot is the same (both give 0 modulo 5), but the index
    // stays at or above kRingSize, which marks the ring as filled.
    if (++m_resultIndex == 2 * kRingSize)
        m_resultIndex = kRingSize;
    return ERROR_CODE_NONE;
}

// Expects what apply() has checked: a lighting system, at least one shape, a direction of non-zero
// length and buffers with room for the inputs.
ErrorCode RaytracedScatterAffector::trace(const MatrixList& inMatrices)
{
    const UInt32 n = inMatrices.size();
    auto* lighting = static_cast<Lighting::LightingSystem*>(m_system->m_linkedLightingSystem);
    const Raytracing::TriangleStream& stream = lighting->m_triangleStream;
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr || store->m_indexBuffer == nullptr || store->m_vertexBuffer == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");

    const ScopedScatterPass pass;
    RaytracedScatterProgram& program = s_raytracedScatterProgram;
    const BufferRange positions = RenderInterface::AllocateConstantBuffer<glm::vec4>(n);
    auto* mapped = static_cast<glm::vec4*>(positions.getMappedData());
    if (mapped == nullptr || positions.m_count == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the positions of %u clones", n);
    // Column 3 is the translation. Nothing else of the matrix is uploaded, so a clone's rotation
    // and scale have no influence on its ray.
    for (UInt32 i = 0; i < n; ++i)
        mapped[i] = inMatrices[i][3];

    // The length of the xyz part is dropped here, while w is passed on unchanged.
    const glm::vec3 direction = glm::normalize(glm::vec3(m_scatterDirection));
    const glm::vec4 scatterDirection(direction, m_scatterDirection.w);
    program.setResource(program.RayBuffer, ToResourceAccess(WholeRange(m_rayBuffer)));
    program.setResource(program.RayHitBuffer, ToResourceAccess(WholeRange(m_rayHitBuffer)));
    program.setResource(program.RayCountBuffer, ToResourceAccess(WholeRange(m_rayCountBuffer)));
    program.setResource(program.ResultBuffer, ToResourceAccess(WholeRange(m_resultBuffer)));
    program.setResource(program.IndexBuffer, ToResourceAccess(WholeRange(*store->m_indexBuffer)));
    program.setResource(program.VertexBuffer, ToResourceAccess(WholeRange(*store->m_vertexBuffer)));
    program.setResource(program.ShapeBuffer,
                        ToResourceAccess(WholeRange(const_cast<StorageBuffer<Raytracing::ShapeRecord>&>(stream.getShapeBuffer()))));
    program.setResource(program.MeshDataBuffer, ToResourceAccess(WholeRange(
                                                    const_cast<StorageBuffer<MeshData>&>(stream.getMeshDataBuffer()))));
    program.setResource(program.InstanceBuffer, ToResourceAccess(positions));
    program.setValue(program.InstanceCount, &n, sizeof(n));
    program.setValue(program.ScatterDirection, &scatterDirection, sizeof(scatterDirection));

    BufferRange ownClones;
    // Done ahead of the first dispatch, so a failed allocation returns before any kernel of this
    // trace is queued.
    FW_TRY(markOwnClones(stream, ownClones));

    Kernel* prepare = GetKernelPrepareScatter();
    FW_TRY(Rendering::Internal::DispatchKernel(prepare, prepare->calculateNumGroupsX(n),
                                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
    Raytracing::AccelerationStructure& accelerationStructure = lighting->m_accelerationStructure;
    if (const ErrorCode code =
            accelerationStructure.intersectClosestIgnoring(m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer, nullptr, ownClones))
        return FW_CALL_FAILED(code, "accelerationStructure.intersectClosestIgnoring(m_rayBuffer, m_rayHitBuffer, "
                                    "&m_rayCountBuffer, nullptr, ownClones)");
    RenderInterface::s_program = &program; // the trace ran programs of its own
    Kernel* resolve = GetKernelResolveScatter();
    FW_TRY(Rendering::Internal::DispatchKernel(resolve, resolve->calculateNumGroupsX(n),
                                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
    // The slot apply() has just read, since the index moves on only after this call succeeds.
    const UInt32 slot = m_resultIndex % kRingSize;
    // Copies the whole capacity, not just this use's clones. What lies past them is left over from
    // longer lists, and m_resultCounts keeps it from being read.
    const UInt32 count = std::min(m_resultBuffers[slot].getCapacity(), m_resultBuffer.getCapacity());
    if (const ErrorCode code = RenderInterface::Copy(m_resultBuffers[slot], 0, m_resultBuffer, 0, count))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Copy(m_resultBuffers[m_resultIndex % "
                                    "static_cast<UInt32>(sizeof(m_resultBuffers) / sizeof(*(m_resultBuffers)))], "
                                    "m_resultBuffer)");
    return ERROR_CODE_NONE;
}

// The structure is last frame's, built after this entity's clones were placed: it holds them where
// this scatter put them. Met, they would catch their own rays, and each clone would land on its last
// self, a little higher every frame. The groups still name the clones that build saw: this entity's
// are made and placed only after its chain, which this call is part of, has run.
ErrorCode RaytracedScatterAffector::markOwnClones(const Raytracing::TriangleStream& stream, BufferRange& ignoredShapes)
{
    m_ownCloneIds.clear();
    SparseSet<CloneGroup<Instance>>& groups = m_system->m_instanceClones;
    for (UInt32 g = 0; g < groups.size(); ++g)
    {
        // Groups are kept per source instance, so an entity with several instances has several
        // groups and the search must not stop at the first match.
        const CloneGroup<Instance>& group = groups.begin()[g];
        if (!(group.m_transform == m_object))
            continue;
        for (const ObjectRef<Instance>& clone : group.m_clones)
            if (const Instance* instance = clone.get())
                m_ownCloneIds.pushBack(static_cast<Int32>(instance->m_id));
    }
    // The binary search below, run for each shape, needs the ids in ascending order.
    std::sort(m_ownCloneIds.begin(), m_ownCloneIds.end());

    const UInt32 shapeCount = stream.getShapeCount();
    // One bit per shape, rounded up to whole words: 70 shapes take 3 words, and shape 69 is bit 5
    // of word 2.
    const UInt32 wordCount = (shapeCount + 31) / 32;
    ignoredShapes = RenderInterface::AllocateConstantBuffer<UInt32>(wordCount);
    auto* words = static_cast<UInt32*>(ignoredShapes.getMappedData());
    if (words == nullptr || ignoredShapes.m_count != wordCount)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the ignored shapes of %u shapes", shapeCount);
    // The loop below only sets bits, so a word that did not start at zero could hide shapes that
    // are not this entity's.
    std::fill(words, words + wordCount, 0u);
    const Vector<Int32>& shapeInstanceIds = stream.getShapeInstanceIds();
    // Shapes without a known instance id stay unmarked, so rays can still hit them.
    const UInt32 known = std::min(shapeCount, shapeInstanceIds.size());
    for (UInt32 shape = 0; shape < known; ++shape)
        if (std::binary_search(m_ownCloneIds.begin(), m_ownCloneIds.end(), shapeInstanceIds[shape]))
            words[shape / 32] |= 1u << (shape % 32);
    return ERROR_CODE_NONE;
}

// Result, history entry, input and output belong together by index. The caller must have sized
// outMatrices to `count` and pass at least that many inputs.
ErrorCode RaytracedScatterAffector::placeClones(const ScatterResult* results, UInt32 count, float blend,
                                                const MatrixList& inMatrices, MatrixList& outMatrices)
{
    // Taken before the resize, since entries from here on hold no earlier placement. Going from 3
    // to 5, clones 3 and 4 go straight to their hits without blending.
    const UInt32 previous = m_history.size();
    // Placing writes each clone's history entry.
    if (!m_history.resize(count))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the placement history to %u clones (0x%x: %s)", count,
                       ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    const glm::mat4 T = m_matrix;
    // Each run touches just the history and output entries of its own index, so the runs need no
    // lock.
    ParallelForEach(count, 64, [&](UInt32 c) {
        const ScatterResult& result = results[c];
        History& history = m_history[c];
        if (result.m_normal == kScatterMiss)
        {
            // Marks the clone as unplaced, so that its next hit is taken as it is and not blended
            // from the place it had before the miss.
            history.m_position = glm::vec3(std::bit_cast<float>(kNoPlacement));
            // An all-zero matrix shrinks the clone to a point but keeps its entry, so the clones
            // behind it keep their indices and with them their history.
            outMatrices[c] = glm::mat4(0.0f);
            return;
        }
        const glm::vec3 hit(result.m_position[0], result.m_position[1], result.m_position[2]);
        glm::vec3 normal = DecodeNormal(result.m_normal);
        const float length = glm::length(normal);
        normal = length > 0.0f ? normal / length : glm::vec3(0.0f, 1.0f, 0.0f);
        glm::vec3 position = hit;
        if (c < previous && HasPlacement(history.m_position))
        {
            // The distance left shrinks by the same factor in every step: with a blend of 0.1, a
            // history at x = 10 and a hit at x = 20, the clone goes to 11, then 11.9.
            position = blend * hit + (1.0f - blend) * history.m_position;
            normal = (1.0f - blend) * history.m_normal + blend * normal; // not renormalised
        }
        // Stores the blended place, not the hit, so the next use continues from where the clone
        // was put.
        history.m_position = position;
        history.m_normal = normal;
        // The move to the hit is a world-space one: taken in the clone's own frame, a scaled or
        // turned clone would land elsewhere.
        const glm::vec3 offset = position - glm::vec3(inMatrices[c][3]);
        // The offset cancels the input's translation: an input at (1, 5, 0) with a placement at
        // (1, 2, 0) is moved by (0, -3, 0). An input that has moved since its ray was traced
        // therefore still lands on the traced spot, plus whatever shift T adds.
        outMatrices[c] = glm::translate(glm::mat4(1.0f), offset) * inMatrices[c] * T * RotationToNormal(normal);
    });
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning

#pragma once

#include "Framework/Cloning/Cloning.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec4.hpp>

namespace Framework::Raytracing
{
class TriangleStream;
}

namespace Framework::Cloning
{
// One clone's scatter result, 16 bytes (GLSL: Media/Shaders/RaytracedScatter.comp): the hit
// point, and the hit normal packed 8 bits per axis (b / 255 x 2 - 1, x in the low byte), or
// kScatterMiss.
struct ScatterResult
{
    float m_position[3];
    UInt32 m_normal;
};
static_assert(sizeof(ScatterResult) == 16);
inline constexpr UInt32 kScatterMiss = 0xFFFFFFFFu;

// Drops every clone onto the scene: a ray from the clone's position (lifted by the direction's w
// along it) against the direction traces the lighting system's acceleration structure, passing
// through the instances this entity clones, and the clone moves to the hit, turned so that its y
// axis follows the surface normal. Results come back through a ring of five read-back buffers and
// are used five uses after their trace, blended over time with the clone's last placement; the
// output is empty for the first five uses after a reset. A clone whose ray misses gets the
// all-zero matrix.
class RaytracedScatterAffector : public ClonerComponentBase
{
public:
    static constexpr UInt32 kRingSize = 5;

    RaytracedScatterAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ~RaytracedScatterAffector() override;

    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // Places the clones from `results` (one per clone of the use that traced them) with blend
    // weight `blend`; the CPU half of apply. Code 7 (reported, nothing placed) when the history
    // cannot hold `count` clones.
    ErrorCode placeClones(const ScatterResult* results, UInt32 count, float blend, const MatrixList& inMatrices,
                          MatrixList& outMatrices);
    // No results in the ring, no history.
    void reset();

    struct History
    {
        glm::vec3 m_position; // x holds the bits 0xFFFFFFFF when the clone has no placement
        glm::vec3 m_normal;
    };

    float m_temporalBlend = 0.9f;
    glm::vec4 m_scatterDirection{0.0f, 1.0f, 0.0f, 0.1f};
    Rendering::StorageBuffer<Raytracing::Ray> m_rayBuffer;
    Rendering::StorageBuffer<Raytracing::RayHit> m_rayHitBuffer;
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<ScatterResult> m_resultBuffer;
    Rendering::StorageBuffer<ScatterResult> m_resultBuffers[kRingSize];
    UInt32 m_resultCounts[kRingSize] = {};
    UInt32 m_resultIndex = 0; // uses: 0, 1, ..., 9, then 5 to 9 again
    Vector<History> m_history;

private:
    ErrorCode trace(const MatrixList& inMatrices);
    // One bit per shape of the structure's stream, set for the shapes of this entity's clones.
    ErrorCode markOwnClones(const Raytracing::TriangleStream& stream, Rendering::BufferRange& ignoredShapes);

    Vector<Int32> m_ownCloneIds; // scratch of markOwnClones: instance ids, ascending
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::RaytracedScatterAffector);
}

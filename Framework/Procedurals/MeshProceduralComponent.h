#pragma once

#include "Framework/Procedurals/Internal/MeshField.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Vector.h"

#include <atomic>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Procedurals
{
// The signed distance to the triangles of some mesh instances, built on the GPU into a 3D texture
// (program GenerateSDF) and sampled by the component's snippet. Rebuilt every frame, or, when
// cached, until a read-back five frames later confirms a build that fitted the shared scratch
// buffers. Main thread only, but for the render records made on the thread pool.
class MeshProceduralComponent : public ProceduralComponentBase
{
public:
    static constexpr UInt32 kMaxJumpFloodingPasses = 5;

    MeshProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system);
    ~MeshProceduralComponent() override;

    ErrorCode installComponentState(Scene& scene) override;

    // Destroys the scratch buffers that every mesh component shares.
    static ErrorCode ReleaseScratchResources() { return Internal::MeshFieldScratch::Release(); }

    // The box to build in; used only when m_boundsMaximum >= m_boundsMinimum in every component,
    // else estimated from the instances.
    glm::vec4 m_boundsMinimum{1.0f, 1.0f, 1.0f, 1.0f};
    glm::vec4 m_boundsMaximum{0.0f, 0.0f, 0.0f, 1.0f};
    Vector<ObjectRef<Instance>> m_instances;
    UInt32 m_jfaPassCount = 0;
    float m_meshSmoothing = 0.0f;      // hundredths of a world unit taken off the distance
    float m_boundingBoxExpand = 5.0f;  // percent
    bool m_cacheSignedDistance = false;
    bool m_filterSDFLeaks = false;
    glm::uvec3 m_gridResolution{128u};
    Rendering::Texture3D m_sdfBuffer; // R16F, distances in the box's unit-cube units

    Internal::MeshFieldBuildCycle m_buildCycle;
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];

    // Thread-pool item: the render record of instance `index`.
    void makeRecord(UInt32 index);

private:
    ErrorCode build(const glm::uvec3& grid, const Internal::MeshFieldMapping& mapping, UInt32 recordCount);
    // For a resolution that cannot be built: the field built before stays; without one, a field
    // that is far from everything.
    ErrorCode keepPreviousField();

    // The last resolution refused, reported once; the scratch buffers' cap, reported once per
    // grid the field is built at.
    glm::uvec3 m_refusedResolution{0u};
    bool m_resolutionRefused = false;
    bool m_reportedCap = false;

    // Per build: the records of the instances that draw, filled through an atomic count.
    Vector<Rendering::RenderInstance> m_records;
    std::atomic<UInt32> m_recordCount{0};
};
} // namespace Framework::Procedurals

namespace Framework
{
FW_TYPE_RECORD(Procedurals::MeshProceduralComponent);
} // namespace Framework

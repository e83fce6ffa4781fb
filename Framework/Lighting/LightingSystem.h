#pragma once

// The engine system that owns every lighting component of one runtime and the GPU resources they
// share: the photon storage, the acceleration structure with its triangle stream, the depth
// hierarchy and the surface cache. It runs its components in the four phases:
//   update        per-light lists, then the scene-wide list, each sorted by priority (screen-space
//                 reflections after every other scene-wide component, whatever their priority);
//                 components raise requirement bits and add to the photon budget here;
//   preDraw       sizes the photon storage, builds or frees each shared resource by its bit, then
//                 runs the components and resolves the frame's photons;
//   drawDeferred, postProcess
//                 the components in the order update left.
//
// A per-light component derives from LightComponentBase and is made by createComponent<T>(light);
// a scene-wide one derives from LightingComponentBase and is made by createComponent<T>(). Nodes
// give them up by clearing the light reference or setting m_expired; the next update frees them.
// Main thread only.

#include "Framework/Lighting/Internal/HierarchicalDepthBuffer.h"
#include "Framework/Lighting/Internal/SurfaceCache.h"
#include "Framework/Raytracing/Brickmap.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"

#include <atomic>

namespace Framework::Lighting
{
class LightingSystem;

// A component of one light. It runs while its light resolves and is not disabled (hidden).
class LightComponentBase : public System::ObserverComponent<Light>
{
public:
    LightComponentBase(const TypeRecord* typeRecord, const ObjectRef<Light>& light, LightingSystem* system);

    virtual ErrorCode update(Scene& scene);
    virtual ErrorCode preDraw(Scene& scene);
    virtual ErrorCode drawDeferred(Scene& scene);
    virtual ErrorCode postProcess(Scene& scene);

    // m_object is the light; the node binding clears it to give the component up.
    LightingSystem* m_lightingSystem;
    Scene* m_scene; // the scene whose light pool holds m_object, or null
};

// A component of the whole scene (reflections, occlusion, fog, path tracer, ray-traced GI).
class LightingComponentBase : public System::ComponentBase
{
public:
    LightingComponentBase(const TypeRecord* typeRecord, LightingSystem* system)
        : ComponentBase(typeRecord), m_lightingSystem(system)
    {
    }

    virtual ErrorCode update(Scene& scene);
    virtual ErrorCode preDraw(Scene& scene);
    virtual ErrorCode drawDeferred(Scene& scene);
    virtual ErrorCode postProcess(Scene& scene);

    LightingSystem* m_lightingSystem;
    UInt8 m_expired = 0; // set by the node binding when it no longer wants the component
};

// A light's shaft: kept by its node, with no pass of its own.
class LightShaft : public LightComponentBase
{
public:
    LightShaft(const ObjectRef<Light>& light, LightingSystem* system);
};

// The record of one photon; its layout belongs to the photon-mapping kernels.
using PhotonRecord = Rendering::Stride<32>;

class LightingSystem : public System::SystemBase
{
public:
    // What the frame's components need; raised in the update phase, read once by preDraw.
    enum Requirement : UInt32
    {
        REQUIREMENT_ACCELERATION_STRUCTURE = 0x1,
        REQUIREMENT_DEPTH_HIERARCHY = 0x2,
        REQUIREMENT_SURFACE_CACHE = 0x4,
    };
    // Room for the light ids below this before the first component.
    static constexpr UInt32 kReservedLightCount = 131072;

    LightingSystem();
    ~LightingSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    ErrorCode preDraw(Scene& scene) override;
    ErrorCode drawDeferred(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override;
    void release() override;

    // Fills the triangle stream with the scene's ray-traced instances and builds the
    // acceleration structure from it: the stream created when it has no capacity, the capture,
    // then clear, capture and build. The first failing step's code (reported).
    ErrorCode buildAccelerationStructure(Scene& scene);
    // The build's capture, on the thread pool in groups of 64: every instance that is drawn, takes
    // part in ray tracing and whose render pass is ray traced, into a render-instance scratch
    // array of the frame (m_capturedInstances, m_capturedInstanceCount), in the order of the
    // scene's dense array. Code 7 (reported) when the array cannot be had.
    ErrorCode captureInstances(const Scene& scene);
    // Its body for item `index` of the scene's dense Instance array: the record at slot `index`,
    // its pass -1 when it is not taken.
    void captureInstance(UInt32 index);

    // Releases the photon-mapping statics at shut-down.
    static ErrorCode Clear();

    // A new T(light, this) in the light's list; null (nothing reported) when the light does not
    // resolve or has no id, or when the pool or the list cannot grow.
    template <typename T>
    T* createComponent(const ObjectRef<Light>& light)
    {
        return System::CreateComponent<T>(m_lightComponents, light, this);
    }
    // A new scene-wide T(this), appended to m_lightingComponents.
    template <typename T>
    T* createComponent()
    {
        return System::AppendComponent<T>(m_lightingComponents, this);
    }

    UInt32 m_requirements = 0; // Requirement bits; the runtime zeroes them before the nodes run
    Rendering::StorageBuffer<PhotonRecord> m_photonBuffer; // grows to the frame's budget, never shrinks
    UInt32 m_maxPhotonCount = 0; // the frame's photon budget, summed by the photon-casting lights
    Rendering::StorageBuffer<UInt32> m_photonCountBuffer; // one counter
    Raytracing::Brickmap m_accelerationStructure;
    Raytracing::TriangleStream m_triangleStream;
    Internal::HierarchicalDepthBuffer m_hzb;
    Internal::SurfaceCache m_surfaceCache;
    SparseSet<ComponentList> m_lightComponents; // by light id
    // The build's capture: the scene it reads, the frame's array and the count it kept.
    const Scene* m_captureScene = nullptr;
    Rendering::RenderInstance* m_capturedInstances = nullptr;
    std::atomic<UInt32> m_capturedInstanceCount{0};
    ComponentList m_lightingComponents;

private:
    // Calls `call` on every per-light component of a qualifying light, then on every scene-wide
    // component, in list order; the first failure is reported with the matching text.
    template <typename Call>
    ErrorCode runComponents(Call&& call, const char* lightCallText, const char* sceneCallText);
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::LightingSystem);
FW_TYPE_RECORD(Lighting::LightComponentBase);
FW_TYPE_RECORD(Lighting::LightingComponentBase);
FW_TYPE_RECORD(Lighting::LightShaft);
} // namespace Framework

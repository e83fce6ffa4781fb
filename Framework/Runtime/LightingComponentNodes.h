#pragma once

// Lighting component nodes. The scene-wide ones (ambient occlusion, reflections, fog scattering,
// ray-traced GI) keep one component in the lighting system's scene-wide list while they are
// enabled and connected to anything; the per-light ones (light shafts, photon casters) keep one component on
// the Light of every light node they are connected to. Every update synchronises, then writes the
// node's settings into its components with the clamps the passes rely on; the node's own values
// stay as stored.

#include "Framework/Lighting/FogScattering.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Lighting/PhotonMapping.h"
#include "Framework/Lighting/RaytracedGI.h"
#include "Framework/Lighting/SSAO.h"
#include "Framework/Lighting/SSR.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/LightingBinding.h"
#include "Framework/Runtime/Node.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
class LightingComponentNodeBase : public NodeBase
{
public:
    // Per-light form: the node owns a pooled connector of light nodes, any number of them.
    explicit LightingComponentNodeBase(const TypeRecord& typeRecord);
    // Scene-wide form: the class holds its connector as a member.
    LightingComponentNodeBase(const TypeRecord& typeRecord, NodeConnector& connector);

    Lighting::LightingSystem* m_system = nullptr; // the system that made the node's components
};

using LightingComponentFamily = LightingFamily<LightingComponentNodeBase>;

// The scene-wide form over one component type T.
template <typename T>
class SceneLightingNode : public LightingComponentNodeBase
{
public:
    explicit SceneLightingNode(const TypeRecord& typeRecord) : LightingComponentNodeBase(typeRecord, m_connector) {}
    ~SceneLightingNode() { ExpireComponent(m_component); }

    // The node's component after this frame's synchronisation; null when it has none.
    T* synchronizeComponent(APIBase& runtime)
    {
        SynchronizeComponent<LightingComponentFamily>(*this, runtime, m_component);
        return m_component;
    }

    // Any one node makes the effect run; which node it is does not matter.
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_SINGLE};
    T* m_component = nullptr;
};

// The per-light form over one component type T.
template <typename T>
class PerLightNode : public LightingComponentNodeBase
{
public:
    using LightingComponentNodeBase::LightingComponentNodeBase;
    ~PerLightNode() { ReleaseComponents<LightingComponentFamily>(*this, m_components); }

    void synchronizeComponents(APIBase& runtime)
    {
        SynchronizeComponents<LightingComponentFamily>(*this, runtime, m_components);
    }

    ComponentMap<T> m_components; // by Light handle
};

class SSAONode : public SceneLightingNode<Lighting::SSAO>
{
public:
    SSAONode();
    void update(APIBase& runtime) override;

    float m_aoRadius = 0.5f;
    float m_aoRadiusClamp = 0.25f;
};

// Exclusive: the runtime runs one reflections node per frame.
class SSRNode : public SceneLightingNode<Lighting::SSR>
{
public:
    SSRNode();
    void update(APIBase& runtime) override;

    bool m_useVGVRT = true;
    Lighting::SSR::SamplesPerQuad m_samplesPerQuad = Lighting::SSR::SAMPLES_PER_QUAD_4;
    UInt32 m_mostDetailedMip = 0;
    UInt32 m_maxIterationCount = 128;
    float m_roughnessThreshold = 0.3f;
    float m_depthBufferThickness = 10.0f;
    glm::vec3 m_environmentColor{1.0f};
    float m_environmentIntensity = 0.3f;
};

class FogScatteringNode : public SceneLightingNode<Lighting::FogScattering>
{
public:
    FogScatteringNode();
    void update(APIBase& runtime) override;

    bool m_skipSkyPixels = true;
    float m_blendAmount = 1.0f;
    glm::vec3 m_fogColor{0.6f, 0.7f, 0.87f};
    float m_fogIntensity = 1.0f;
    float m_fogDensity = 1.0f;
    float m_fogDistanceStart = 10.0f;
    float m_fogHeightStart = 0.0f;
    float m_fogHeightEnd = 10.0f;
    glm::vec3 m_sunColor{0.75f, 0.73f, 0.42f};
    float m_sunIntensity = 20.0f;
    float m_sunAzimuth = 0.0f;
    float m_sunElevation = 0.0f;
};

class LightShaftNode : public PerLightNode<Lighting::LightShaft>
{
public:
    LightShaftNode();
    void update(APIBase& runtime) override;
};

class PhotonCasterNode : public PerLightNode<Lighting::PhotonMapping>
{
public:
    // The counts the photon-count combo offers, ascending.
    static constexpr UInt32 kPhotonCounts[] = {100,    250,    500,     1000,    2500,    5000,    10000,  25000,
                                               50000,  100000, 250000,  500000,  1000000, 2500000, 5000000};
    // Photon counts above the largest item are cast as the largest: the count sizes the light's
    // photon map and the frame's photon storage.
    static constexpr UInt32 kMaxPhotonCount = 5000000;
    // Each bounce is one more trace over every photon; beyond this a project's value only stalls
    // the frame.
    static constexpr UInt32 kMaxBounceCount = 16;

    PhotonCasterNode();
    void update(APIBase& runtime) override;

    // The combo item shown for a stored count: the first count at least as large, the largest
    // for a count above every item (the count in effect).
    static UInt32 GetPhotonCountItem(UInt32 stored);
    static bool EditPhotonCount(APIBase* runtime, void* value, void* userData);

    UInt32 m_bounceCount = 1;
    UInt32 m_photonCount = 100000;
    float m_photonSize = 0.5f;
    float m_photonIntensity = 1.0f;
    float m_bounceMultiplier = 1.0f;
};

// Exclusive: the runtime runs one ray-traced GI node per frame.
class RaytracedGINode : public SceneLightingNode<Lighting::RaytracedGI>
{
public:
    enum DebugMode : Int32
    {
        DEBUG_MODE_NONE = 0,
        DEBUG_MODE_SCREEN_PROBES = 1,
        DEBUG_MODE_HASH_CELLS = 2,
    };

    RaytracedGINode();
    void update(APIBase& runtime) override;

    static bool EditDebugMode(APIBase* runtime, void* value, void* userData);

    Lighting::RaytracedGI::Mode m_mode = Lighting::RaytracedGI::MODE_DIFFUSE_AND_SPECULAR;
    Lighting::RaytracedGI::SamplingMode m_samplingMode = Lighting::RaytracedGI::SAMPLING_MODE_1_4_SPP;
    DebugMode m_debugMode = DEBUG_MODE_NONE;
    float m_blendAmount = 1.0f;
    float m_rayPushoff = 1.0f;
    float m_stabilizeLighting = 1.0f;
    NodeRef<NODE_SYSTEM_LIGHTING> m_ignoredLights{CONNECTOR_MODE_MULTIPLE};
    Vector<ObjectRef<Light>> m_ignoredLightObjects; // rebuilt by every update
};

namespace Internal
{
// The debug buttons' rule: a button sets its mode, or `none` when its mode is already set.
Int32 ToggleDebugMode(Int32 current, Int32 button, Int32 none);
// The lights of the lighting entity nodes linked in `links`, in link order: links to missing
// nodes, to nodes of other kinds, to skylights and to hidden (unconnected) lights are skipped.
void GatherLinkedLights(APIBase& runtime, const NodeRef<NODE_SYSTEM_LIGHTING>& links, Vector<ObjectRef<Light>>& lights);

// A count with its digits grouped in threes by apostrophes: 1000 gives "1'000". `text` holds at
// least 14 characters.
void FormatGroupedCount(UInt32 count, char* text);
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_ENUM_TYPE_RECORD(Lighting::SSR::SamplesPerQuad);
FW_ENUM_TYPE_RECORD(Lighting::RaytracedGI::Mode);
FW_ENUM_TYPE_RECORD(Lighting::RaytracedGI::SamplingMode);
FW_ENUM_TYPE_RECORD(Runtime::RaytracedGINode::DebugMode);
FW_TYPE_RECORD(Runtime::LightingComponentNodeBase);
FW_TYPE_RECORD(Runtime::SSAONode);
FW_TYPE_RECORD(Runtime::SSRNode);
FW_TYPE_RECORD(Runtime::FogScatteringNode);
FW_TYPE_RECORD(Runtime::LightShaftNode);
FW_TYPE_RECORD(Runtime::PhotonCasterNode);
FW_TYPE_RECORD(Runtime::RaytracedGINode);
} // namespace Framework

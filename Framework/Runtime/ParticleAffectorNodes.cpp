/*
 * Presents particle affectors as nodes and copies the node settings into the affector components
 * on every update. Constructors register members as properties, and some remove properties that
 * the base constructor registered but that their affector does not offer. Each update calls
 * synchronize first and then visits the components with forEachComponent, writing the node's own
 * values there and the common ones through copyAffectorSettings. The components are overwritten
 * each time, so the node members are where a setting has to be changed.
 */
#include "Framework/Runtime/ParticleAffectorNodes.h"

#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/LightingComponentNodes.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/ParticleBinding.h"
#include "Framework/Runtime/Runtime.h"

#include <imgui.h>

#include <cmath>

namespace Framework::Runtime
{
// Runs before the constructors of the derived nodes, which is why those can take out single
// properties again with removeProperty.
ParticleAffectorNodeBase::ParticleAffectorNodeBase(const TypeRecord& typeRecord)
    : ParticleComponentNodeBase(typeRecord, CATEGORY_AFFECTOR)
{
    FW_NODE_PROPERTY(m_isTrailWeighted)
        .help("Weigh the motion based on the offset\r\nof the particle along the trail.\r\n\r\nOnly applies to trail particles.");
    FW_NODE_PROPERTY(m_affectType).combo(Enumerations::ParticleAffectorBaseAffectType);
    FW_NODE_PROPERTY(m_blendMode).combo(Enumerations::ParticleAffectorBaseBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_ageCoefficients)
        .group("Affector properties")
        .help("The coefficients for modulating the affector based on the particle age.")
        .editor(&EditAgeCoefficients);
    FW_NODE_PROPERTY(m_affectorRadius)
        .group("Affector properties")
        .help("The radius of the spatial extents of the affector's influence.");
    // Registered in degrees; copyAffectorSettings converts to radians.
    FW_NODE_PROPERTY(m_affectorSpread, 0.0f, 180.0f)
        .group("Affector properties")
        .help("The amount of random spread to be applied to the affected particles.");
    FW_NODE_PROPERTY(m_velocityScale).group("Affector properties").help("The amount of velocity scaling to be applied.");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this affector.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) for this affector.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this affector.");
}

void ParticleAffectorNodeBase::copyAffectorSettings(Particles::ParticleAffectorBase& affector) const
{
    affector.m_isTrailWeighted = m_isTrailWeighted;
    affector.m_affectType = m_affectType;
    affector.m_blendMode = m_blendMode;
    // Reading a property from a file does not apply the range given at registration, so it is
    // enforced here: 1.7 becomes 1 and -0.2 becomes 0. fmin and fmax return the other operand for
    // a NaN, so the inner call decides the result: a NaN blend amount becomes 1.
    affector.m_blendAmount = std::fmax(std::fmin(m_blendAmount, 1.0f), 0.0f);
    affector.m_ageCoefficients = m_ageCoefficients;
    // A negative or NaN radius becomes 0.
    affector.m_affectorRadius = std::fmax(m_affectorRadius, 0.0f);
    // Limited in degrees first, then converted: 90 gives about 1.5708 and 270 is cut to 180, about
    // 3.14159. With fmax as the inner call, a NaN spread becomes 0.
    affector.m_affectorSpread = std::fmin(std::fmax(m_affectorSpread, 0.0f), 180.0f) * 3.1415927f / 180.0f;
    affector.m_velocityScale = m_velocityScale;
    // The matrix is rebuilt from its three parts on each update, so a change made directly to the
    // component's m_transform does not last.
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, affector.m_transform);
}

// Evaluates a cubic Bezier curve whose four control values are the coefficients. The first sample
// is c.x and the last c.w, while c.y and c.z only pull the curve towards them: (0, 1, 1, 0)
// reaches 0.375 + 0.375 = 0.75 at t = 0.5.
void ParticleAffectorNodeBase::SampleAgeCurve(const glm::vec4& c, float (&samples)[kAgeCurveSampleCount])
{
    for (UInt32 i = 0; i < kAgeCurveSampleCount; ++i)
    {
        // Dividing by the count less one puts the last sample exactly at t = 1; the count must
        // therefore be at least 2.
        const float t = float(i) / float(kAgeCurveSampleCount - 1);
        const float s = 1.0f - t;
        const float value = s * s * s * c.x + 3.0f * s * s * t * c.y + 3.0f * s * t * t * c.z + t * t * t * c.w;
        // The coefficients themselves are unlimited, so the curve can leave the range from 0 to 1
        // and is cut to it sample by sample.
        samples[i] = std::fmax(std::fmin(value, 1.0f), 0.0f);
    }
}

bool ParticleAffectorNodeBase::EditAgeCoefficients(APIBase*, void* value, void*)
{
    glm::vec4& coefficients = *static_cast<glm::vec4*>(value);
    // Equal minimum and maximum mean no limits to ImGui.
    ImGui::DragFloat4("", &coefficients.x, 0.05f, 0.0f, 0.0f, "%.3f");
    // Refers to the item submitted last, so it has to be asked before the plot is drawn. It is
    // true once, when an edit ends, and not for each step of a drag, although the plot below
    // already follows the drag.
    const bool changed = ImGui::IsItemDeactivatedAfterEdit();
    float samples[kAgeCurveSampleCount];
    SampleAgeCurve(coefficients, samples);
    // The drag field and the plot both have an empty label; the pushed ID keeps their ImGui IDs
    // apart.
    ImGui::PushID("AgeCurve");
    ImGui::PlotLines("", samples, int(kAgeCurveSampleCount), 0, nullptr, 0.0f, 1.0f, ImVec2(0.0f, 80.0f));
    ImGui::PopID();
    return changed;
}

// --- Affectors ------------------------------------------------------------------------------

ForceParticleAffector::ForceParticleAffector() : ParticleComponentNode(GetTypeRecord<ForceParticleAffector>())
{
    m_title = "Force affector";
    FW_NODE_PROPERTY(m_affectMode).combo(Enumerations::ForceParticleAffectorAffectMode);
}

void ForceParticleAffector::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::ForceParticleAffector& affector) {
        affector.m_affectMode = m_affectMode;
        copyAffectorSettings(affector);
    });
}

template <typename T>
NoiseParticleAffectorNode<T>::NoiseParticleAffectorNode(const TypeRecord& typeRecord, const char* title)
    : ParticleComponentNode<ParticleAffectorNodeBase, T>(typeRecord)
{
    // The base class depends on T, so its members are found only through `this->`; without it the
    // names would not compile. The curl noise and turbulence nodes share this template and differ
    // in T, type record and title.
    this->m_title = title;
    FW_NODE_PROPERTY(m_noiseScale);
    FW_NODE_PROPERTY(m_noiseSpeed);
    FW_NODE_PROPERTY(m_noiseOffset);
}

template <typename T>
void NoiseParticleAffectorNode<T>::update(APIBase& runtime)
{
    this->synchronize(runtime);
    this->forEachComponent([&](T& affector) {
        affector.m_noiseScale = m_noiseScale;
        affector.m_noiseSpeed = m_noiseSpeed;
        affector.m_noiseOffset = m_noiseOffset;
        this->copyAffectorSettings(affector);
    });
}

CurlNoiseParticleAffector::CurlNoiseParticleAffector()
    : NoiseParticleAffectorNode(GetTypeRecord<CurlNoiseParticleAffector>(), "Curl noise affector")
{
}

TurbulenceParticleAffector::TurbulenceParticleAffector()
    : NoiseParticleAffectorNode(GetTypeRecord<TurbulenceParticleAffector>(), "Turbulence affector")
{
}

VelocityParticleAffector::VelocityParticleAffector() : ParticleComponentNode(GetTypeRecord<VelocityParticleAffector>())
{
    m_title = "Velocity affector";
    // Only the property goes: the member remains, and copyAffectorSettings still passes its value
    // on.
    removeProperty("m_affectType");
}

void VelocityParticleAffector::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::VelocityParticleAffector& affector) { copyAffectorSettings(affector); });
}

VortexParticleAffector::VortexParticleAffector() : ParticleComponentNode(GetTypeRecord<VortexParticleAffector>())
{
    m_title = "Vortex affector";
    FW_NODE_PROPERTY(m_normalizeMotion);
}

void VortexParticleAffector::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::VortexParticleAffector& affector) {
        affector.m_normalizeMotion = m_normalizeMotion;
        copyAffectorSettings(affector);
    });
}

MeshParticleAffector::MeshParticleAffector() : ParticleComponentNode(GetTypeRecord<MeshParticleAffector>())
{
    m_title = "Mesh follower";
    FW_NODE_PROPERTY(m_normalizeByArea);
    FW_NODE_PROPERTY(m_useShadingLayerAsWeightMask);
    FW_NODE_PROPERTY(m_seed);
    FW_NODE_PROPERTY(m_meshes).help("The list of meshes to attract to.");
    // This node offers neither an affect type nor blending, so the three base properties are taken
    // out; their members are still copied to the component.
    removeProperty("m_affectType");
    removeProperty("m_blendMode");
    removeProperty("m_blendAmount");
}

void MeshParticleAffector::update(APIBase& runtime)
{
    m_instanceRefs.clear();
    synchronize(runtime);
    // Gathered once per update, before the loop, so every component receives the same instances.
    // The list was emptied above, and thus holds nothing from the previous update.
    GatherInstanceRefs(runtime, m_meshes, m_instanceRefs);
    forEachComponent([&](Particles::MeshParticleAffector& affector) {
        // Without this, each update would append the whole instance list to the component again.
        affector.m_meshes.clear();
        affector.m_normalizeByArea = m_normalizeByArea;
        for (const ObjectRef<Instance>& instance : m_instanceRefs)
            affector.m_meshes.pushBack(instance);
        copyAffectorSettings(affector);
        affector.m_seed = m_seed;
    });
}

SPHParticleAffector::SPHParticleAffector() : ParticleComponentNode(GetTypeRecord<SPHParticleAffector>())
{
    m_title = "SPH affector";
    FW_NODE_PROPERTY(m_maxParticleCount)
        .help("The maximum number of particles to evaluate per cell.\r\n\r\nA higher number yields more faithful simulations "
              "but at\r\nhigher runtime cost.\r\nLower values yield more performance but at the cost of\r\nmore approximate "
              "and unstable simulations.");
    FW_NODE_PROPERTY(m_smoothingRadius);
    FW_NODE_PROPERTY(m_surfaceTension);
    FW_NODE_PROPERTY(m_pressureScale);
    FW_NODE_PROPERTY(m_restDensity);
    FW_NODE_PROPERTY(m_viscosity);
    FW_NODE_PROPERTY(m_gravity);
    FW_NODE_PROPERTY(m_forceClamp);
    // A figure for display that update() recomputes, so it has no undo, and the two empty
    // callbacks keep its value out of the project file.
    FW_NODE_PROPERTY(m_dataSize)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&ParticleVolumeShaderRows::EditDataSize)
        .fileForm([](const void*, Archive*, Archive::Value*, void*) {}, [](void*, const Archive::Value*, void*) {});
    FW_NODE_PROPERTY(m_debugMode).flags(NODE_PROPERTY_FLAG_NO_UNDO).editor(&EditDebugMode);
    removeProperty("m_affectType");
}

bool SPHParticleAffector::EditDebugMode(APIBase*, void* value, void*)
{
    using Particles::Internal::TiledSPH;
    Int32& mode = *static_cast<Int32*>(value);
    // Collects the result of both buttons, so the editor returns true only in a frame in which one
    // of them is pressed.
    bool pressed = false;
    if (ImGui::Button("Hash cells"))
    {
        mode = Internal::ToggleDebugMode(mode, TiledSPH::DEBUG_MODE_HASH_CELLS, TiledSPH::DEBUG_MODE_NONE);
        pressed = true;
    }
    ImGui::SameLine(90.0f);
    if (ImGui::Button("Density field"))
    {
        mode = Internal::ToggleDebugMode(mode, TiledSPH::DEBUG_MODE_DENSITY_FIELD, TiledSPH::DEBUG_MODE_NONE);
        pressed = true;
    }
    return pressed;
}

void SPHParticleAffector::update(APIBase& runtime)
{
    using Particles::Internal::TiledSPH;
    synchronize(runtime);
    // A stored mode beyond the three views shows none.
    const TiledSPH::DebugMode debugMode = UInt32(m_debugMode) <= TiledSPH::DEBUG_MODE_NONE ? m_debugMode : TiledSPH::DEBUG_MODE_NONE;
    // Reset before the loop, so that a node without components shows 0 and not the size from an
    // earlier update.
    m_dataSize.m_bytes = 0;
    forEachComponent([&](Particles::SPHParticleAffector& affector) {
        // With several systems the last component's total stays.
        m_dataSize.m_bytes = affector.m_tiledSPH.getDataSize();
        // The checked mode is used, not the member. The comparison as UInt32 turns a negative
        // stored mode into a large number, so -1 shows no view as well.
        affector.m_tiledSPH.m_debugMode = debugMode;
        // The hash keeps a debug switch of its own, which is on for the hash cell view only.
        affector.m_tiledSPH.m_particleHash.m_debugEnabled = debugMode == TiledSPH::DEBUG_MODE_HASH_CELLS;
        affector.m_maxParticleCount = m_maxParticleCount;
        affector.m_smoothingRadius = m_smoothingRadius;
        affector.m_surfaceTension = m_surfaceTension;
        affector.m_pressureScale = m_pressureScale;
        affector.m_restDensity = m_restDensity;
        affector.m_forceClamp = m_forceClamp;
        affector.m_viscosity = m_viscosity;
        affector.m_gravity = m_gravity;
        copyAffectorSettings(affector);
    });
}

// The initial code returns the particle's position as it is, a starting point for the user to
// edit.
CodeParticleAffector::CodeParticleAffector()
    : ParticleComponentNode(GetTypeRecord<CodeParticleAffector>()),
      m_code("vec3 main(uint idx, Particle particle)\n{\n\tvec3 p = particle.m_position;\n\treturn p;\n}\n")
{
    m_title = "Code affector";
    m_description = "The code affector node allows to run user-supplied GLSL code\r\n"
                    "on every particle of a given particle system for motion.";
    FW_NODE_PROPERTY(m_shader).help("The shader to be used for this node.");
    // The code object adds its properties to this node's map, next to m_shader.
    m_code.registerProperties(*this);
    removeProperty("m_affectType");
}

void CodeParticleAffector::update(APIBase& runtime)
{
    synchronize(runtime);
    // Must precede getShaderSource, so that the loop compares against the text of this update.
    // Both are done once for all components.
    m_code.updateShader(runtime, m_shader);
    const std::string& text = m_code.getShaderSource();
    forEachComponent([&](Particles::CodeParticleAffector& affector) {
        m_code.m_bindings.apply(affector.m_bindings, 0);
        // Assigned only if different, so an unchanged source is not written again on every update.
        if (affector.m_shaderSource != text)
            affector.m_shaderSource = text;
        copyAffectorSettings(affector);
    });
}
} // namespace Framework::Runtime

namespace Framework
{
// Each concrete affector node above has its own line here; the shared base and the noise template
// have none, since they serve only as base classes.
FW_REGISTER_NODE_FACTORY(Runtime::ForceParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::CurlNoiseParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::TurbulenceParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::VelocityParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::VortexParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::MeshParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::CodeParticleAffector);
FW_REGISTER_NODE_FACTORY(Runtime::SPHParticleAffector);
} // namespace Framework

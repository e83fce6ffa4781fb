#pragma once

// Compositing component nodes: the effect nodes, each keeping one effect of its kind on the scene's
// active camera among the camera nodes it is linked to, and the background node, which keeps one
// scene-wide pass. Every update synchronises the components, then writes the node's settings into
// them with the clamps the effects rely on.

#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Compositing/ColorGrading.h"
#include "Framework/Compositing/ColorLUT.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Compositing/FilmGrading.h"
#include "Framework/Compositing/FilmGrading2.h"
#include "Framework/Compositing/Glare.h"
#include "Framework/Compositing/Glitch.h"
#include "Framework/Compositing/Overlay.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/CompositingBinding.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

#include <cmath>

namespace Framework::Runtime
{
// The blend settings every effect shares and the link to the compositing system. Only the
// overlay shows and stores a blend mode; every other effect blends with "Add".
class CompositingComponentNodeBase : public NodeBase
{
public:
    explicit CompositingComponentNodeBase(const TypeRecord& typeRecord);

    // Keeps one T on the active camera of the linked camera nodes, with the blend settings and
    // the node's priority written; releases the rest.
    template <typename T>
    void synchronizeComponents(APIBase& runtime, ComponentMap<T>& components);
    template <typename T>
    void releaseComponents(ComponentMap<T>& components);

    Compositing::CompositingSystem* m_system = nullptr;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7; // 1 red, 2 green, 4 blue
};

// An effect node of one component type: the synchronisation, then the class's own copies.
template <typename T>
class CompositingEffectNode : public CompositingComponentNodeBase
{
public:
    using Component = T;
    using CompositingComponentNodeBase::CompositingComponentNodeBase;
    ~CompositingEffectNode() { releaseComponents(m_components); }

    ComponentMap<T> m_components; // by Camera handle
};

class GlareNode : public CompositingEffectNode<Compositing::Glare>
{
public:
    GlareNode();
    void update(APIBase& runtime) override;

    float m_intensity = 0.25f;
    float m_thresholdValue = 0.0f;
    float m_thresholdCurve = 0.1f;
};

class GlitchNode : public CompositingEffectNode<Compositing::Glitch>
{
public:
    GlitchNode();
    void update(APIBase& runtime) override;

    float m_rgbIntensity = 1.0f;
    float m_displaceIntensity = 1.0f;
    float m_interlaceIntensity = 1.0f;
    float m_dropoutIntensity = 1.0f;
};

class ColorLUTNode : public CompositingEffectNode<Compositing::ColorLUT>
{
public:
    ColorLUTNode();
    void update(APIBase& runtime) override;

    // The colour table of the referenced asset: its first loaded object when it is a ".cube"
    // asset, else null.
    ObjectRef<LUT> getLUT(const APIBase& runtime) const;

    AssetRef<ASSET_TYPE_LUT> m_lut;
};

class ColorGradingNode : public CompositingEffectNode<Compositing::ColorGrading>
{
public:
    ColorGradingNode();
    void update(APIBase& runtime) override;

    glm::vec3 m_tint{1.0f};
    float m_exposure = 0.0f;
    float m_saturation = 1.0f;
    float m_contrast = 1.0f;
    glm::vec3 m_shadowColor{0.7f};
    float m_shadowOffset = 0.0f;
    glm::vec3 m_midtoneColor{0.7f};
    float m_midtoneOffset = 0.0f;
    glm::vec3 m_highlightColor{0.7f};
    float m_highlightOffset = 0.0f;
    float m_vignetteBlend = 0.0f;
    float m_vignetteIntensity = 15.0f;
    float m_vignetteExtent = 0.25f;
};

class FilmGradingNode : public CompositingEffectNode<Compositing::FilmGrading>
{
public:
    FilmGradingNode();
    void update(APIBase& runtime) override;

    float m_noiseSpeed = 0.5f;
    float m_noiseIntensity = 2.5f;
    float m_noiseMean = 0.0f;
    float m_noiseVariance = 0.5f;
};

class FilmGrading2Node : public CompositingEffectNode<Compositing::FilmGrading2>
{
public:
    FilmGrading2Node();
    void update(APIBase& runtime) override;

    Compositing::FilmGrading2::DistortMode m_distortMode = Compositing::FilmGrading2::DISTORT_MODE_BROWN_CONRADY;
    float m_distortAmount = 15.0f;
};

class DepthOfFieldNode : public CompositingEffectNode<Compositing::DepthOfField>
{
public:
    // The pass's eleven parameters, in the order of its fields.
    struct Settings
    {
        float m_aperture;
        float m_focalLength;
        float m_focusDistance;
        float m_maxBlurSize;
        float m_radiusScale;
        float m_bokehBlend;
        float m_bokehAngle; // radians
        float m_bokehShape;
        float m_fieldBlendOffset;
        float m_fieldBlendMultiply;
        float m_fieldBlendPower;
    };

    // Panel-only values: neither is stored in the project beyond its flags.
    struct KernelShape
    {
        DepthOfFieldNode* m_node = nullptr;
        float m_previewCoC = 1.0f; // the circle of confusion, 0 to 1, that the preview draws
    };
    struct FieldBlendCurve
    {
        DepthOfFieldNode* m_node = nullptr;
    };

    static constexpr UInt32 kCurvePointCount = 128;

    DepthOfFieldNode();
    ~DepthOfFieldNode();
    void update(APIBase& runtime) override;

    Settings computeSettings() const;

    // The preview's sample walk: a golden-angle spiral out to the circle of confusion `coc`
    // times the maximum blur size, each sample's radius stretched towards the kernel polygon.
    // visit(angle, radius) per sample; returns the count.
    template <typename Visit>
    static UInt32 WalkKernelSamples(const Settings& settings, float coc, Visit&& visit);
    // The field blend curve over |x| from 1 to 0 and back to 1, 128 points.
    static void ComputeFieldBlendCurve(const Settings& settings, float (&values)[kCurvePointCount]);

    static void DrawKernelPreview(DepthOfFieldNode& node, KernelShape& shape);
    static bool EditKernelShape(APIBase* runtime, void* value, void* userData);
    static bool EditFieldBlendCurve(APIBase* runtime, void* value, void* userData);
    static bool EditFieldBlendDebug(APIBase* runtime, void* value, void* userData);

    bool m_useTAA = true;
    float m_aperture = 50.0f;
    float m_focalLength = 1.0f;
    float m_focusDistance = 5.0f;
    float m_maxBlurSize = 20.0f;
    float m_radiusScale = 1.0f;
    KernelShape m_kernelShape;
    // Not properties: the kernel stays a circle.
    float m_bokehBlend = 0.0f;
    float m_bokehAngle = 0.0f; // degrees
    float m_bokehShape = 7.0f;
    float m_fieldBlendOffset = 0.2f;
    float m_fieldBlendMultiply = 0.5f;
    float m_fieldBlendPower = 2.0f;
    FieldBlendCurve m_fieldBlendCurve;
    bool m_fieldBlendDebug = false; // focus peaking
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes;
    Vector<ObjectRef<Instance>> m_targetInstances; // rebuilt every update
};

// Lays a texture and generator functions over the active camera's image, with its own blend mode.
class OverlayNode : public CompositingEffectNode<Compositing::Overlay>
{
public:
    OverlayNode();
    void update(APIBase& runtime) override;

    float m_aspect = 1.0f;
    float m_intensity = 1.0f;
    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators;
    Vector<NodeBase*> m_generatorNodes; // gathered every update
};

// Replaces the background the sky would fill with a texture, or generators over a colour: one
// scene-wide pass while the node is enabled and linked, and no sky in those frames.
class BackgroundNode : public NodeBase
{
public:
    BackgroundNode();
    ~BackgroundNode();
    void update(APIBase& runtime) override;

    Compositing::CompositingSystem* m_system = nullptr;
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators;
    Compositing::BackgroundPass::ProjectionMode m_projectionMode = Compositing::BackgroundPass::PROJECTION_MODE_FLAT;
    glm::vec3 m_backgroundColor{0.0f};
    float m_backgroundAspect = 1.0f;
    float m_backgroundIntensity = 1.0f;
    Vector<NodeBase*> m_generatorNodes; // gathered every update
    Compositing::BackgroundPass* m_pass = nullptr;
};

template <typename T>
void CompositingComponentNodeBase::synchronizeComponents(APIBase& runtime, ComponentMap<T>& components)
{
    SynchronizeComponents<CompositingFamily<CompositingComponentNodeBase>>(*this, runtime, components);
}

template <typename T>
void CompositingComponentNodeBase::releaseComponents(ComponentMap<T>& components)
{
    ReleaseComponents<CompositingFamily<CompositingComponentNodeBase>>(*this, components);
}

template <typename Visit>
UInt32 DepthOfFieldNode::WalkKernelSamples(const Settings& settings, float coc, Visit&& visit)
{
    constexpr float kPi = 3.14159265f;
    constexpr float kGoldenAngle = 2.399963f;
    const float c = std::fmin(std::fmax(coc, 0.0f), 1.0f); // NaN: no samples
    const float maxBlur = settings.m_maxBlurSize;
    const float extent = c * maxBlur;
    const float scale = maxBlur / 20.0f;
    const float step = scale * scale * c * settings.m_radiusScale;
    const float blades = settings.m_bokehShape;
    const float blend = settings.m_bokehBlend;
    UInt32 count = 0;
    float r = 0.0f;
    float angle = 0.0f;
    while (extent > r)
    {
        const float a = settings.m_bokehAngle + angle;
        const float phi = a - std::floor((a * blades + kPi) / (2.0f * kPi)) * 2.0f * kPi / blades;
        const float rho = (std::cos(kPi / blades) / std::cos(phi) * blend + (1.0f - blend)) * r;
        visit(angle, rho);
        ++count;
        const float previous = r;
        r += step / (r > 0.0f ? r : 1.0f);
        if (!(r > previous)) // the step vanished against r: no further sample would move
            break;
        angle += kGoldenAngle;
    }
    return count;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::CompositingComponentNodeBase);
FW_TYPE_RECORD(Runtime::GlareNode);
FW_TYPE_RECORD(Runtime::GlitchNode);
FW_TYPE_RECORD(Runtime::ColorLUTNode);
FW_TYPE_RECORD(Runtime::ColorGradingNode);
FW_TYPE_RECORD(Runtime::FilmGradingNode);
FW_TYPE_RECORD(Runtime::FilmGrading2Node);
FW_TYPE_RECORD(Runtime::DepthOfFieldNode);
FW_TYPE_RECORD(Runtime::DepthOfFieldNode::KernelShape);
FW_TYPE_RECORD(Runtime::DepthOfFieldNode::FieldBlendCurve);
FW_TYPE_RECORD(Runtime::OverlayNode);
FW_TYPE_RECORD(Runtime::BackgroundNode);
} // namespace Framework

/*
 * Declares the shading layer nodes over one shared base, which holds the settings common to the
 * layers, such as mode, blending, output channels and transform. A small template ties that base
 * to one material component type, and each concrete class adds the values and links of its own
 * kind. Creating and releasing layers runs through the base's two member templates, which hand the
 * node and its component map to the generic component binding. Their bodies stand at the end
 * because they need ShadingBinding.h, which is included after the classes.
 */
#pragma once
// Shading layer nodes: each keeps one material layer of its kind on the Material of every
// material node it is connected to (see ShadingBinding.h) and copies its values into those
// layers every frame. The shading system stacks a Material's layers by priority into its shader.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Shading/MaterialComponents.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
// Not a template itself, so the shading family can be written over this one type while the
// component type changes from call to call.
class ShadingComponentNodeBase : public NodeBase
{
public:
    explicit ShadingComponentNodeBase(const TypeRecord& typeRecord);

    // The shading family's synchronisation: one layer per connected Material, the common
    // settings written into each.
    template <typename T>
    void synchronizeComponents(APIBase& runtime, ComponentMap<T>& map);
    // Unlike synchronizeComponents it gets no runtime, so whatever it needs to find the layers
    // must already be held by the node or the map.
    template <typename T>
    void releaseComponents(ComponentMap<T>& map);

    Shading::ShadingSystem* m_system = nullptr;
    Shading::MaterialComponentBase::Mode m_mode = Shading::MaterialComponentBase::MODE_LOCAL;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    float m_blendAmount = 1.0f;
    // 7 is binary 111, so the three lowest bits start set.
    UInt32 m_blendChannels = 7;
    // The enum value is a bit position, not a mask, hence the shift: channel n is bit 1u << n. A
    // new layer starts with the albedo bit alone.
    UInt32 m_outputChannels = 1u << Shading::MaterialComponentBase::OUTPUT_CHANNEL_ALBEDO;
    bool m_useShadingLayerAsBlendMask = false;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees
    // Together with the zero translation and rotation above, a scale of one makes the default
    // transform the identity.
    glm::vec3 m_scale{1.0f};
};

// The output-channel mask's editor: "All", "None" and one box per material channel.
bool EditOutputChannels(APIBase* runtime, void* value, void* userData);

// Adds no state of its own. It inherits the constructors of ComponentNodeOf, so a concrete class
// has just to name its material component.
template <typename T>
class ShadingLayerNode : public ComponentNodeOf<ShadingComponentNodeBase, T>
{
public:
    using ComponentNodeOf<ShadingComponentNodeBase, T>::ComponentNodeOf;
};

class ColorShadingNode : public ShadingLayerNode<Shading::ColorMaterialComponent>
{
public:
    ColorShadingNode();
    void update(APIBase& runtime) override;

    glm::vec3 m_color{1.0f};
};

class ConstantShadingNode : public ShadingLayerNode<Shading::ConstantMaterialComponent>
{
public:
    ConstantShadingNode();
    void update(APIBase& runtime) override;

    float m_constant = 1.0f;
};

class FractalNoiseShadingNode : public ShadingLayerNode<Shading::FractalNoiseMaterialComponent>
{
public:
    FractalNoiseShadingNode();
    void update(APIBase& runtime) override;

    // Takes several generator links, unlike the single-link ramps of SplineShaderShadingNode and
    // VoronoiCellsNode.
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp{CONNECTOR_MODE_MULTIPLE};
    // In fractal noise each octave adds another noise evaluation, so the cost grows in step with
    // this count.
    UInt32 m_numOctaves = 3;
    // Plain pointers, which do not keep the generator nodes alive: an entry must not be used after
    // its node is deleted.
    Vector<NodeBase*> m_gatheredGenerators;
};

class GradientShadingNode : public ShadingLayerNode<Shading::GradientMaterialComponent>
{
public:
    GradientShadingNode();
    void update(APIBase& runtime) override;

    bool m_grayscaleGradient = false;
    bool m_invertGradient = false;
    // The enum belongs to the component, so the node's value can be handed over without a
    // conversion. The Voronoi noise mode below follows the same pattern.
    Shading::GradientMaterialComponent::GradientMode m_gradientMode = Shading::GradientMaterialComponent::GRADIENT_MODE_CLAMP;
    // The defaults of power, multiply and offset are each neutral: 0.25 to the power 1, times 1,
    // plus 0 is still 0.25, in whichever order they are applied.
    float m_power = 1.0f;
    float m_multiply = 1.0f;
    float m_offset = 0.0f;
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp{CONNECTOR_MODE_MULTIPLE};
    Vector<NodeBase*> m_gatheredGenerators;
};

// The user's GLSL "void main(Surface surface, inout Material material)", inline or from a
// shader asset, with the code part's bindings as its parameters.
class CodeShadingNode : public ShadingLayerNode<Shading::CodeMaterialComponent>
{
public:
    CodeShadingNode();
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SHADER> m_shader;
    Internal::CodeNodeCommon m_code;
};

// Declares no values of its own, so what can be set on this layer comes from its base classes.
class DomainWarpingNode : public ShadingLayerNode<Shading::DomainWarpingMaterialComponent>
{
public:
    DomainWarpingNode();
    void update(APIBase& runtime) override;
};

class ImageShadingNode : public ShadingLayerNode<Shading::ImageMaterialComponent>
{
public:
    ImageShadingNode();
    void update(APIBase& runtime) override;

    // One texture at most, while the generators below may be several; the two links accept nodes
    // of different systems.
    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators{CONNECTOR_MODE_MULTIPLE};
    float m_power = 1.0f;
    float m_multiply = 1.0f;
    float m_offset = 0.0f;
    Vector<NodeBase*> m_gatheredGenerators;
};

class SliceCombinerShadingNode : public ShadingLayerNode<Shading::SliceCombinerMaterialComponent>
{
public:
    SliceCombinerShadingNode();
    void update(APIBase& runtime) override;

    // Takes a node of the shading system itself, where the material nodes live. This link is
    // separate from the connections that decide which Materials receive the layer.
    NodeRef<NODE_SYSTEM_SHADING> m_material{CONNECTOR_MODE_SINGLE};
};

class SplineShaderShadingNode : public ShadingLayerNode<Shading::SplineShaderMaterialComponent>
{
public:
    SplineShaderShadingNode();
    void update(APIBase& runtime) override;

    // The one link in this header to a node of the spline system.
    NodeRef<NODE_SYSTEM_SPLINE> m_spline{CONNECTOR_MODE_SINGLE};
    float m_splineOffset = 10.0f;
    UInt32 m_maxIterations = 8;
    float m_strength = 1.0f;
    float m_falloff = 1.0f;
    float m_offset = 0.0f;
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp{CONNECTOR_MODE_SINGLE};
    Vector<NodeBase*> m_gatheredGenerators;
};

class StochasticTileNode : public ShadingLayerNode<Shading::StochasticTilingMaterialComponent>
{
public:
    StochasticTileNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
};

class TriplanarMappingNode : public ShadingLayerNode<Shading::TriplanarMappingMaterialComponent>
{
public:
    TriplanarMappingNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    float m_sharpness = 3.0f;
};

class VoronoiCellsNode : public ShadingLayerNode<Shading::VoronoiCellsMaterialComponent>
{
public:
    VoronoiCellsNode();
    void update(APIBase& runtime) override;

    Shading::VoronoiCellsMaterialComponent::NoiseMode m_noiseMode = Shading::VoronoiCellsMaterialComponent::NOISE_MODE_CELLS;
    // A power of 1 and an offset of 0 are neutral, as in the gradient layer.
    float m_noisePower = 1.0f;
    float m_noiseOffset = 0.0f;
    float m_noiseThreshold = 0.0f;
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp{CONNECTOR_MODE_SINGLE};
    Vector<NodeBase*> m_gatheredGenerators;
};
} // namespace Framework::Runtime

#include "Framework/Runtime/ShadingBinding.h"

namespace Framework::Runtime
{
template <typename T>
void ShadingComponentNodeBase::synchronizeComponents(APIBase& runtime, ComponentMap<T>& map)
{
    // Passes the node as its base type, so the family sees the common settings and none of a
    // derived layer's values; each concrete class has to copy those itself after this call.
    SynchronizeComponents<ShadingFamily<ShadingComponentNodeBase>>(*this, runtime, map);
}

template <typename T>
void ShadingComponentNodeBase::releaseComponents(ComponentMap<T>& map)
{
    // The base declares no map, so the one passed in belongs to a more derived class. The call
    // must come before that class's members are destroyed; the base's own destructor would be too
    // late.
    ReleaseComponents<ShadingFamily<ShadingComponentNodeBase>>(*this, map);
}
} // namespace Framework::Runtime

namespace Framework
{
// The non-template node classes above have one line each here, and a newly added layer class needs
// its own.
FW_TYPE_RECORD(Runtime::ShadingComponentNodeBase);
FW_TYPE_RECORD(Runtime::ColorShadingNode);
FW_TYPE_RECORD(Runtime::ConstantShadingNode);
FW_TYPE_RECORD(Runtime::FractalNoiseShadingNode);
FW_TYPE_RECORD(Runtime::GradientShadingNode);
FW_TYPE_RECORD(Runtime::CodeShadingNode);
FW_TYPE_RECORD(Runtime::DomainWarpingNode);
FW_TYPE_RECORD(Runtime::ImageShadingNode);
FW_TYPE_RECORD(Runtime::SliceCombinerShadingNode);
FW_TYPE_RECORD(Runtime::SplineShaderShadingNode);
FW_TYPE_RECORD(Runtime::StochasticTileNode);
FW_TYPE_RECORD(Runtime::TriplanarMappingNode);
FW_TYPE_RECORD(Runtime::VoronoiCellsNode);
} // namespace Framework

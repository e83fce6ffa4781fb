#pragma once

// Particle shader nodes: each keeps one shader component of its kind on every particle system
// node it is connected to (ParticleBinding.h) and copies the blend settings every shader shares,
// and its own, into it every frame.

#include "Framework/Archive.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Particles/ParticleShaders.h"
#include "Framework/Runtime/ParticleNodes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Framework::Runtime
{
class ParticleShaderNodeBase : public ParticleComponentNodeBase
{
public:
    explicit ParticleShaderNodeBase(const TypeRecord& typeRecord);

    // Blend mode and channels unchanged, the intensity not below 0, the amount within [0, 1].
    void copyBlendSettings(Particles::ParticleShaderBase& shader) const;

    bool m_useAlphaAsBlendMask = false;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 15;
    float m_intensity = 1.0f;
};

// The image plane's transform: the negated translation and rotation and the reciprocal scale
// (magnitude floor 0.000001, sign kept) recomposed in the recomposition's own order, not the
// inverse of the node's placement.
glm::mat4 ComposeImagePlaneTransform(const glm::vec3& translate, const glm::vec3& rotateDegrees, const glm::vec3& scale);

class DistanceParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::DistanceParticleShader>
{
public:
    DistanceParticleShader();
    void update(APIBase& runtime) override;

    Particles::ParticleShaderBase::ShadingType m_shadingType = Particles::ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION;
    Particles::DistanceParticleShader::DistanceMode m_distanceMode = Particles::DistanceParticleShader::DISTANCE_MODE_POINT;
    float m_distancePower = 1.0f;
    float m_distanceScale = 1.0f;
    bool m_invertDistance = false;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp;
    Vector<NodeBase*> m_colorRampNodes; // the enabled generators of m_colorRamp, by priority
};

class ImageParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::ImageParticleShader>
{
public:
    ImageParticleShader();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    Particles::ParticleShaderBase::ShadingType m_shadingType = Particles::ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION;
    Particles::ImageParticleShader::WrapMode m_wrapModeX = Particles::ImageParticleShader::WRAP_MODE_REPEAT;
    Particles::ImageParticleShader::WrapMode m_wrapModeY = Particles::ImageParticleShader::WRAP_MODE_REPEAT;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

class PositionParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::PositionParticleShader>
{
public:
    PositionParticleShader();
    void update(APIBase& runtime) override;

    Particles::ParticleShaderBase::ShadingType m_shadingType = Particles::ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION;
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
    Vector<NodeBase*> m_generatorNodes;
};

class PropertyParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::PropertyParticleShader>
{
public:
    PropertyParticleShader();
    void update(APIBase& runtime) override;

    Particles::PropertyParticleShader::PropertyType m_propertyType = Particles::PropertyParticleShader::PROPERTY_TYPE_AGE;
    bool m_invertProperty = false;
    bool m_normalizeAgeProperty = true;
    float m_propertyScale = 1.0f;
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp;
    Vector<NodeBase*> m_colorRampNodes;
};

class ProceduralParticleShader
    : public ParticleComponentNode<ParticleShaderNodeBase, Particles::ProceduralParticleShader>
{
public:
    ProceduralParticleShader();
    void update(APIBase& runtime) override;

    Particles::ParticleShaderBase::ShadingType m_shadingType = Particles::ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION;
    float m_sdfOffset = 0.0f;
    float m_sdfPower = 1.0f;
    float m_sdfScale = 1.0f;
    NodeRef<NODE_SYSTEM_PROCEDURALS> m_sdf{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp;
    Vector<NodeBase*> m_colorRampNodes;
};
// The volume rows of the density and lighting shaders: the cell size in its file form ("%f" on
// writing, a number read from the text), the GPU memory read-out and the debug toggle.
struct ParticleVolumeCellSize
{
    float m_value = 0.1f;
};
struct ParticleVolumeDataSize
{
    UInt64 m_bytes = 0; // recomputed every update, never stored
};

class ParticleVolumeShaderRows
{
public:
    static constexpr float kMinCellSize = 0.005f;

    // Registers "m_cellSize", "m_blurFalloff", "m_debugParticleVolume" and "m_dataSize".
    template <typename Node>
    static void Declare(Node& node);

    static bool EditCellSize(APIBase* runtime, void* value, void* userData);
    static void SerializeCellSize(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void DeserializeCellSize(void* value, const Archive::Value* data, void* userData);
    // The read-out, "%.1f MiB"; never reports a change.
    static bool EditDataSize(APIBase* runtime, void* value, void* userData);
    static void FormatDataSize(UInt64 bytes, char (&text)[32]);
    // The "Toggle volume debug" button.
    static bool EditVolumeDebug(APIBase* runtime, void* value, void* userData);
};

class DensityParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::DensityParticleShader>
{
public:
    struct CellSize : ParticleVolumeCellSize
    {
    };
    struct DataSize : ParticleVolumeDataSize
    {
    };

    DensityParticleShader();
    void update(APIBase& runtime) override;

    float m_densityScale = 1.0f;
    bool m_invertDensity = false;
    CellSize m_cellSize;
    float m_blurFalloff = 9.0f;
    bool m_debugParticleVolume = false;
    DataSize m_dataSize;
    NodeRef<NODE_SYSTEM_GENERATORS> m_colorRamp{CONNECTOR_MODE_SINGLE};
    Vector<NodeBase*> m_colorRampNodes;
};

// The particles lit by the linked lights through their volume. The node shows no blend rows: its
// components get the base's defaults (Multiply, amount 1, every channel, intensity 1).
class LightingParticleShader : public ParticleComponentNode<ParticleShaderNodeBase, Particles::LightingParticleShader>
{
public:
    struct CellSize : ParticleVolumeCellSize
    {
    };
    struct DataSize : ParticleVolumeDataSize
    {
    };

    LightingParticleShader();
    void update(APIBase& runtime) override;

    // The ambient light the components get: each channel of the colour clamped to [0, 1], times
    // max(intensity x 0.1 / pi, 0).
    static glm::vec3 ComputeAmbient(const glm::vec3& color, float intensity);

    NodeRef<NODE_SYSTEM_LIGHTING> m_lights{CONNECTOR_MODE_MULTIPLE};
    glm::vec3 m_ambientColor{1.0f};
    float m_ambientIntensity = 0.0f;
    float m_absorbance = 0.5f;
    float m_absorbanceScaleForParticles = 1.0f;
    float m_absorbanceScaleForGeometry = 1.0f;
    CellSize m_cellSize;
    float m_blurFalloff = 9.0f;
    bool m_debugParticleVolume = false;
    DataSize m_dataSize;
    Vector<ObjectRef<Light>> m_lightObjects; // the linked lights that resolve, refilled every update
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::LightingParticleShader);
FW_TYPE_RECORD(Runtime::LightingParticleShader::CellSize);
FW_TYPE_RECORD(Runtime::LightingParticleShader::DataSize);
FW_TYPE_RECORD(Runtime::DensityParticleShader);
FW_TYPE_RECORD(Runtime::DensityParticleShader::CellSize);
FW_TYPE_RECORD(Runtime::DensityParticleShader::DataSize);
FW_TYPE_RECORD(Runtime::ParticleShaderNodeBase);
FW_TYPE_RECORD(Runtime::DistanceParticleShader);
FW_TYPE_RECORD(Runtime::ImageParticleShader);
FW_TYPE_RECORD(Runtime::PositionParticleShader);
FW_TYPE_RECORD(Runtime::PropertyParticleShader);
FW_TYPE_RECORD(Runtime::ProceduralParticleShader);
} // namespace Framework

#pragma once

#include "Framework/Rendering/Buffer.h"
#include "Framework/Shading/Shading.h"

#include <glm/vec4.hpp>

namespace Framework::Shading
{
// Layers whose snippet ends with calls of their live generators. The text is rebuilt, and the
// snippet created again, only when the key changes: a different set of generators, another
// numbering, another coordinate mode, blend mode or set of output channels (written into the
// text, so the compiler drops the branches not taken), or (fractal noise) another octave count;
// other parameter values never rebuild.
class GeneratedMaterialComponent : public MaterialComponentBase
{
public:
    // `header` (may be null) and `body` are static texts; `ownBindings` the layer's parameters.
    GeneratedMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system, const TypeRecord* typeRecord,
                               const char* header, const char* body,
                               std::initializer_list<std::pair<const char*, UInt32>> ownBindings);

    UInt64 m_key = 0;
    std::string m_shaderSource;

protected:
    ErrorCode rebuild(UInt64 key);

    const char* m_header;
    const char* m_body;

private:
    UInt32 m_ownBindingCount;
};

// Fixed colour.
class ColorMaterialComponent : public MaterialComponentBase
{
public:
    ColorMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    glm::vec4 m_color{0.0f}; // xyz: RGB; w unused
};

class ConstantMaterialComponent : public MaterialComponentBase
{
public:
    ConstantMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    float m_constant = 1.0f;
};

class FractalNoiseMaterialComponent : public GeneratedMaterialComponent
{
public:
    FractalNoiseMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    // 1 to 6 (clamped); the snippet's header names it for FBM3, so a change rebuilds the text.
    UInt32 m_numOctaves = 3;

private:
    std::string m_octaveHeader;
};

class GradientMaterialComponent : public GeneratedMaterialComponent
{
public:
    enum GradientMode : UInt32
    {
        GRADIENT_MODE_CLAMP = 0,
        GRADIENT_MODE_REPEAT = 1,
        GRADIENT_MODE_MIRROR = 2,
    };

    GradientMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    bool m_grayscaleGradient = false;
    bool m_invertGradient = false;
    UInt32 m_gradientMode = GRADIENT_MODE_CLAMP;
    float m_power = 1.0f;
    float m_multiply = 1.0f;
    float m_offset = 0.0f;
};

// The user's own snippet "void main(Surface surface, inout Material material)" with the code
// node's parameters only: no prologue, no common parameters, no blending by the system.
class CodeMaterialComponent : public MaterialComponentBase
{
public:
    CodeMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    std::string m_shaderSource;
    // Where the code node copies its parameters.
    Procedurals::Internal::Bindings* m_parameters;
};

class DomainWarpingMaterialComponent : public MaterialComponentBase
{
public:
    DomainWarpingMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;
};

class ImageMaterialComponent : public GeneratedMaterialComponent
{
public:
    ImageMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    ObjectRef<Texture> m_texture;
    float m_power = 1.0f;
    float m_multiply = 1.0f;
    float m_offset = 0.0f;
};

// Blends another material's own values in along diagonal slices of the coordinate.
class SliceCombinerMaterialComponent : public MaterialComponentBase
{
public:
    SliceCombinerMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    ObjectRef<Material> m_material;
};

// Darkens towards a spline: the distance to the curve, drawn up to m_splineOffset along it.
class SplineShaderMaterialComponent : public GeneratedMaterialComponent
{
public:
    SplineShaderMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    ObjectRef<Curve> m_curve;
    UInt32 m_maxIterations = 8;
    float m_splineOffset = 10.0f;
    float m_strength = 1.0f;
    float m_falloff = 1.0f;
    float m_offset = 0.0f;
    // The curve in the form the snippet reads; re-created only when the segment count changes.
    Rendering::StorageBuffer<glm::vec4> m_curveBuffer;
};

// A texture repeated without visible period: randomly offset copies blended on a triangle grid.
class StochasticTilingMaterialComponent : public MaterialComponentBase
{
public:
    StochasticTilingMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    ObjectRef<Texture> m_texture;
};

class TriplanarMappingMaterialComponent : public MaterialComponentBase
{
public:
    TriplanarMappingMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    ObjectRef<Texture> m_texture;
    float m_sharpness = 3.0f;
};

class VoronoiCellsMaterialComponent : public GeneratedMaterialComponent
{
public:
    enum NoiseMode : UInt32
    {
        NOISE_MODE_CELLS = 0,
        NOISE_MODE_F1 = 1,
        NOISE_MODE_F2_MINUS_F1 = 2,
        NOISE_MODE_F1_PLUS_F2 = 3,
    };

    VoronoiCellsMaterialComponent(const ObjectRef<Material>& entity, ShadingSystem* system);
    ErrorCode compile(Scene& scene) override;

    UInt32 m_noiseMode = NOISE_MODE_CELLS;
    float m_noisePower = 1.0f;
    float m_noiseOffset = 0.0f; // fourth noise coordinate: animating it moves the cell points
    float m_noiseThreshold = 0.0f;

private:
    // The body with the noise mode written in, written again when the mode changes (the mode is in
    // the snippet's key, so the text is rebuilt then).
    std::string m_modeBody;
    UInt32 m_bodyMode = NOISE_MODE_CELLS;
};
} // namespace Framework::Shading

namespace Framework
{
FW_TYPE_RECORD(Shading::ColorMaterialComponent);
FW_TYPE_RECORD(Shading::ConstantMaterialComponent);
FW_TYPE_RECORD(Shading::FractalNoiseMaterialComponent);
FW_TYPE_RECORD(Shading::GradientMaterialComponent);
FW_ENUM_TYPE_RECORD(Shading::GradientMaterialComponent::GradientMode);
FW_TYPE_RECORD(Shading::CodeMaterialComponent);
FW_TYPE_RECORD(Shading::DomainWarpingMaterialComponent);
FW_TYPE_RECORD(Shading::ImageMaterialComponent);
FW_TYPE_RECORD(Shading::SliceCombinerMaterialComponent);
FW_TYPE_RECORD(Shading::SplineShaderMaterialComponent);
FW_TYPE_RECORD(Shading::StochasticTilingMaterialComponent);
FW_TYPE_RECORD(Shading::TriplanarMappingMaterialComponent);
FW_TYPE_RECORD(Shading::VoronoiCellsMaterialComponent);
FW_ENUM_TYPE_RECORD(Shading::VoronoiCellsMaterialComponent::NoiseMode);
} // namespace Framework

#include "Framework/Runtime/NodePropertyEnumerations.h"

#include "Framework/Editing/Editing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Framework::Runtime
{
namespace
{
bool NeedsReset(Int32 value, const Enumeration& enumeration)
{
    if (enumeration.m_resetsNegative)
        return static_cast<UInt32>(value) >= enumeration.m_itemCount;
    return value >= static_cast<Int32>(enumeration.m_itemCount);
}

// Once-only warnings, keyed by name: a bad value read from a file would otherwise be reported
// every frame it is used. Main thread only.
bool FirstWarningFor(const char* name)
{
    static UInt64 s_warned[64];
    static UInt32 s_warnedCount = 0;
    const UInt64 hash = name ? HashName(name) : 0;
    for (UInt32 i = 0; i < s_warnedCount; ++i)
        if (s_warned[i] == hash)
            return false;
    if (s_warnedCount < 64)
        s_warned[s_warnedCount++] = hash;
    return true;
}
} // namespace

bool EditEnumeration(APIBase*, void* value, void* userData)
{
    const Enumeration& enumeration = *static_cast<const Enumeration*>(userData);
    Int32& stored = *static_cast<Int32*>(value);
    if (NeedsReset(stored, enumeration))
        stored = enumeration.m_resetValue;
    int current = stored;
    if (Editing::Combo(&current, enumeration.m_items, static_cast<int>(enumeration.m_itemCount)) && current != stored)
    {
        stored = current;
        return true;
    }
    return false;
}

Int32 GetSamplesPerQuadItem(Int32 value)
{
    const UInt32 bits = static_cast<UInt32>(value);
    if (bits == 0)
        return 0;
    const Int32 lowest = std::countr_zero(bits);
    return lowest >= 3 ? 0 : lowest;
}

bool EditSamplesPerQuad(APIBase*, void* value, void*)
{
    Int32& stored = *static_cast<Int32*>(value);
    int current = GetSamplesPerQuadItem(stored);
    const Enumeration& items = Enumerations::SSRSamplesPerQuad;
    if (Editing::Combo(&current, items.m_items, static_cast<int>(items.m_itemCount)) && (1 << current) != stored)
    {
        stored = 1 << current;
        return true;
    }
    return false;
}

Int32 CheckEnumerationValue(Int32 value, const Enumeration& enumeration)
{
    if (value >= 0 && value < static_cast<Int32>(enumeration.m_itemCount))
        return value;
    if (FirstWarningFor(enumeration.m_typeName))
        FW_WARN("Value %d of `%s' is out of range; using %d", value, enumeration.m_typeName, enumeration.m_resetValue);
    return enumeration.m_resetValue;
}

UInt32 CheckCount(UInt64 value, UInt32 low, UInt32 high, const char* name)
{
    if (value >= low && value <= high)
        return static_cast<UInt32>(value);
    const UInt32 clamped = value < low ? low : high;
    if (FirstWarningFor(name))
        FW_WARN("Count %llu of `%s' is outside [%u, %u]; using %u", static_cast<unsigned long long>(value), name, low,
                high, clamped);
    return clamped;
}

float CheckRange(float value, float low, float high, const char* name)
{
    if (value >= low && value <= high)
        return value;
    const float clamped = value < low ? low : high;
    if (FirstWarningFor(name))
        FW_WARN("Value %g of `%s' is outside [%g, %g]; using %g", double(value), name, double(low), double(high),
                double(clamped));
    return clamped;
}

namespace Enumerations
{
namespace
{
const char* const kBlendModes[] = {"Multiply", "Screen",   "Add",        "Subtract",   "Replace",
                                   "Darken",   "Lighten",  "Difference", "Negation",   "Exclusion",
                                   "Overlay",  "Hard light", "Soft light", "Dodge",    "Burn"};
const char* const kCameraModes[] = {"1:1", "3:4", "4:3", "16:9", "21:9", "32:10"};
const char* const kDistortModes[] = {"Radial", "Barrel", "Brown-Conrady"};
const char* const kProjectionModes[] = {"Flat", "Spherical"};
const char* const kTextureSizes[] = {"<default>", "512x512", "1024x1024", "2048x2048", "4096x4096"};
const char* const kBlurTypes[] = {"Box", "Gaussian", "Hexagonal"};
const char* const kGeneratorModes[] = {"UVW", "Color"};
const char* const kLinearRadial[] = {"Linear", "Radial"};
const char* const kImageModes[] = {"XY", "XZ", "YZ"};
const char* const kWrapModes[] = {"Clamp", "Repeat", "Mirror"};
const char* const kNoiseTypes[] = {"FBM"};
const char* const kCSG[] = {"Union", "Subtraction",   "Intersection", "Smooth union", "Smooth subtraction",
                            "Smooth intersection", "Morph", "Custom code"};
const char* const kSdfShapes[] = {"Box", "Plane", "Sphere", "Cylinder", "Octahedron", "Torus"};
const char* const kDeltaFixed[] = {"Delta", "Fixed"};
const char* const kPositions[] = {"Current position", "Initial position"};
const char* const kAddReplace[] = {"Add", "Replace"};
const char* const kBlendAdd[] = {"Blend", "Add"};
const char* const kEmitterShapes[] = {"Box",      "Cone",  "Sphere", "Cylinder", "Hemisphere",
                                      "Triangle", "Plane", "Disk",   "Line"};
const char* const kEmitModes[] = {"Triangles", "Vertices", "Edges"};
const char* const kForceModes[] = {"Attract", "Repel", "Directional"};
const char* const kBoxSphere[] = {"Box", "Sphere"};
const char* const kPointPlane[] = {"Point", "Plane"};
const char* const kPropertyTypes[] = {"Age", "Velocity length", "Particle index"};
const char* const kInputModes[] = {"Current position", "Initial position", "Particle index"};
const char* const kSphDebugModes[] = {"Hash cells", "Density field"};
const char* const kLightTypes[] = {"Point", "Spot", "Directional", "Area"};
const char* const kShadowModes[] = {"PCF", "MSM", "Raytraced"};
const char* const kSamplesPerQuad[] = {"1", "2", "4"};
const char* const kPathtracerSampling[] = {"2 spp", "1 spp", "1/2 spp", "1/4 spp"};
const char* const kPathtracerDebugModes[] = {"Occlusion mask", "Raw signal", "Surface cache"};
const char* const kGIModes[] = {"Diffuse only", "Specular only", "Diffuse and specular"};
const char* const kGISampling[] = {"1 spp", "1/2 spp", "1/4 spp", "1/8 spp", "1/16 spp"};
const char* const kGIDebugModes[] = {"Screen probes", "Hash cells"};
const char* const kOperations[] = {"Add", "Subtract", "Multiply", "Replace"};
const char* const kCombineModes[] = {"Add", "Add and saturate", "Subtract", "Subtract and saturate", "Multiply",
                                     "Divide", "Min", "Max", "Mix"};
const char* const kMathFunctions[] = {"Sine", "Cosine", "Perlin noise"};
const char* const kUpdateModes[] = {"Delta", "Frame"};
const char* const kDisplaceModes[] = {"Position", "Normal", "UV"};
const char* const kSmoothingModes[] = {"2x", "4x"};
const char* const kShapeNodeShapes[] = {"Box", "Sphere", "Plane"};
const char* const kDissolveModes[] = {"Local position", "View position", "World position", "Normal", "UV", "Screen"};
const char* const kMaterialModes[] = {"Local position", "View position", "World position",
                                      "Normal",         "UV",            "Shading layer"};
const char* const kVoronoiModes[] = {"Cells", "F1", "F2 - F1", "F1 + F2"};
const char* const kCloningPatterns[] = {"None", "Grid", "Radial", "Iterative"};
const char* const kCloningPlanes[] = {"XY", "YZ", "XZ"};
const char* const kTransformModes[] = {"Repeat", "Iterative"};

template <size_t N>
constexpr Enumeration Make(const char* typeName, const char* const (&items)[N], Int32 reset, bool resetsNegative = false)
{
    return Enumeration{typeName, items, static_cast<UInt32>(N), reset, resetsNegative};
}
} // namespace

const Enumeration CompositingBlendMode = Make("Compositing::Internal::BlendMode", kBlendModes, 2);
const Enumeration TexturingBlendMode = Make("Compositing::Internal::BlendMode", kBlendModes, 4);
const Enumeration ParticleShaderBlendMode = Make("Compositing::Internal::BlendMode", kBlendModes, 0);
const Enumeration CameraNodeMode = Make("Runtime::CameraNode::Mode", kCameraModes, 4);
const Enumeration FilmGrading2DistortMode = Make("Compositing::FilmGrading2::DistortMode", kDistortModes, 2);
const Enumeration BackgroundPassProjectionMode = Make("Compositing::BackgroundPass::ProjectionMode", kProjectionModes, 0);
const Enumeration TextureNodeTextureSize = Make("Runtime::TextureNode::TextureSize", kTextureSizes, 0);
const Enumeration BlurFilterBlurType = Make("Texturing::BlurFilter::BlurType", kBlurTypes, 0);
const Enumeration GeneratorNodeBaseMode = Make("Runtime::GeneratorNodeBase::Mode", kGeneratorModes, 0);
const Enumeration GradientGeneratorNodeGradientMode = Make("Runtime::GradientGeneratorNode::GradientMode", kLinearRadial, 0);
const Enumeration ImageBasedGeneratorNodeImageMode = Make("Runtime::ImageBasedGeneratorNode::ImageMode", kImageModes, 0);
const Enumeration ImageBasedGeneratorNodeWrapMode = Make("Runtime::ImageBasedGeneratorNode::WrapMode", kWrapModes, 0);
const Enumeration NoiseGeneratorNodeNoiseType = Make("Runtime::NoiseGeneratorNode::NoiseType", kNoiseTypes, 0);
const Enumeration ProceduralComponentBaseCSG = Make("Procedurals::ProceduralComponentBase::CSG", kCSG, 0);
const Enumeration ShapeProceduralComponentShape = Make("Procedurals::ShapeProceduralComponent::Shape", kSdfShapes, 2);

const Enumeration EmitterTimestep = Make("Emitter::Timestep", kDeltaFixed, 0);
const Enumeration ParticleAffectorBaseAffectType = Make("Particles::ParticleAffectorBase::AffectType", kPositions, 0);
const Enumeration ParticleAffectorBaseBlendMode = Make("Particles::ParticleAffectorBase::BlendMode", kAddReplace, 0);
const Enumeration ParticleRendererBaseBlendMode = Make("Particles::ParticleRendererBase::BlendMode", kBlendAdd, 1);
const Enumeration ShapeParticleEmitterShape = Make("Particles::ShapeParticleEmitter::Shape", kEmitterShapes, 2);
const Enumeration MeshParticleEmitterEmitMode = Make("Particles::MeshParticleEmitter::EmitMode", kEmitModes, 0);
const Enumeration ForceParticleAffectorAffectMode = Make("Particles::ForceParticleAffector::AffectMode", kForceModes, 2);
const Enumeration ShapeParticleColliderShape = Make("Particles::ShapeParticleCollider::Shape", kBoxSphere, 0);
const Enumeration ParticleShaderBaseShadingType = Make("Particles::ParticleShaderBase::ShadingType", kPositions, 1);
const Enumeration DistanceParticleShaderDistanceMode = Make("Particles::DistanceParticleShader::DistanceMode", kPointPlane, 0);
const Enumeration ImageParticleShaderWrapMode = Make("Particles::ImageParticleShader::WrapMode", kWrapModes, 1);
const Enumeration PropertyParticleShaderPropertyType = Make("Particles::PropertyParticleShader::PropertyType", kPropertyTypes, 0);
const Enumeration PointParticleRendererInputMode = Make("Particles::PointParticleRenderer::InputMode", kInputModes, 0);
const Enumeration PointParticleRendererWrapMode = Make("Particles::PointParticleRenderer::WrapMode", kWrapModes, 1);
const Enumeration TiledSPHDebugMode = Make("Particles::Internal::TiledSPH::DebugMode", kSphDebugModes, 0);

const Enumeration LightType = Make("Light::Type", kLightTypes, 0);
const Enumeration ShadowCasterShadowMode = Make("Lighting::ShadowCaster::ShadowMode", kShadowModes, 0);
const Enumeration SSRSamplesPerQuad = Make("Lighting::SSR::SamplesPerQuad", kSamplesPerQuad, 0);
const Enumeration PathtracerSamplingMode = Make("Lighting::Pathtracer::SamplingMode", kPathtracerSampling, 2, true);
const Enumeration PathtracerDebugMode = Make("Lighting::Pathtracer::DebugMode", kPathtracerDebugModes, 0);
const Enumeration RaytracedGIMode = Make("Lighting::RaytracedGI::Mode", kGIModes, 2, true);
const Enumeration RaytracedGISamplingMode = Make("Lighting::RaytracedGI::SamplingMode", kGISampling, 2, true);
const Enumeration RaytracedGINodeDebugMode = Make("Runtime::RaytracedGINode::DebugMode", kGIDebugModes, 0);

const Enumeration ModifierNodeBaseOperation = Make("Runtime::ModifierNodeBase::Operation", kOperations, 0);
const Enumeration CombinerNodeCombineMode = Make("Runtime::CombinerNode::CombineMode", kCombineModes, 8);
const Enumeration MathModifierNodeFunction = Make("Runtime::MathModifierNode::Function", kMathFunctions, 0);
const Enumeration TimeModifierNodeUpdateMode = Make("Runtime::TimeModifierNode::UpdateMode", kUpdateModes, 0);
const Enumeration MeshDisplacerBaseMode = Make("Geometry::MeshDisplacerBase::Mode", kDisplaceModes, 0);
const Enumeration MetaballsMeshGeneratorSmoothingMode = Make("Geometry::MetaballsMeshGenerator::SmoothingMode", kSmoothingModes, 0);
const Enumeration ShapeNodeShape = Make("Runtime::ShapeNode::Shape", kShapeNodeShapes, 1);
const Enumeration DissolveMeshDisplacerDissolveMode = Make("Geometry::DissolveMeshDisplacer::DissolveMode", kDissolveModes, 0);
const Enumeration DissolveMeshDisplacerDissolveWrapMode = Make("Geometry::DissolveMeshDisplacer::DissolveWrapMode", kWrapModes, 0);
const Enumeration MaterialComponentBaseMode = Make("Shading::MaterialComponentBase::Mode", kMaterialModes, 0);
const Enumeration GradientMaterialComponentGradientMode = Make("Shading::GradientMaterialComponent::GradientMode", kWrapModes, 0);
const Enumeration VoronoiCellsMaterialComponentNoiseMode = Make("Shading::VoronoiCellsMaterialComponent::NoiseMode", kVoronoiModes, 0);
const Enumeration CloneAffectorCloningPattern = Make("Cloning::CloneAffector::CloningPattern", kCloningPatterns, 1);
const Enumeration CloneAffectorGridType = Make("Cloning::CloneAffector::GridType", kBoxSphere, 0);
const Enumeration CloneAffectorCloningPlane = Make("Cloning::CloneAffector::CloningPlane", kCloningPlanes, 0);
const Enumeration TransformAffectorMode = Make("Cloning::TransformAffector::Mode", kTransformModes, 0);
} // namespace Enumerations
} // namespace Framework::Runtime

#pragma once

#include "Framework/Runtime/NodeProperty.h"

namespace Framework::Runtime
{
// Items of an enumeration property as its combo shows them (value 0 first) and the value the
// combo stores when it finds one beyond the items. One record per reset rule: an enumeration
// that node classes reset differently has one record per rule.
struct Enumeration
{
    const char* m_typeName;
    const char* const* m_items;
    UInt32 m_itemCount;
    Int32 m_resetValue;
    bool m_resetsNegative; // compared unsigned: negative values are reset too
};

// Combo editor installed by node classes as m_editCallback, with the Enumeration as user data.
bool EditEnumeration(APIBase* runtime, void* value, void* userData);
// Lighting::SSR::SamplesPerQuad stores the sample count (1, 2, 4), not the item index.
bool EditSamplesPerQuad(APIBase* runtime, void* value, void* userData);
// Item the samples-per-quad combo shows for a stored count: the lowest set bit, 0 from bit 3 on.
Int32 GetSamplesPerQuadItem(Int32 value);

// Values read from a project file pass through the nodes unchanged; code that indexes a table
// with one, or sizes something by one, checks it here first. An out-of-range value gives the
// reset value (warned once per enumeration); a count, or a setting that only works within a
// range, is clamped into [low, high] (warned once per name; a NaN setting gives `high`).
Int32 CheckEnumerationValue(Int32 value, const Enumeration& enumeration);
UInt32 CheckCount(UInt64 value, UInt32 low, UInt32 high, const char* name);
float CheckRange(float value, float low, float high, const char* name);

namespace Enumerations
{
// Compositing, texturing and generators.
extern const Enumeration CompositingBlendMode;    // compositing and geometry component bases, reset "Add"
extern const Enumeration TexturingBlendMode;      // texturing, generator and shading bases, reset "Replace"
extern const Enumeration ParticleShaderBlendMode; // particle shader base, reset "Multiply"
extern const Enumeration CameraNodeMode;
extern const Enumeration FilmGrading2DistortMode;
extern const Enumeration BackgroundPassProjectionMode;
extern const Enumeration TextureNodeTextureSize;
extern const Enumeration BlurFilterBlurType;
extern const Enumeration GeneratorNodeBaseMode;
extern const Enumeration GradientGeneratorNodeGradientMode;
extern const Enumeration ImageBasedGeneratorNodeImageMode;
extern const Enumeration ImageBasedGeneratorNodeWrapMode;
extern const Enumeration NoiseGeneratorNodeNoiseType;
extern const Enumeration ProceduralComponentBaseCSG;
extern const Enumeration ShapeProceduralComponentShape;
// Particles.
extern const Enumeration EmitterTimestep;
extern const Enumeration ParticleAffectorBaseAffectType;
extern const Enumeration ParticleAffectorBaseBlendMode;
extern const Enumeration ParticleRendererBaseBlendMode;
extern const Enumeration ShapeParticleEmitterShape;
extern const Enumeration MeshParticleEmitterEmitMode;
extern const Enumeration ForceParticleAffectorAffectMode;
extern const Enumeration ShapeParticleColliderShape;
extern const Enumeration ParticleShaderBaseShadingType;
extern const Enumeration DistanceParticleShaderDistanceMode;
extern const Enumeration ImageParticleShaderWrapMode;
extern const Enumeration PropertyParticleShaderPropertyType;
extern const Enumeration PointParticleRendererInputMode;
extern const Enumeration PointParticleRendererWrapMode;
extern const Enumeration TiledSPHDebugMode; // buttons
// Lighting.
extern const Enumeration LightType;
extern const Enumeration ShadowCasterShadowMode;
extern const Enumeration SSRSamplesPerQuad; // items by index; the stored value is 1 << index
extern const Enumeration PathtracerSamplingMode;
extern const Enumeration PathtracerDebugMode; // buttons
extern const Enumeration RaytracedGIMode;
extern const Enumeration RaytracedGISamplingMode;
extern const Enumeration RaytracedGINodeDebugMode; // buttons
// Modifiers, geometry, shading and cloning.
extern const Enumeration ModifierNodeBaseOperation;
extern const Enumeration CombinerNodeCombineMode;
extern const Enumeration MathModifierNodeFunction;
extern const Enumeration TimeModifierNodeUpdateMode;
extern const Enumeration MeshDisplacerBaseMode;
extern const Enumeration MetaballsMeshGeneratorSmoothingMode;
extern const Enumeration ShapeNodeShape;
extern const Enumeration DissolveMeshDisplacerDissolveMode;
extern const Enumeration DissolveMeshDisplacerDissolveWrapMode;
extern const Enumeration MaterialComponentBaseMode;
extern const Enumeration GradientMaterialComponentGradientMode;
extern const Enumeration VoronoiCellsMaterialComponentNoiseMode;
extern const Enumeration CloneAffectorCloningPattern;
extern const Enumeration CloneAffectorGridType;
extern const Enumeration CloneAffectorCloningPlane;
extern const Enumeration TransformAffectorMode;
} // namespace Enumerations
} // namespace Framework::Runtime

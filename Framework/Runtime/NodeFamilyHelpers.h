#pragma once

#include "Framework/Runtime/Node.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
struct Camera;
struct Curve;
struct Procedural;
struct Texture;
struct Transform;
template <typename T>
struct ObjectRef;
}

namespace Framework::Particles
{
struct ParticleEmitter;
}

namespace Framework::Runtime
{
struct NodeProperty;

// The entity node of `system` that the link's first id names; null when the link is empty or
// names a missing node or a node of another kind.
NodeBase* FindLinkedEntity(const APIBase& runtime, const NodeRefBase& link, NodeSystem system);
// The texture that the texture node of the link passes on; empty without one.
ObjectRef<Texture> GetLinkedTexture(const APIBase& runtime, const NodeRefBase& link);
// The Transform of the scene node of the link; empty without one.
ObjectRef<Transform> GetLinkedTransform(const APIBase& runtime, const NodeRefBase& link);
// The Curve of the spline node of the link; empty without one. A Curve that no longer resolves
// keeps its pool with handle 0 (the reference's copy does that).
ObjectRef<Curve> GetLinkedCurve(const APIBase& runtime, const NodeRefBase& link);
// The Procedural of the procedural node of the link, whether that node is enabled or not; empty
// without one, with handle 0 when it no longer resolves (as for the Curve).
ObjectRef<Procedural> GetLinkedProcedural(const APIBase& runtime, const NodeRefBase& link);

// The node's name in its project, copied into `name` when it differs: a component's reports
// name the node that made it.
void CopyNodeName(const NodeBase& node, std::string& name);

// The enabled generator components of a list, in priority order (the list is sorted in place).
void GatherGenerators(APIBase& runtime, NodeRef<NODE_SYSTEM_GENERATORS>& nodeRef, Vector<NodeBase*>& out);
// One record per distinct emitter object that the list's particle systems and emitter
// components lead to, in ascending emitter id, with the emitter slots they select (0xFFFFFFFF
// when all the emitter's allocated slots are selected). Emitters without GPU storage are left out.
void GatherEmitters(APIBase& runtime, NodeRef<NODE_SYSTEM_PARTICLES>& nodeRef, Vector<Particles::ParticleEmitter>& out);

// The camera's world transform: the inverse of its right-handed look-at view matrix.
void GetCameraTransform(const Camera& camera, glm::dmat4& out);
// Eye from the transform's translation, target one unit along its viewing direction, up from
// its second view row.
void GetCameraLookAt(const glm::dmat4& transform, Camera& camera);

// Ken Perlin's improved-noise reference permutation.
void InitializePerlinPermutation(UInt8 (&table)[256]);

// Property-panel row body of every asset reference (the property's value is the
// AssetRefBase): a combo over the project's assets of the reference's type, filtered by a
// process-wide text per type. True when the referenced id changed.
template <class T>
bool EditValue(APIBase* runtime, NodeProperty* record);
template <>
bool EditValue<AssetRefBase>(APIBase* runtime, NodeProperty* record);

// Colour ramps of one to eight colours whose colours are the properties "m_color0" to "m_color7"
// (the colour modifier and the colour-ramp generator).
constexpr UInt32 kMaxRampColors = 8;
// Registers the colour properties, all white; those from `shownCount` on start hidden.
void DeclareRampColors(NodeBase& node, glm::vec4 (&colors)[kMaxRampColors], UInt32 shownCount);
// Clamps `count` to [1, 8], shows the colours in use and hides the others, dropping their
// keyframes and modifier inputs, and stores the count.
void SetRampColorCount(NodeBase& node, UInt32& colorCount, UInt32 count);
// The count's editor: a count field and a preview of the ramp. True when the user changed it.
bool EditRampColorCount(NodeBase& node, UInt32& colorCount, const glm::vec4 (&colors)[kMaxRampColors]);

// A float converted to an unsigned integer by truncation, saturating at both ends (NaN gives 0):
// values read from projects must not reach the undefined conversions.
UInt32 TruncateToUInt32(float value);

inline glm::vec4 Mix(const glm::vec4& a, const glm::vec4& b, float t)
{
    return (1.0f - t) * a + t * b;
}
} // namespace Framework::Runtime

#pragma once

// Shadow maps: for each of the frame's shadow casters that holds a shadow-map slot, a depth map
// per face in the slot's atlas texture (GeometryBuffer::s_shadowAtlas): six cube faces for point
// and area lights, one for spot lights, four cascades for directional lights. Every face captures
// the scene's shadow-casting instances again, culled by its own frustum (cascades take them all),
// and writes its view-projection to element shadowIndex x 6 + face of s_shadowMatrixBuffer; a
// directional caster also writes its cascades' far depths to element directionalIndex of
// s_shadowSplitBuffer. The fill's step is GeometryBuffer::RenderShadowMaps; the face cameras and the
// capture are here for the tests.
//
// Cube faces, in slice order: +X, -X, +Y, -Y, -Z, +Z (face 4 is -Z), with up vectors +Y, +Y, +Z,
// -Z, +Y, +Y.

#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Rendering
{
constexpr UInt32 kMaxShadowFaceCount = 6;
constexpr UInt32 kCascadeCount = 4;

// A slot's map that no caster draws into is kept this long after its last use, so a light that
// blinks or leaves for a moment finds it on its return; then it is given back, or sooner, when the
// driver has no memory for another map. A light that returns to another slot takes its map along
// when no other light wants that map.
constexpr double kShadowMapKeepSeconds = 2.0;

// The clock that times idle maps, in seconds: the monotonic clock (GetTime); tests set their own.
extern double (*g_shadowMapClock)();

// The face cameras of one caster as seen from the view camera (its near and far planes bound
// every face; its frustum is what the cascades cover).
struct ShadowFaces
{
    Camera m_cameras[kMaxShadowFaceCount];
    UInt32 m_count = 0;             // 6, 1 or 4 by light type; 0 for a type without shadow maps
    glm::vec4 m_splitDepths{0.0f};  // cascades: the depth-buffer value of each one's far end
};

ShadowFaces BuildShadowFaces(const Light& light, const Camera& viewCamera);

// Where a light points: its world matrix's cofactors applied to -z, normalised; (0, 0, -1) for a
// matrix that maps it to nothing.
glm::vec3 GetLightDirection(const glm::mat4& world);

// The fractions of the view's depth range [near, far] at which cascades 0 to 3 end: spread
// evenly (0.2, 0.4, 0.6, 0.8) for a split setting of 0, pulled towards the camera as it nears 1.
glm::vec4 ComputeCascadeSplits(float split, float nearPlane, float farPlane);

// The orthographic camera of the part of the view frustum between the depth fractions `from` and
// `to`: centred on it, large enough to hold it, its extent quantised and its centre snapped to
// half-extent steps so the map does not shimmer as the view moves.
Camera MakeCascadeCamera(const glm::mat4& viewProjectionInverse, float from, float to, const glm::vec3& direction);

// The depth-buffer value of the view depth at fraction `fraction` of [near, far] under a
// perspective projection.
float GetCascadeSplitDepth(float fraction, float nearPlane, float farPlane);

// The capture of one face: instance capture's context, with the face's frustum applied only to
// perspective faces.
struct ShadowCaptureContext : CaptureContext
{
    bool m_cullByFrustum = true;
};

// Item i of the scene's dense Instance array: kept when it casts shadows (instance flag 0x8 and a
// render pass that casts photons), has something to draw, and its box touches the face.
void CaptureShadowCaster(ShadowCaptureContext* context, UInt32 i);

// Whether a caster's depth draw may discard fragments: it has a dissolve shader, or dissolves
// stochastically below full opacity. The others are drawn without a fragment stage's work.
bool IsDepthCutout(const RenderInstance& instance);

// The draw order of a face's casters: instances without a dissolve shader first, those drawn
// whole before the cut-out ones, then by the dissolve shader's entry, so each run of one shader
// and one kind is adjacent; a run ends where the next instance compares greater.
bool CompareDissolveShaders(const RenderInstance& a, const RenderInstance& b);
} // namespace Framework::Rendering

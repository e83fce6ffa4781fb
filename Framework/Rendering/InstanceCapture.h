#pragma once

// Instance capture and view culling: the scene's instances become render instances on the thread
// pool, and those whose box touches the view frustum are kept, in capture order, for
// BuildRenderSegments. Also the frustum planes and intersection tests that the frame's culling
// steps share (view, lights, shadow faces), and the previous-frame mesh record of the velocity
// pre-pass.

#include "Framework/Logger.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <atomic>
#include <cstddef>

namespace Framework
{
class Scene;
struct Camera;
struct Mesh;
} // namespace Framework

namespace Framework::Rendering
{
struct RenderInstance;

// Six view-space planes (a, b, c, d), camera at the origin looking down -z; a point p is inside a
// plane when a p.x + b p.y + c p.z + d is positive. Order: left, right, bottom, top, near, far.
using FrustumPlanes = glm::vec4[6];

// The camera's frustum by its projection kind: perspective from its full vertical angle, aspect,
// near and far (a volume wider than the view, so nothing visible is culled); orthographic from the
// eye-to-target distance; any other kind keeps only the near and far half-spaces at 0.
void BuildFrustumPlanes(FrustumPlanes& planes, const Camera& camera);

// False as soon as one plane has the centre at -radius or further out: a sphere touching a plane
// from outside is culled.
bool SphereInFrustum(const glm::vec3& centre, float radius, const FrustumPlanes& planes);
// False when, for one plane, all eight corners are strictly outside: a box lying on a plane stays.
// Conservative near the frustum's edges.
bool BoxInFrustum(const FrustumPlanes& planes, const glm::vec3& boundsMin, const glm::vec3& boundsMax);

// What the capture's bodies share; they only read the scene and append through m_count.
struct CaptureContext
{
    const Scene* m_scene = nullptr;
    glm::mat4 m_view{1.0f};
    FrustumPlanes m_planes = {};
    RenderInstance* m_instances = nullptr;
    UInt32 m_capacity = 0;
    std::atomic<UInt32> m_count{0};
};

// Item i of the scene's dense Instance array: kept when it has something to draw and its box
// (for a mesh generated inside its own box, that box) touches the frustum. A render-pass index
// past the registry becomes the default pass's.
void CaptureInstance(CaptureContext* context, UInt32 i);

// What every capture does with a record it may keep: a render-pass index past the registry (node
// data) becomes the default pass's; whether its box touches the context's frustum (an unbounded
// box, geometry deformed on the GPU this frame, always does); and the append, which never
// writes past the capacity.
void ValidateRenderPass(RenderInstance& instance);
bool TouchesFrustum(const CaptureContext& context, const RenderInstance& instance);
// The same for an instance of `mesh` (null: none): a mesh the GPU writes inside its own box
// (Mesh::MESH_FLAG_GENERATED_IN_BOUNDS) is tested by that box under the instance's world matrix
// rather than by the instance's unbounded one.
bool TouchesFrustum(const CaptureContext& context, const RenderInstance& instance, const Mesh* mesh);
void AppendInstance(CaptureContext* context, const RenderInstance& instance);

// The capture of the frame fill: a scratch array with room for every instance of the scene, and
// the visible ones in it against `camera`'s own frustum (by its projection kind). Code 7 when the
// array cannot be had; nothing is written then.
ErrorCode CaptureVisibleInstances(const Scene& scene, const Camera& camera, RenderInstance*& instances,
                                  UInt32& count);

// The previous frame's record of an instance for the velocity pre-pass (64 bytes; GLSL:
// PreviousMeshData in Media/Shaders/Library/MeshData.glsl).
struct PreviousMeshData
{
    static constexpr UInt32 kNoVertices = 0xFFFFFFFFu;

    float m_world[3][4];         // previous world matrix, as in MeshData
    UInt32 m_previousBaseVertex; // the mesh's previous-frame vertices, or kNoVertices
    UInt32 m_baseVertex;         // the vertices the draw reads this frame (0 without previous ones)
    UInt32 m_reserved[2];
};
static_assert(sizeof(PreviousMeshData) == 64);
static_assert(offsetof(PreviousMeshData, m_previousBaseVertex) == 48 && offsetof(PreviousMeshData, m_baseVertex) == 52);

// The previous-record writer that the depth pre-pass runs beside the draw encoding.
struct PreviousMeshDataContext
{
    const RenderInstance* m_instances = nullptr; // the frame's sorted instances
    UInt32 m_segmentStart = 0;
    PreviousMeshData* m_records = nullptr;       // one per instance of the segment
    bool m_useVelocity = false;                  // the velocity image is in use this frame
};
} // namespace Framework::Rendering

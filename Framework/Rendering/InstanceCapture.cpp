/*
 * Selects the instances of a scene that a camera may see and copies them into one array for
 * drawing. CaptureVisibleInstances fills a shared context with the view matrix and planes, then
 * runs CaptureInstance in parallel; each call tests one object and appends it through an atomic
 * counter, so the order of the result can differ between runs. Planes are in view space with their
 * normals pointing inwards, so bounds are brought there before testing. The last function fills
 * the per-instance records that the velocity pass uses to find last frame's positions.
 */
#include "Framework/Rendering/InstanceCapture.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace Framework::Rendering
{
namespace
{
constexpr UInt32 kNoId = 0xFFFFFFFFu;

float PlaneDistance(const glm::vec4& plane, float x, float y, float z)
{
    return plane.x * x + plane.y * y + plane.z * z + plane.w;
}

bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Each output row holds one of the matrix's first three columns in its first three places and the
// matching translation component in the fourth; row 0 is m[0].xyz followed by m[3][0].
void WriteRows(float (&rows)[3][4], const glm::mat4& m)
{
    for (int column = 0; column < 3; ++column)
    {
        rows[column][0] = m[column][0];
        rows[column][1] = m[column][1];
        rows[column][2] = m[column][2];
        rows[column][3] = m[3][column];
    }
}
} // namespace

void BuildFrustumPlanes(FrustumPlanes& planes, const Camera& camera)
{
    const float n = camera.m_near, f = camera.m_far, a = camera.m_aspectRatio;
    // The camera looks down -z, so inside means z <= -near here and z >= -far in the next plane.
    planes[4] = glm::vec4(0.0f, 0.0f, -1.0f, -n);
    planes[5] = glm::vec4(0.0f, 0.0f, 1.0f, f);
    if (camera.m_type == Camera::CAMERA_TYPE_PERSPECTIVE)
    {
        // The full angle where the projection takes half of it: wider than the view on purpose.
        const float c = std::cos(camera.m_fieldOfView), s = std::sin(camera.m_fieldOfView);
        // With a field of view of 45 degrees and an aspect ratio of 1, c equals s, so at z = -10
        // the sides lie at x = -10 and 10, whereas half the angle would put them near 4.1.
        planes[0] = glm::vec4(-c, 0.0f, -a * s, 0.0f);
        planes[1] = glm::vec4(c, 0.0f, -a * s, 0.0f);
        planes[2] = glm::vec4(0.0f, -c, -s, 0.0f);
        planes[3] = glm::vec4(0.0f, c, -s, 0.0f);
    }
    else if (camera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC)
    {
        // The distance from eye to target is half the view height: at a distance of 10 and an
        // aspect ratio of 1.5, x runs from -15 to 15 and y from -10 to 10.
        const float h = glm::distance(camera.m_eye, camera.m_target);
        planes[0] = glm::vec4(-1.0f, 0.0f, 0.0f, a * h);
        planes[1] = glm::vec4(1.0f, 0.0f, 0.0f, a * h);
        planes[2] = glm::vec4(0.0f, -1.0f, 0.0f, h);
        planes[3] = glm::vec4(0.0f, 1.0f, 0.0f, h);
    }
    else
    {
        for (int i = 0; i < 4; ++i)
            planes[i] = glm::vec4(0.0f);
        planes[4].w = 0.0f;
        planes[5].w = 0.0f;
    }
}

// A sphere that only touches a plane from outside counts as out: with radius 2, a plane value of
// -2 is rejected and -1.9 is kept.
bool SphereInFrustum(const glm::vec3& centre, float radius, const FrustumPlanes& planes)
{
    for (const glm::vec4& plane : planes)
        if (PlaneDistance(plane, centre.x, centre.y, centre.z) <= -radius)
            return false;
    return true;
}

// Only the sign matters, so the planes need not have unit length. A touching box is kept: against
// the plane (1, 0, 0, 10), a largest x of -10 gives 0 and stays, while -11 gives -1 and is
// dropped. A box near a frustum edge can pass although it is outside, because no single plane has
// all of it behind.
bool BoxInFrustum(const FrustumPlanes& planes, const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    for (const glm::vec4& plane : planes)
    {
        // The corner furthest along the plane's normal is the largest of the eight values, so all
        // eight are strictly outside exactly when it is.
        const float x = plane.x >= 0.0f ? boundsMax.x : boundsMin.x;
        const float y = plane.y >= 0.0f ? boundsMax.y : boundsMin.y;
        const float z = plane.z >= 0.0f ? boundsMax.z : boundsMin.z;
        if (PlaneDistance(plane, x, y, z) < 0.0f)
            return false;
    }
    return true;
}

void ValidateRenderPass(RenderInstance& instance)
{
    // The cast turns negative values into very large ones, so one comparison catches both ends of
    // the range. It would also replace -1, which is why CaptureInstance handles that value first.
    if (static_cast<UInt32>(instance.m_renderPass) >= RenderPass::GetRenderPassCount())
        instance.m_renderPass = static_cast<Int32>(RenderPass::GetDefaultRenderPassIndex());
}

namespace
{
bool WorldBoxTouchesFrustum(const CaptureContext& context, const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    // An unbounded box (geometry deformed on the GPU this frame) is never culled.
    if (!IsFinite(boundsMin) || !IsFinite(boundsMax))
        return true;
    glm::vec3 viewMin, viewMax;
    // The box around the transformed box is at least as large as the original shape, so this step
    // can keep too much but does not cull something visible.
    TransformBounds(boundsMin, boundsMax, context.m_view, viewMin, viewMax);
    return BoxInFrustum(context.m_planes, viewMin, viewMax);
}
} // namespace

bool TouchesFrustum(const CaptureContext& context, const RenderInstance& instance)
{
    return WorldBoxTouchesFrustum(context, instance.m_boundsMin, instance.m_boundsMax);
}

bool TouchesFrustum(const CaptureContext& context, const RenderInstance& instance, const Mesh* mesh)
{
    // For a mesh with this flag the test uses the mesh's own bounds, moved by the instance's world
    // matrix, instead of the bounds stored in the instance.
    if (mesh == nullptr || (mesh->m_flags & Mesh::MESH_FLAG_GENERATED_IN_BOUNDS) == 0)
        return TouchesFrustum(context, instance);
    glm::vec3 worldMin, worldMax;
    TransformBounds(mesh->m_boundsMin, mesh->m_boundsMax, instance.m_worldMatrix, worldMin, worldMax);
    return WorldBoxTouchesFrustum(context, worldMin, worldMax);
}

void AppendInstance(CaptureContext* context, const RenderInstance& instance)
{
    // The atomic increment gives each thread a slot of its own, so the copy needs no lock. The
    // counter keeps rising past the capacity when the array is full, so readers have to clamp it.
    const UInt32 slot = context->m_count.fetch_add(1, std::memory_order_relaxed);
    if (slot < context->m_capacity)
        context->m_instances[slot] = instance;
}

void CaptureInstance(CaptureContext* context, UInt32 i)
{
    const Instance& object = context->m_scene->m_instances.m_objects[i];
    RenderInstance instance = Scene::MakeRenderInstance(object);
    // A pass of -1 marks an instance that is not drawn at all; other values out of range fall back
    // to the default pass.
    if (instance.m_renderPass == -1)
        return;
    ValidateRenderPass(instance);
    if (TouchesFrustum(*context, instance, object.m_mesh.get()))
        AppendInstance(context, instance);
}

ErrorCode CaptureVisibleInstances(const Scene& scene, const Camera& camera, RenderInstance*& instances, UInt32& count)
{
    count = 0;
    const UInt32 instanceCount = scene.m_instances.m_count;
    instances = const_cast<Scene&>(scene).allocateRenderInstances();
    if (instances == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the visible instances of %u instances",
                       instanceCount);

    // Lives on this stack frame and is shared by all workers, so ParallelFor must have finished
    // all its calls before this function goes on.
    CaptureContext context;
    context.m_scene = &scene;
    context.m_view = glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
    BuildFrustumPlanes(context.m_planes, camera);
    context.m_instances = instances;
    // Each object is appended at most once, so one slot per scene instance is enough; the array
    // allocated above must have that much room.
    context.m_capacity = instanceCount;
    if (instanceCount != 0)
        ThreadPool::ParallelFor(instanceCount, 64, CaptureInstance, &context);
    count = std::min(context.m_count.load(std::memory_order_relaxed), instanceCount);
    return 0;
}

void GeometryBuffer::WritePreviousMeshData(PreviousMeshDataContext* context, UInt32 i)
{
    if (!context->m_useVelocity)
        return;
    // Instances are indexed across the whole capture, records from the start of the segment: with
    // a segment start of 40, record 2 describes instance 42.
    const RenderInstance& instance = context->m_instances[context->m_segmentStart + i];
    PreviousMeshData& record = context->m_records[i];
    WriteRows(record.m_world, instance.m_previousWorldMatrix);
    // The fallback is written first, so each early return below leaves a complete record that says
    // there are no earlier vertices.
    record.m_previousBaseVertex = PreviousMeshData::kNoVertices;
    record.m_baseVertex = 0;
    record.m_reserved[0] = record.m_reserved[1] = 0;

    // Last frame's vertices are usable only when they exist and the mesh kept its element count;
    // otherwise the velocity pass moves the current vertices by the matrices alone.
    const UInt32 meshId = static_cast<UInt32>(instance.m_meshId);
    const DynamicMesh* mesh = meshId != kNoId ? g_dynamicMeshes.find(meshId) : nullptr;
    if (mesh == nullptr || mesh->m_used == 0)
        return;
    const DynamicMeshStream& previous = mesh->m_previous;
    const DynamicMeshStream& current = mesh->m_current;
    if (previous.m_indexStart == DynamicMeshStream::kNoBlock || previous.m_vertexStart == DynamicMeshStream::kNoBlock ||
        previous.m_indexCount != current.m_indexCount || current.m_indexCount == 0)
        return;
    // Both starts are set together, so the same vertex can be found in the two frames' blocks. Had
    // the index count gone from 300 to 360, the record would have kept kNoVertices.
    record.m_previousBaseVertex = previous.m_vertexStart;
    record.m_baseVertex = current.m_vertexStart;
}
} // namespace Framework::Rendering

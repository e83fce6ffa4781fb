/*
 * Turns scene objects into the flat RenderInstance records the renderer works from, either for an
 * instance with its mesh, material and transform or for a mesh on its own. Both overloads resolve
 * references, replace missing parts with defaults or -1, derive flags from the material, mesh,
 * pass and matrix, and choose bounds. A render pass of -1 marks a record that is not drawn, so the
 * record is still filled in when its object is hidden or empty. The free functions supply the
 * world box and the mirroring test.
 */
#include "Framework/Scene/RenderInstance.h"

#include "Framework/Rendering/RenderPass.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Framework
{
// Gives the axis-aligned box around the transformed box without visiting its eight corners. The
// matrix is taken as affine: its bottom row is not read.
void TransformBounds(const glm::vec3& boundsMin, const glm::vec3& boundsMax, const glm::mat4& matrix,
                     glm::vec3& worldMin, glm::vec3& worldMax)
{
    // Per output axis the extremes come from each input axis separately: the corner that
    // minimises m[c][r] * x picks min or max by the sign of m[c][r].
    for (int r = 0; r < 3; ++r)
    {
        // Both extremes start from the translation and grow by one term per input axis. With a
        // scale of -2 and a translation of 10 along x, the range 1 to 3 gives products -2 and -6,
        // so low is 10 - 6 = 4 and high is 10 - 2 = 8.
        float low = matrix[3][r], high = matrix[3][r];
        for (int c = 0; c < 3; ++c)
        {
            const float a = matrix[c][r] * boundsMin[c];
            const float b = matrix[c][r] * boundsMax[c];
            low += std::min(a, b);
            high += std::max(a, b);
        }
        worldMin[r] = low;
        worldMax[r] = high;
    }
}

// The triple product is the determinant of the upper 3x3 part, and a negative one reverses
// triangle winding. A scale of (-1, 1, 1) gives -1 and mirrors; (-1, -1, 1) gives 1 and is just a
// rotation. A flattened matrix with determinant 0 counts as not mirroring.
bool IsMirroring(const glm::mat4& matrix)
{
    const glm::vec3 x(matrix[0]), y(matrix[1]), z(matrix[2]);
    return glm::dot(x, glm::cross(y, z)) < 0.0f;
}

// The mesh's own matrix applies first, then the transform; a missing one counts as identity.
// MakeRenderInstance forms the same product for m_worldMatrix, so the two must change together.
glm::mat4 Instance::getWorldMatrix() const
{
    const Transform* transform = m_transform.get();
    const glm::mat4 matrix = transform != nullptr ? transform->m_matrix : glm::mat4(1.0f);
    const Mesh* mesh = m_mesh.get();
    return mesh != nullptr ? matrix * mesh->m_matrix : matrix;
}

// An instance may lack a mesh, material or transform. The material is reached through the mesh, so
// without a mesh there is no material either, and the opacity falls back to 1.
Rendering::RenderInstance Scene::MakeRenderInstance(const Instance& instance)
{
    using namespace Rendering;
    const Mesh* mesh = instance.m_mesh.get();
    const Material* material = mesh != nullptr ? mesh->m_material.get() : nullptr;
    const Transform* transform = instance.m_transform.get();

    RenderInstance result;
    result.m_flags = 0;
    result.m_firstIndex = mesh != nullptr ? mesh->m_firstIndex : 0;
    result.m_baseVertex = mesh != nullptr ? mesh->m_baseVertex : 0;
    result.m_indexCount = mesh != nullptr ? mesh->m_indexCount : 0;
    // A NaN opacity reads as opaque rather than slipping past the clamp.
    const float opacity = material != nullptr ? material->m_opacity : 1.0f;
    result.m_opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    result.m_alphaTexture = -1;
    if (material != nullptr)
    {
        const Texture* texture = material->m_albedoMap.get();
        // The alpha texture is set only for an albedo map that is flagged transparent and has four
        // channels. A cache index of 0xFFFFFFFF turns into -1 in the cast, the same value as
        // having no alpha texture.
        if (texture != nullptr && (texture->m_flags & Texture::TEXTURE_FLAG_TRANSPARENT) != 0 &&
            texture->m_channelCount == 4)
            result.m_alphaTexture = static_cast<Int32>(texture->m_cacheIndex);
    }
    result.m_meshId = mesh != nullptr ? static_cast<Int32>(mesh->m_id) : -1;
    result.m_materialId = material != nullptr ? static_cast<Int32>(material->m_id) : -1;
    result.m_instanceId = static_cast<Int32>(instance.m_id);
    result.m_renderPass = mesh != nullptr ? static_cast<Int32>(mesh->m_renderPass) : -1;

    const glm::mat4 transformMatrix = transform != nullptr ? transform->m_matrix : glm::mat4(1.0f);
    const glm::mat4 transformPrevious = transform != nullptr ? transform->m_previousMatrix : glm::mat4(1.0f);
    result.m_worldMatrix = mesh != nullptr ? transformMatrix * mesh->m_matrix : transformMatrix;
    // Combines last matrices with last matrices, so movement of either the transform or the mesh
    // shows up as a difference from m_worldMatrix.
    result.m_previousWorldMatrix = mesh != nullptr ? transformPrevious * mesh->m_previousMatrix : transformPrevious;

    if (material != nullptr && (material->m_flags & Material::MATERIAL_FLAG_DOUBLE_SIDED) != 0)
        result.m_flags |= RENDER_INSTANCE_FLAG_DOUBLE_SIDED;
    // Tests the combined matrix, because a mirrored mesh under a mirrored transform is not
    // mirrored in the end.
    if (IsMirroring(result.m_worldMatrix))
        result.m_flags |= RENDER_INSTANCE_FLAG_MIRRORED;
    if ((instance.m_flags & Instance::INSTANCE_FLAG_RAYTRACED) != 0)
    {
        // The -1 test must come first, since GetRenderPass needs a real pass. This block also has
        // to stay ahead of the drawable test below, which sets the pass to -1: after it, a hidden
        // instance would count as ray traced whatever its mesh's pass says.
        const bool raytraced =
            result.m_renderPass == -1 ||
            (Rendering::RenderPass::GetRenderPass(static_cast<UInt32>(result.m_renderPass))->m_flags &
             Rendering::RENDER_PASS_FLAG_RAY_TRACED) != 0;
        if (raytraced)
            result.m_flags |= RENDER_INSTANCE_FLAG_RAYTRACED;
    }
    if (mesh != nullptr && (mesh->m_flags & Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE) != 0)
        result.m_flags |= RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE;

    bool generated = false;
    if (mesh == nullptr)
    {
        result.m_boundsMin = glm::vec3(0.0f);
        result.m_boundsMax = glm::vec3(0.0f);
    }
    else
    {
        // A generated mesh may have an index count of 0 on the CPU side and still be drawn, so the
        // drawable test below accepts it.
        generated = g_generatedMeshes.find(mesh->m_id) != nullptr;
        const DynamicMesh* dynamic = g_dynamicMeshes.find(mesh->m_id);
        if (dynamic != nullptr && dynamic->m_used != 0 && dynamic->m_current.m_indexCount != 0)
        {
            // Deformed on the GPU this frame: its box is unknown, so it is never culled.
            result.m_boundsMin = glm::vec3(-std::numeric_limits<float>::max());
            // The lower bound above is -max() because min() for float is the smallest positive
            // normal value, not the most negative one.
            result.m_boundsMax = glm::vec3(std::numeric_limits<float>::max());
        }
        else
            TransformBounds(mesh->m_boundsMin, mesh->m_boundsMax, result.m_worldMatrix, result.m_boundsMin,
                            result.m_boundsMax);
    }

    if (result.m_renderPass != -1)
    {
        // The exact comparison with 0 works because the opacity was clamped: -0.2 has become 0 and
        // is not drawn, while NaN has become 1 and is. Only the pass is cleared; ids, matrices and
        // bounds stay valid in the record.
        const bool drawable = (result.m_indexCount != 0 || generated) &&
                              (instance.m_flags & (OBJECT_FLAG_HIDDEN | OBJECT_FLAG_CLONED)) == 0 &&
                              result.m_opacity != 0.0f;
        if (!drawable)
            result.m_renderPass = -1;
    }
    return result;
}

// Describes a mesh without an instance: m_instanceId is -1 and the mesh's matrix alone places it.
Rendering::RenderInstance Scene::MakeRenderInstance(const Mesh& mesh)
{
    using namespace Rendering;
    const Material* material = mesh.m_material.get();
    RenderInstance result;
    result.m_flags = 0;
    result.m_firstIndex = mesh.m_firstIndex;
    result.m_baseVertex = mesh.m_baseVertex;
    result.m_indexCount = mesh.m_indexCount;
    const float opacity = material != nullptr ? material->m_opacity : 1.0f;
    result.m_opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    result.m_alphaTexture = -1;
    result.m_meshId = static_cast<Int32>(mesh.m_id);
    result.m_materialId = material != nullptr ? static_cast<Int32>(material->m_id) : -1;
    result.m_instanceId = -1;
    result.m_renderPass = static_cast<Int32>(mesh.m_renderPass);
    if (material != nullptr && (material->m_flags & Material::MATERIAL_FLAG_DOUBLE_SIDED) != 0)
        result.m_flags |= RENDER_INSTANCE_FLAG_DOUBLE_SIDED;
    // Here a mesh without a pass does not get the flag, unlike in the instance overload. The test
    // reads the mesh's own pass, before an empty mesh has it cleared below.
    if (result.m_renderPass != -1 &&
        (RenderPass::GetRenderPass(static_cast<UInt32>(result.m_renderPass))->m_flags & RENDER_PASS_FLAG_RAY_TRACED) != 0)
        result.m_flags |= RENDER_INSTANCE_FLAG_RAYTRACED;
    if ((mesh.m_flags & Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE) != 0)
        result.m_flags |= RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE;
    // A mesh with nothing to draw this frame is not drawn.
    if (result.m_renderPass != -1 && result.m_indexCount == 0 && g_generatedMeshes.find(mesh.m_id) == nullptr)
        result.m_renderPass = -1;

    const DynamicMesh* dynamic = g_dynamicMeshes.find(mesh.m_id);
    // An entry that is unused or has no current indices does not count as deformed, and the mesh's
    // stored bounds are used instead.
    if (dynamic != nullptr && dynamic->m_used != 0 && dynamic->m_current.m_indexCount != 0)
    {
        result.m_boundsMin = glm::vec3(-std::numeric_limits<float>::max());
        result.m_boundsMax = glm::vec3(std::numeric_limits<float>::max());
    }
    else
    {
        result.m_boundsMin = mesh.m_boundsMin;
        result.m_boundsMax = mesh.m_boundsMax;
    }
    result.m_worldMatrix = mesh.m_matrix;
    result.m_previousWorldMatrix = mesh.m_matrix;
    if (IsMirroring(mesh.m_matrix))
        result.m_flags |= RENDER_INSTANCE_FLAG_MIRRORED;
    return result;
}
} // namespace Framework

#pragma once

// The meshes of the ray-tracing benchmarks: a cube of 12 triangles or a slightly bumpy sphere of
// about as many triangles as asked, centred on the origin, uploaded into the vertex data store
// as one render instance.

#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"

#include <GL/glew.h>
#include <glm/glm.hpp>

#include <cmath>
#include <vector>

namespace ZorvaBench
{
using Framework::UInt32;
using Framework::Rendering::RenderInstance;
using Framework::Rendering::Vertex;
using Framework::Rendering::VertexDataStore;

inline bool Upload(const std::vector<glm::vec3>& positions, const std::vector<UInt32>& indices, RenderInstance& instance)
{
    VertexDataStore& store = *VertexDataStore::s_instance;
    std::vector<Vertex> vertices;
    vertices.reserve(positions.size());
    // Every mesh here is centred on the origin: its normals point away from it.
    for (const glm::vec3& p : positions)
    {
        const glm::vec3 n = glm::normalize(p);
        vertices.push_back({{p.x, p.y, p.z, 1.0f}, {n.x, n.y, n.z, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}});
    }
    UInt32 baseVertex = 0, firstIndex = 0;
    if (!store.allocateVertices(UInt32(vertices.size()), baseVertex) ||
        !store.allocateIndices(UInt32(indices.size()), firstIndex))
        return false;
    glNamedBufferSubData(store.m_vertexBuffer->m_buffer, GLintptr(baseVertex) * sizeof(Vertex),
                         GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());
    glNamedBufferSubData(store.m_indexBuffer->m_buffer, GLintptr(firstIndex) * 4, GLsizeiptr(indices.size() * 4),
                         indices.data());
    instance.m_firstIndex = firstIndex;
    instance.m_baseVertex = baseVertex;
    instance.m_indexCount = UInt32(indices.size());
    instance.m_opacity = 1.0f;
    instance.m_alphaTexture = -1;
    instance.m_meshId = -1;
    instance.m_materialId = -1;
    instance.m_worldMatrix = glm::mat4(1.0f);
    instance.m_previousWorldMatrix = glm::mat4(1.0f);
    return true;
}

// 12 triangles: the unit cube; otherwise a sphere of radius 1 with 2 x rings x segments triangles.
inline void MakeMesh(UInt32 triangleCount, std::vector<glm::vec3>& positions, std::vector<UInt32>& indices)
{
    if (triangleCount == 12)
    {
        for (int i = 0; i < 8; ++i)
            positions.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
        indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
        return;
    }
    const UInt32 rings = triangleCount >= 1000000 ? 1000 : 250;
    const UInt32 segments = triangleCount / (2 * rings);
    for (UInt32 r = 0; r <= rings; ++r)
        for (UInt32 s = 0; s <= segments; ++s)
        {
            const float theta = 3.14159265f * float(r) / float(rings);
            const float phi = 6.28318531f * float(s % segments) / float(segments);
            const float radius = 1.0f + 0.02f * std::sin(7.0f * theta) * std::cos(5.0f * phi);
            positions.emplace_back(radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                                   radius * std::sin(theta) * std::sin(phi));
        }
    for (UInt32 r = 0; r < rings; ++r)
        for (UInt32 s = 0; s < segments; ++s)
        {
            const UInt32 a = r * (segments + 1) + s, b = a + segments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
}

} // namespace ZorvaBench

#pragma once
// What the geometry GL tests share: the vertex data store's contents read and written.

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/VertexDataStore.h"

#include <GL/glew.h>
#include <glm/vec3.hpp>

#include <vector>

namespace ZorvaTest
{
inline std::vector<Framework::Rendering::Vertex> ReadVertices(Framework::UInt32 start, Framework::UInt32 count)
{
    using Framework::Rendering::Vertex;
    std::vector<Vertex> vertices(count);
    Framework::Rendering::Program::FlushMemoryBarrier();
    glFinish();
    glGetNamedBufferSubData(Framework::Rendering::VertexDataStore::s_instance->m_vertexBuffer->m_buffer,
                            GLintptr(start) * sizeof(Vertex), GLsizeiptr(count * sizeof(Vertex)), vertices.data());
    return vertices;
}

inline std::vector<Framework::UInt32> ReadIndices(Framework::UInt32 start, Framework::UInt32 count)
{
    std::vector<Framework::UInt32> indices(count);
    Framework::Rendering::Program::FlushMemoryBarrier();
    glFinish();
    glGetNamedBufferSubData(Framework::Rendering::VertexDataStore::s_instance->m_indexBuffer->m_buffer,
                            GLintptr(start) * 4, GLsizeiptr(count * 4), indices.data());
    return indices;
}

inline void WriteVertices(Framework::UInt32 start, const std::vector<Framework::Rendering::Vertex>& vertices)
{
    glNamedBufferSubData(Framework::Rendering::VertexDataStore::s_instance->m_vertexBuffer->m_buffer,
                         GLintptr(start) * sizeof(Framework::Rendering::Vertex),
                         GLsizeiptr(vertices.size() * sizeof(Framework::Rendering::Vertex)), vertices.data());
}

inline glm::vec3 Position(const Framework::Rendering::Vertex& v) { return {v.m_position[0], v.m_position[1], v.m_position[2]}; }
inline glm::vec3 Normal(const Framework::Rendering::Vertex& v) { return {v.m_normal[0], v.m_normal[1], v.m_normal[2]}; }

} // namespace ZorvaTest

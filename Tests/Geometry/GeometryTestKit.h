/*
 * Lets a test look at GPU results and GPU work from the CPU. The mesh helpers address the shared
 * vertex and index buffers in elements, turn that into byte ranges and copy through plain vectors.
 * Dispatches are caught by swapping GLEW's global function pointers for wrappers that note the
 * current kernel and then forward to the saved originals. A test starts recording, runs its
 * generator, stops, and reads the list; pointers and list are shared by the whole process.
 */
#pragma once
// What the geometry GL tests share: the vertex data store's contents read and written, and a
// record of the compute dispatches a generator makes.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"

#include <GL/glew.h>
#include <glm/vec3.hpp>

#include <string>
#include <vector>

namespace ZorvaTest
{
inline std::vector<Framework::Rendering::Vertex> ReadVertices(Framework::UInt32 start, Framework::UInt32 count)
{
    using Framework::Rendering::Vertex;
    std::vector<Vertex> vertices(count);
    Framework::Rendering::Program::FlushMemoryBarrier();
    // Blocks until the commands issued so far are complete, so the copy sees finished compute
    // writes.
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
    // Indices take 4 bytes each: start 6 reads from byte 24.
    glGetNamedBufferSubData(Framework::Rendering::VertexDataStore::s_instance->m_indexBuffer->m_buffer,
                            GLintptr(start) * 4, GLsizeiptr(count * 4), indices.data());
    return indices;
}

inline void WriteVertices(Framework::UInt32 start, const std::vector<Framework::Rendering::Vertex>& vertices)
{
    // Overwrites existing storage only; the call cannot grow the buffer, so start plus the
    // vector's size must fit in it.
    glNamedBufferSubData(Framework::Rendering::VertexDataStore::s_instance->m_vertexBuffer->m_buffer,
                         GLintptr(start) * sizeof(Framework::Rendering::Vertex),
                         GLsizeiptr(vertices.size() * sizeof(Framework::Rendering::Vertex)), vertices.data());
}

// `count` elements of a buffer from element `first`.
template <typename T>
std::vector<T> ReadBufferRange(const Framework::Rendering::BufferBase& buffer, Framework::UInt64 first, Framework::UInt64 count)
{
    std::vector<T> data(count);
    // An empty range returns an empty vector without touching GL. There is no barrier or finish
    // here, unlike in ReadVertices, so the caller orders any GPU writes first.
    if (count != 0)
        glGetNamedBufferSubData(buffer.m_buffer, GLintptr(first * sizeof(T)), GLsizeiptr(count * sizeof(T)), data.data());
    return data;
}

inline glm::vec3 Position(const Framework::Rendering::Vertex& v) { return {v.m_position[0], v.m_position[1], v.m_position[2]}; }
inline glm::vec3 Normal(const Framework::Rendering::Vertex& v) { return {v.m_normal[0], v.m_normal[1], v.m_normal[2]}; }

// Every dispatch, direct or indirect, with its kernel and the faceted-normals switch, between
// StartRecordingDispatches and StopRecordingDispatches.
struct RecordedDispatch
{
    std::string m_kernel;
    bool m_flatNormals;
};
inline std::vector<RecordedDispatch> g_dispatches;
inline PFNGLDISPATCHCOMPUTEPROC g_realDispatchCompute = nullptr;
inline PFNGLDISPATCHCOMPUTEINDIRECTPROC g_realDispatchComputeIndirect = nullptr;

inline void RecordDispatch()
{
    // Reads the state at the moment of the call, so each record keeps its own kernel name and
    // switch value even if both change later.
    g_dispatches.push_back({Framework::Rendering::RenderInterface::s_computePipelineState->getKernel()->m_name,
                            Framework::Geometry::g_useFlatNormalsSwitch.m_enabled});
}
inline void GLAPIENTRY RecordDispatchCompute(GLuint x, GLuint y, GLuint z)
{
    RecordDispatch();
    g_realDispatchCompute(x, y, z);
}
inline void GLAPIENTRY RecordDispatchComputeIndirect(GLintptr offset)
{
    RecordDispatch();
    g_realDispatchComputeIndirect(offset);
}

// Pair each call with StopRecordingDispatches: a second start in a row would save the recorder as
// the real function, and it would then call itself without end.
inline void StartRecordingDispatches()
{
    g_dispatches.clear();
    g_realDispatchCompute = __glewDispatchCompute;
    g_realDispatchComputeIndirect = __glewDispatchComputeIndirect;
    __glewDispatchCompute = RecordDispatchCompute;
    __glewDispatchComputeIndirect = RecordDispatchComputeIndirect;
}

// The recorded list stays filled, so it can be read after stopping.
inline void StopRecordingDispatches()
{
    __glewDispatchCompute = g_realDispatchCompute;
    __glewDispatchComputeIndirect = g_realDispatchComputeIndirect;
}

// Names come in call order, with repeats kept.
inline std::vector<std::string> DispatchedKernels()
{
    std::vector<std::string> kernels;
    for (const RecordedDispatch& d : g_dispatches)
        kernels.push_back(d.m_kernel);
    return kernels;
}

} // namespace ZorvaTest

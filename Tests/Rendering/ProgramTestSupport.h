#pragma once

#include "Framework/Application.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"

#include "Support/TempFolder.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ZorvaTest
{
// Gives a declared program's stage the text `text`, read the way stage files are (includes
// expanded from Media/Shaders).
inline void LoadStageSource(Framework::Rendering::ProgramSourceCacheBase::Entry* entry, const char* text)
{
    TempFolder folder("zorva-stage");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = (folder.path() / "stage.glsl").string();
    std::ofstream(path, std::ios::binary) << text;
    Framework::Rendering::ReadShaderSource(path.c_str(), &entry->m_text);
    ASSERT_NE(entry->m_text, nullptr);
}

// The application the render interface reads: the binary's own when it has one, else one made
// here and kept for the rest of the run.
inline Framework::Application& GetTestApplication()
{
    if (Framework::Application::GetInstancePointer() == nullptr)
        new Framework::Application(); // registers itself as the instance
    return Framework::Application::GetInstance();
}

// Whether the program's graphics kernel links, with its fragment stage, in the variant of the
// switches in force (a program of the vertex stage alone links too, and draws nothing).
inline bool LinksWithFragmentStage(Framework::Rendering::Program& program, Framework::Rendering::Kernel* kernel)
{
    const GLuint linked = program.getCompiledGraphicsProgram(kernel).m_program;
    GLuint shaders[4] = {};
    GLsizei count = 0;
    if (linked != 0)
        glGetAttachedShaders(linked, 4, &count, shaders);
    for (GLsizei i = 0; i < count; ++i)
    {
        GLint type = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        if (type == GL_FRAGMENT_SHADER)
            return true;
    }
    return false;
}

// How many of a linked program's active uniforms are sampler buffers.
inline int CountSamplerBuffers(GLuint program)
{
    GLint uniformCount = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    int count = 0;
    for (GLint i = 0; i < uniformCount; ++i)
    {
        char name[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
        count += type == GL_SAMPLER_BUFFER || type == GL_INT_SAMPLER_BUFFER || type == GL_UNSIGNED_INT_SAMPLER_BUFFER;
    }
    return count;
}

// Dispatches `groups` x 1 x 1 groups of a program's kernel and waits until what it wrote can be
// read through a buffer's mapping.
inline Framework::ErrorCode DispatchAndWait(Framework::Rendering::Program& program,
                                            Framework::Rendering::Kernel* kernel, Framework::UInt32 groups = 1)
{
    using Framework::Rendering::RenderInterface;
    RenderInterface::s_program = &program;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const Framework::ErrorCode code = RenderInterface::Dispatch(groups, 1, 1);
    glFinish();
    Framework::Rendering::Program::FlushMemoryBarrier();
    glFinish();
    return code;
}
// A bound vertex array of three indices and no attributes, standing in for the vertex data
// store's: a vertex stage makes its triangle from gl_VertexID. Unbound and deleted with it.
class IndexedTriangleArray
{
public:
    IndexedTriangleArray()
    {
        const Framework::UInt32 indices[3] = {0, 1, 2};
        glCreateVertexArrays(1, &m_vertexArray);
        glCreateBuffers(1, &m_indexBuffer);
        glNamedBufferStorage(m_indexBuffer, sizeof(indices), indices, 0);
        glVertexArrayElementBuffer(m_vertexArray, m_indexBuffer);
        glBindVertexArray(m_vertexArray);
    }
    ~IndexedTriangleArray()
    {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteBuffers(1, &m_indexBuffer);
    }
    IndexedTriangleArray(const IndexedTriangleArray&) = delete;
    IndexedTriangleArray& operator=(const IndexedTriangleArray&) = delete;

private:
    GLuint m_vertexArray = 0;
    GLuint m_indexBuffer = 0;
};
} // namespace ZorvaTest

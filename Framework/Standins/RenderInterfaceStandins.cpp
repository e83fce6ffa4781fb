// STAND-IN: see RenderInterfaceStandins.h. Copy and Clear here do the work directly with GL
// instead of through the installed-state and binding caches and the "Buffer" program.
#include "Framework/Standins/RenderInterfaceStandins.h"

#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>

#include <cstring>

namespace Framework::Rendering
{
namespace
{
// Last framebuffer bound through BindDrawFramebuffer; 0 matches the binding of a new GL context. A
// draw framebuffer bound by a direct GL call is not noticed, and a later bind could then be
// skipped wrongly.
UInt32 s_boundDrawFramebuffer = 0;
}

bool IsExtensionSupported(const char* name)
{
    // Extensions are queried one by one and compared as whole names, so a name that is only a
    // prefix of another does not match.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

void ResetTextureUnitZero()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(0, 0);
}

namespace Internal
{
void ForgetTextureBindings(UInt32) {}
void ForgetSamplerBindings(UInt32) {}
void ForgetBufferBindings(UInt32) {}

UInt32 GetBoundDrawFramebuffer() { return s_boundDrawFramebuffer; }

void BindDrawFramebuffer(UInt32 framebuffer)
{
    if (framebuffer == s_boundDrawFramebuffer)
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    s_boundDrawFramebuffer = framebuffer;
}

void ForgetInstalledGraphicsPipelineState(const GraphicsPipelineState*) {}

void FlushMemoryBarrier() {}

void ResetInstalledState() { BindDrawFramebuffer(0); }

// The scissor rectangle confines glClear to the area, which is filled with the current clear
// colour. The scissor test is left disabled afterwards, whatever it was before.
ErrorCode ClearWindowArea(Int32 x, Int32 y, UInt32 width, UInt32 height)
{
    BindDrawFramebuffer(0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, GLsizei(width), GLsizei(height));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return 0;
}
} // namespace Internal

ErrorCode RenderInterface::Copy(BufferBase& destination, UInt32 destinationStart, BufferBase& source,
                                UInt32 sourceStart, UInt32 count)
{
    // An empty copy succeeds before the range check, even with a start beyond the end.
    if (count == 0)
        return 0;
    // The length comes from the source's element size, while each offset uses its own buffer's.
    // With 16-byte elements, start 4 and count 10 give offset 64 and 160 bytes, so the buffer
    // needs at least 224 bytes.
    const UInt64 bytes = UInt64(count) * source.m_elementSize;
    const UInt64 sourceOffset = UInt64(sourceStart) * source.m_elementSize;
    const UInt64 destinationOffset = UInt64(destinationStart) * destination.m_elementSize;
    if (sourceOffset + bytes > source.m_size || destinationOffset + bytes > destination.m_size)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The copy range exceeds the buffer");
    glCopyNamedBufferSubData(source.m_buffer, destination.m_buffer, GLintptr(sourceOffset),
                             GLintptr(destinationOffset), GLsizeiptr(bytes));
    return 0;
}

ErrorCode RenderInterface::Clear(BufferBase& buffer, UInt32 start, UInt32 count)
{
    if (count == 0)
        return 0;
    const UInt64 offset = UInt64(start) * buffer.m_elementSize;
    const UInt64 bytes = UInt64(count) * buffer.m_elementSize;
    if (offset + bytes > buffer.m_size)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The clear range exceeds the buffer");
    const UInt8 zero = 0;
    // A single zero byte in a one-byte format is repeated over the range, so any element size and
    // offset will do.
    glClearNamedBufferSubData(buffer.m_buffer, GL_R8UI, GLintptr(offset), GLsizeiptr(bytes), GL_RED_INTEGER,
                              GL_UNSIGNED_BYTE, &zero);
    return 0;
}
} // namespace Framework::Rendering

#include "Framework/Rendering/Buffer.h"

#include "Framework/BlockPool.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace Framework::Rendering
{
namespace
{
// Buffers stay below 2 GiB so every byte offset fits the signed sizes GL takes.
constexpr UInt64 kMaxBufferBytes = 0x7FFFFFFFu;

// Texel view of a buffer, chosen from its element size.
const TextureFormat* GetViewFormat(UInt32 elementSize)
{
    if (elementSize % 16 == 0)
        return &s_textureFormats[TEXEL_FORMAT_RGBA32F];
    if (elementSize % 12 == 0)
        return &s_textureFormats[TEXEL_FORMAT_RGB32F];
    if (elementSize % 8 == 0)
        return &s_textureFormats[TEXEL_FORMAT_RG32F];
    if (elementSize % 4 == 0)
        return &s_textureFormats[TEXEL_FORMAT_R32F];
    if (elementSize == 1)
        return &s_textureFormats[TEXEL_FORMAT_R8];
    return nullptr;
}

UInt32 QueryOffsetAlignment(UInt32 target, UInt32 elementSize)
{
    GLint alignment = 1;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
    if (target == GL_UNIFORM_BUFFER)
    {
        // Uniform buffers' ranges may also be bound as storage: both alignments are powers of two.
        GLint uniformAlignment = 1;
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &uniformAlignment);
        alignment = std::max(alignment, uniformAlignment);
    }
    if (alignment < 1)
        alignment = 1;
    // The smallest element count whose byte length is a multiple of the GL alignment.
    return UInt32(alignment) / std::gcd(elementSize, UInt32(alignment));
}

void DrainGLErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}
} // namespace

UInt64 GetMaxStorageBlockSize()
{
    static const UInt64 s_size = [] {
        GLint64 size = 0;
        glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &size);
        // GL guarantees 16 MiB; a failed query (no context) falls back to that.
        return size > 0 ? static_cast<UInt64>(size) : UInt64(16) << 20;
    }();
    return s_size;
}

ErrorCode CreateBufferGroup(const BufferCreation* creations, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
    {
        const ErrorCode code = creations[i].m_buffer->create(creations[i].m_count);
        if (code == 0)
            continue;
        FW_CALL_FAILED(code, creations[i].m_callText);
        for (UInt32 j = 0; j < count; ++j)
            creations[j].m_buffer->destroy();
        return code;
    }
    return 0;
}

BufferBase::BufferBase(UInt32 elementSize, UInt32 target)
    : TextureBase(&GetTypeRecord<BufferBase>(), TEXTURE_TYPE_BUFFER), m_elementSize(elementSize), m_target(target)
{
}

BufferBase::~BufferBase()
{
    if (m_buffer != 0)
        destroy();
    releaseFences();
}

// Buffers are made with the direct-state-access calls, so creating one never disturbs the
// bindings of its target (the indirect-command bindings, a bound vertex array's index buffer)
// or of texture unit 0.
ErrorCode BufferBase::create(UInt32 count, CpuAccessMode cpuAccessMode, const void* data)
{
    const UInt64 byteSize = UInt64(count) * m_elementSize;
    if (count == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "A buffer of 0 elements cannot be created");
    if (byteSize > kMaxBufferBytes)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %llu bytes (%lluMB) of buffer data",
                       (unsigned long long)byteSize, (unsigned long long)((byteSize + 0xFFFFF) >> 20));

    const TextureFormat* viewFormat = GetViewFormat(m_elementSize);
    if (viewFormat == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT,
                       "The size of the buffer elements is not aligned to 4, 8, 12, or 16 bytes (%u)", m_elementSize);

    DrainGLErrors();
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    if (buffer == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create the buffer object");

    GLbitfield flags = 0;
    if (cpuAccessMode != CPU_ACCESS_MODE_NONE)
        flags |= GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    if (cpuAccessMode & CPU_ACCESS_MODE_READ)
        flags |= GL_MAP_READ_BIT;
    if (cpuAccessMode & CPU_ACCESS_MODE_WRITE)
        flags |= GL_MAP_WRITE_BIT;

    void* mappedData = nullptr;
    if (flags == 0)
        glNamedBufferData(buffer, GLsizeiptr(byteSize), data, GL_STATIC_DRAW);
    else
    {
        glNamedBufferStorage(buffer, GLsizeiptr(byteSize), data, flags);
        mappedData = glMapNamedBufferRange(buffer, 0, GLsizeiptr(byteSize), flags);
    }
    // Without a mapping the only sign of a failed allocation is the GL error.
    if (glGetError() != GL_NO_ERROR || (flags != 0 && mappedData == nullptr))
    {
        glDeleteBuffers(1, &buffer);
        DrainGLErrors();
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %u bytes (%uMB) of buffer data",
                       UInt32(byteSize), UInt32((byteSize + 0xFFFFF) >> 20));
    }

    GLuint view = 0;
    glCreateTextures(GL_TEXTURE_BUFFER, 1, &view);
    if (view == 0)
    {
        if (mappedData != nullptr)
            glUnmapNamedBuffer(buffer);
        glDeleteBuffers(1, &buffer);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create the texture object");
    }
    glTextureBuffer(view, viewFormat->m_internalFormat, buffer);

    if (m_buffer != 0)
        destroy();

    m_buffer = buffer;
    m_cpuAccessMode = cpuAccessMode;
    m_writeOffset = 0;
    m_mipCount = 1;
    m_texelFormat = viewFormat->m_texelFormat;
    m_mappedData = mappedData;
    m_size = UInt32(byteSize);
    m_handle = view;
    m_offsetAlignment = QueryOffsetAlignment(m_target, m_elementSize);
    return 0;
}

ErrorCode BufferBase::destroy()
{
    if (m_mappedData != nullptr)
        glUnmapNamedBuffer(m_buffer);
    if (m_handle != 0)
    {
        const GLuint view = m_handle;
        glDeleteTextures(1, &view);
        releaseCachedBindings();
    }
    if (m_buffer != 0)
    {
        const GLuint buffer = m_buffer;
        glDeleteBuffers(1, &buffer);
        Internal::ForgetBufferBindings(buffer);
    }
    m_buffer = 0;
    m_cpuAccessMode = CPU_ACCESS_MODE_NONE;
    m_offsetAlignment = 0;
    m_writeOffset = 0;
    m_handle = 0;
    m_mipCount = 0;
    m_mappedData = nullptr;
    m_size = 0;
    releaseFences();
    return 0;
}

ErrorCode BufferBase::allocateBufferRange(UInt32 count, UInt32& start)
{
    const UInt32 capacity = getCapacity();
    if (capacity < count || capacity == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate buffer range of %u elements from buffer", count);
    UInt64 aligned = alignOffset(m_writeOffset);
    if (aligned + count > capacity)
        aligned = 0;
    start = UInt32(aligned);
    m_writeOffset = UInt32((aligned + count) % capacity);
    return 0;
}

void BufferBase::insertFence(UInt32 start, UInt32 count)
{
    if (m_cpuAccessMode == CPU_ACCESS_MODE_NONE)
        return;
    GpuFence* fence = BlockPool<GpuFence>::New();
    if (fence == nullptr)
    {
        // Without a record the next wait would not wait at all: finish the GPU work now
        // rather than let the CPU overwrite memory that is still being read.
        FW_WARN("No fence record is left; waiting for the GPU instead (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        glFinish();
        return;
    }
    fence->m_start = start;
    fence->m_count = count;
    fence->m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    fence->m_next = m_fences;
    m_fences = fence;
}

void BufferBase::waitForFences(UInt32 start, UInt32 count)
{
    const UInt64 end = UInt64(start) + count;
    GpuFence** link = &m_fences;
    while (*link != nullptr)
    {
        GpuFence* fence = *link;
        const UInt64 fenceEnd = UInt64(fence->m_start) + fence->m_count;
        if (fence->m_start >= end || start >= fenceEnd)
        {
            link = &fence->m_next;
            continue;
        }
        GLsync sync = static_cast<GLsync>(fence->m_sync);
        GLenum result = glClientWaitSync(sync, 0, 0);
        while (result == GL_TIMEOUT_EXPIRED)
            result = glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        if (result == GL_WAIT_FAILED)
        {
            // The fence tells nothing: finishing all GPU work is the only way to be sure the
            // memory it guards is no longer read.
            FW_WARN("A fence wait failed; waiting for the GPU to finish (0x%x: %s)", ERROR_CODE_TIMED_OUT,
                    GetErrorString(ERROR_CODE_TIMED_OUT));
            glFinish();
        }
        *link = fence->m_next;
        glDeleteSync(sync);
        BlockPool<GpuFence>::Delete(fence);
    }
}

void BufferBase::releaseFences()
{
    while (m_fences != nullptr)
    {
        GpuFence* fence = m_fences;
        m_fences = fence->m_next;
        glDeleteSync(static_cast<GLsync>(fence->m_sync));
        BlockPool<GpuFence>::Delete(fence);
    }
}

ErrorCode BufferBase::grow(UInt64 count, UInt32 keepCount)
{
    if (count * m_elementSize > kMaxBufferBytes)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to grow a buffer of %u-byte elements to %llu elements",
                       m_elementSize, (unsigned long long)count);
    BufferBase grown(m_elementSize, m_target);
    FW_TRY(grown.create(UInt32(count), m_cpuAccessMode));
    FW_TRY(RenderInterface::Copy(grown, 0, *this, 0, keepCount));
    swapStorage(grown);
    // `grown` now holds the old storage: its fences go without waiting, and GL keeps the
    // buffer alive while queued commands still read it.
    return 0;
}

void BufferBase::swapStorage(BufferBase& other)
{
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_cpuAccessMode, other.m_cpuAccessMode);
    std::swap(m_offsetAlignment, other.m_offsetAlignment);
    std::swap(m_writeOffset, other.m_writeOffset);
    std::swap(m_mappedData, other.m_mappedData);
    std::swap(m_size, other.m_size);
    std::swap(m_fences, other.m_fences);
    swapBase(other);
}
} // namespace Framework::Rendering

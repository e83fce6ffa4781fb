/*
 * Shadows the GL context's bindings so that redundant bind calls are dropped, and tracks shader
 * writes so that memory barriers are issued only when a later access needs one. Each bind method
 * compares the request with its cached entry, calls GL on a difference and then stores the new
 * state. The cache is right only while bindings go through it and deleted names are reported to
 * the Forget functions. Writes travel through two lists: AddPendingWrite collects them,
 * CommitPendingWrites makes them visible to the checks, and FlushMemoryBarrier issues the barrier
 * and empties the visible list.
 */
#include "Framework/Rendering/BindingCache.h"

#include "Framework/BlockPool.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>

#include <cstdlib>

namespace Framework::Rendering::Internal
{
namespace
{
// Set by the constructor and nulled by the destructor. The free Forget functions test it instead
// of calling GetInstance, which would create the cache.
BindingCache* s_bindingCache = nullptr;
// Main thread only, like every GL call.
MemoryBarrierRange* s_writtenResources = nullptr;
// Writes not yet committed; the barrier checks do not look at this list.
MemoryBarrierRange* s_pendingWrittenResources = nullptr;

// A failed query leaves the value at 0, which makes the matching array empty.
UInt32 GetLimit(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value > 0 ? static_cast<UInt32>(value) : 0;
}

// The zero fill matters: name 0 in an entry stands for GL's initial state of nothing bound. A
// count of 0 still allocates one element, so a null result means only that memory ran out.
template <typename T>
T* AllocateArray(UInt32 count)
{
    const UInt64 bytes = UInt64(count) * sizeof(T);
    auto* array = static_cast<T*>(std::calloc(count != 0 ? count : 1, sizeof(T)));
    if (array == nullptr)
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory block of %u bytes (%ukB)", UInt32(bytes),
                UInt32((bytes + 1023) / 1024));
    return array;
}

// Takes the head by reference and leaves it null, so the list can be refilled at once.
void ReleaseList(MemoryBarrierRange*& list)
{
    while (list != nullptr)
    {
        MemoryBarrierRange* next = list->m_next;
        BlockPool<MemoryBarrierRange>::Delete(list);
        list = next;
    }
}
} // namespace

BindingCache::BindingCache()
{
    m_imageUnitCount = GetLimit(GL_MAX_IMAGE_UNITS);
    m_textureUnitCount = GetLimit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    m_uniformBufferCount = GetLimit(GL_MAX_UNIFORM_BUFFER_BINDINGS);
    m_storageBufferCount = GetLimit(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
    m_imageUnits = AllocateArray<ImageUnit>(m_imageUnitCount);
    m_textureUnits = AllocateArray<TextureUnit>(m_textureUnitCount);
    m_uniformBuffers = AllocateArray<BufferBinding>(m_uniformBufferCount);
    m_storageBuffers = AllocateArray<BufferBinding>(m_storageBufferCount);
    // A unit the cache could not size is never cached: every bind on it goes to GL.
    if (m_imageUnits == nullptr)
        m_imageUnitCount = 0;
    if (m_textureUnits == nullptr)
        m_textureUnitCount = 0;
    if (m_uniformBuffers == nullptr)
        m_uniformBufferCount = 0;
    if (m_storageBuffers == nullptr)
        m_storageBufferCount = 0;
    // An image unit's initial access in GL is GL_READ_ONLY, which is not 0, so the zero fill alone
    // would not describe it.
    for (UInt32 i = 0; i < m_imageUnitCount; ++i)
        m_imageUnits[i] = {0, 0, GL_READ_ONLY};
    s_bindingCache = this;
}

BindingCache::~BindingCache()
{
    s_bindingCache = nullptr;
    std::free(m_imageUnits);
    std::free(m_textureUnits);
    std::free(m_uniformBuffers);
    std::free(m_storageBuffers);
}

// The first call needs a current GL context, because the constructor queries the driver limits.
BindingCache& BindingCache::GetInstance()
{
    static BindingCache s_instance;
    return s_instance;
}

void BindingCache::useProgram(UInt32 program)
{
    if (program == m_program)
        return;
    glUseProgram(program);
    m_program = program;
}

// Texture and sampler are compared separately. If unit 3 holds texture 7 with sampler 2 and is
// asked for texture 7 with sampler 5, only glBindSampler is called. A unit beyond the cached count
// has no entry and always goes to GL.
void BindingCache::bindTexture(UInt32 unit, UInt32 target, UInt32 texture, UInt32 sampler)
{
    TextureUnit* cached = unit < m_textureUnitCount ? &m_textureUnits[unit] : nullptr;
    if (cached == nullptr || cached->m_texture != texture || cached->m_target != target)
    {
        // The active unit is not cached, so it is selected before every glBindTexture; it stays
        // selected afterwards.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(target, texture);
        if (cached != nullptr)
        {
            cached->m_target = target;
            cached->m_texture = texture;
        }
    }
    if (cached == nullptr || cached->m_sampler != sampler)
    {
        glBindSampler(unit, sampler);
        if (cached != nullptr)
            cached->m_sampler = sampler;
    }
}

void BindingCache::bindTexture2D(UInt32 unit, UInt32 texture, UInt32 sampler)
{
    bindTexture(unit, GL_TEXTURE_2D, texture, sampler);
}

void BindingCache::bindImage(UInt32 unit, UInt32 texture, UInt32 level, UInt32 access, UInt32 format)
{
    ImageUnit* cached = unit < m_imageUnitCount ? &m_imageUnits[unit] : nullptr;
    if (cached != nullptr && cached->m_texture == texture && cached->m_level == level && cached->m_access == access)
        return;
    // GL_TRUE binds all layers of the level, which makes the layer argument of 0 irrelevant.
    glBindImageTexture(unit, texture, static_cast<GLint>(level), GL_TRUE, 0, access, format);
    if (cached != nullptr)
        *cached = {texture, level, access};
}

// Null tells the caller that the binding point lies outside the cached range and must be bound
// unconditionally.
BindingCache::BufferBinding* BindingCache::bufferBinding(BufferBinding* bindings, UInt32 count, UInt32 binding) const
{
    return binding < count ? &bindings[binding] : nullptr;
}

namespace
{
void BindBuffer(BindingCache::BufferBinding* cached, GLenum target, UInt32 binding, UInt32 buffer, UInt32 offset,
                UInt32 size)
{
    if (cached != nullptr && cached->m_buffer == buffer && cached->m_offset == offset && cached->m_size == size)
        return;
    // glBindBufferRange does not accept a size of 0, so the whole-buffer case needs
    // glBindBufferBase.
    if (size != 0)
        glBindBufferRange(target, binding, buffer, offset, size);
    else
        glBindBufferBase(target, binding, buffer);
    if (cached != nullptr)
        *cached = {buffer, offset, size};
}
} // namespace

void BindingCache::bindUniformBuffer(UInt32 binding, UInt32 buffer, UInt32 offset, UInt32 size)
{
    BindBuffer(bufferBinding(m_uniformBuffers, m_uniformBufferCount, binding), GL_UNIFORM_BUFFER, binding, buffer,
               offset, size);
}

void BindingCache::bindStorageBuffer(UInt32 binding, UInt32 buffer, UInt32 offset, UInt32 size)
{
    BindBuffer(bufferBinding(m_storageBuffers, m_storageBufferCount, binding), GL_SHADER_STORAGE_BUFFER, binding,
               buffer, offset, size);
}

void BindingCache::bindCopyBuffers(UInt32 source, UInt32 destination)
{
    if (m_copyReadBuffer != source)
    {
        glBindBuffer(GL_COPY_READ_BUFFER, source);
        m_copyReadBuffer = source;
    }
    if (m_copyWriteBuffer != destination)
    {
        glBindBuffer(GL_COPY_WRITE_BUFFER, destination);
        m_copyWriteBuffer = destination;
    }
}

void BindingCache::resetTextureUnitZero()
{
    // Selected even when nothing is cached or bound, because the caller's next glBindTexture acts
    // on the active unit.
    glActiveTexture(GL_TEXTURE0);
    if (m_textureUnitCount == 0)
        return;
    TextureUnit& unit = m_textureUnits[0];
    if (unit.m_texture != 0)
    {
        // Unbinds only the target recorded last.
        glBindTexture(unit.m_target, 0);
        unit.m_texture = 0;
    }
    if (unit.m_sampler != 0)
    {
        glBindSampler(0, 0);
        unit.m_sampler = 0;
    }
}

// Deleting a texture makes GL drop it from the current context's units, and GL may hand the same
// name out again. A stale entry would then match the new texture and its bind would be skipped.
void BindingCache::forgetTexture(UInt32 texture)
{
    if (texture == 0)
        return;
    for (UInt32 i = 0; i < m_textureUnitCount; ++i)
        if (m_textureUnits[i].m_texture == texture)
            m_textureUnits[i].m_texture = 0;
    for (UInt32 i = 0; i < m_imageUnitCount; ++i)
        if (m_imageUnits[i].m_texture == texture)
            m_imageUnits[i] = {0, 0, GL_READ_ONLY};
}

void BindingCache::forgetSampler(UInt32 sampler)
{
    if (sampler == 0)
        return;
    for (UInt32 i = 0; i < m_textureUnitCount; ++i)
        if (m_textureUnits[i].m_sampler == sampler)
            m_textureUnits[i].m_sampler = 0;
}

// The same reuse rule holds for buffers. Offset and size are cleared with the name, so the entry
// describes an empty binding point.
void BindingCache::forgetBuffer(UInt32 buffer)
{
    if (buffer == 0)
        return;
    for (UInt32 i = 0; i < m_uniformBufferCount; ++i)
        if (m_uniformBuffers[i].m_buffer == buffer)
            m_uniformBuffers[i] = {};
    for (UInt32 i = 0; i < m_storageBufferCount; ++i)
        if (m_storageBuffers[i].m_buffer == buffer)
            m_storageBuffers[i] = {};
    if (m_copyReadBuffer == buffer)
        m_copyReadBuffer = 0;
    if (m_copyWriteBuffer == buffer)
        m_copyWriteBuffer = 0;
}

// Forgetting the name makes the next useProgram with a nonzero program reach GL, even if that
// program received the deleted one's name.
void BindingCache::forgetProgram(UInt32 program)
{
    if (program != 0 && m_program == program)
        m_program = 0;
}

void ForgetTextureBindings(UInt32 texture)
{
    if (s_bindingCache != nullptr)
        s_bindingCache->forgetTexture(texture);
}

void ForgetSamplerBindings(UInt32 sampler)
{
    if (s_bindingCache != nullptr)
        s_bindingCache->forgetSampler(sampler);
}

void ForgetBufferBindings(UInt32 buffer)
{
    if (s_bindingCache != nullptr)
        s_bindingCache->forgetBuffer(buffer);
}

void ForgetProgram(UInt32 program)
{
    if (s_bindingCache != nullptr)
        s_bindingCache->forgetProgram(program);
}

// One barrier with all bits covers every recorded write, so the whole list goes. Pending writes
// stay, since they are kept in the other list.
void FlushMemoryBarrier()
{
    if (s_writtenResources == nullptr)
        return;
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    ++RenderInterface::s_frameWork.m_barriers;
    ReleaseList(s_writtenResources);
}

bool IsWrittenResource(UInt32 id)
{
    for (const MemoryBarrierRange* range = s_writtenResources; range != nullptr; range = range->m_next)
        if (range->m_id == id)
            return true;
    return false;
}

void CheckMemoryBarrier(UInt32 id)
{
    if (IsWrittenResource(id))
        FlushMemoryBarrier();
}

void CheckMemoryBarrier(UInt32 id, UInt32 first, UInt32 count)
{
    for (const MemoryBarrierRange* range = s_writtenResources; range != nullptr; range = range->m_next)
    {
        if (range->m_id != id)
            continue;
        // Ranges are half-open and a count of 0 on either side overlaps everything. A write of [0,
        // 100) is disjoint from a read starting at 100 but not from one starting at 99. The sums
        // are 64-bit so that first + count cannot wrap.
        const bool disjoint = range->m_count != 0 && count != 0 &&
                              (UInt64(range->m_first) >= UInt64(first) + count ||
                               UInt64(first) >= UInt64(range->m_first) + range->m_count);
        if (!disjoint)
        {
            FlushMemoryBarrier();
            // The flush has freed the list, this node included, so the loop must not go on to its
            // next pointer.
            return;
        }
    }
}

// Pushes onto the pending list. Until the commit, a check for the same resource does not see this
// write, so an installation causes no barrier against itself.
void AddPendingWrite(UInt32 id, UInt32 first, UInt32 count)
{
    MemoryBarrierRange* range = BlockPool<MemoryBarrierRange>::New(MemoryBarrierRange{id, first, count, s_pendingWrittenResources});
    if (range == nullptr)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to record a shader write of resource %u", id);
        return;
    }
    s_pendingWrittenResources = range;
}

// Relinks the nodes one by one, so nothing is allocated and the commit cannot fail. Their order is
// reversed, which does not matter to the checks.
void CommitPendingWrites()
{
    while (s_pendingWrittenResources != nullptr)
    {
        MemoryBarrierRange* range = s_pendingWrittenResources;
        // The pending head must advance before the node's next pointer is redirected, or the rest
        // of the list would be lost.
        s_pendingWrittenResources = range->m_next;
        range->m_next = s_writtenResources;
        s_writtenResources = range;
    }
}
} // namespace Framework::Rendering::Internal

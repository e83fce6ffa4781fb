#pragma once

// What is bound to each GL unit and binding point, so nothing already bound is bound again, and
// the resources shaders wrote since the last memory barrier.

#include "Framework/Types.h"

namespace Framework::Rendering::Internal
{
class BindingCache
{
public:
    struct ImageUnit
    {
        UInt32 m_texture;
        UInt32 m_level;
        UInt32 m_access;
    };
    // A unit holds one binding per target: name 0 bound to one target leaves the others bound.
    struct TextureUnit
    {
        UInt32 m_target;
        UInt32 m_texture;
        UInt32 m_sampler;
    };
    struct BufferBinding
    {
        UInt32 m_buffer;
        UInt32 m_offset; // bytes
        UInt32 m_size;   // bytes; 0 binds the whole buffer
    };

    // Created on first use, after the GL context exists; sized from the driver limits.
    static BindingCache& GetInstance();

    void useProgram(UInt32 program);
    // `target` is the GL texture target of `texture` (a GL name has one target for life).
    void bindTexture(UInt32 unit, UInt32 target, UInt32 texture, UInt32 sampler);
    void bindTexture2D(UInt32 unit, UInt32 texture, UInt32 sampler);
    void bindImage(UInt32 unit, UInt32 texture, UInt32 level, UInt32 access, UInt32 format);
    void bindUniformBuffer(UInt32 binding, UInt32 buffer, UInt32 offset, UInt32 size);
    void bindStorageBuffer(UInt32 binding, UInt32 buffer, UInt32 offset, UInt32 size);
    // The copy-source and copy-destination bindings of buffer copies.
    void bindCopyBuffers(UInt32 source, UInt32 destination);
    // Unit 0 left clean for code that binds a texture there to create it.
    void resetTextureUnitZero();

    void forgetTexture(UInt32 texture);
    void forgetSampler(UInt32 sampler);
    void forgetBuffer(UInt32 buffer);
    void forgetProgram(UInt32 program);

    UInt32 m_program = 0;
    ImageUnit* m_imageUnits = nullptr;
    TextureUnit* m_textureUnits = nullptr;
    BufferBinding* m_uniformBuffers = nullptr;
    BufferBinding* m_storageBuffers = nullptr;
    UInt32 m_imageUnitCount = 0;
    UInt32 m_textureUnitCount = 0;
    UInt32 m_uniformBufferCount = 0;
    UInt32 m_storageBufferCount = 0;
    UInt32 m_copyReadBuffer = 0;
    UInt32 m_copyWriteBuffer = 0;

private:
    BindingCache();
    ~BindingCache();
    BufferBinding* bufferBinding(BufferBinding* bindings, UInt32 count, UInt32 binding) const;
};

// Entry points for resource deletion (textures, samplers, buffers, programs). They do nothing
// while no cache exists, so objects can go before the first draw or after the context.
void ForgetTextureBindings(UInt32 texture);
void ForgetSamplerBindings(UInt32 sampler);
void ForgetBufferBindings(UInt32 buffer);
void ForgetProgram(UInt32 program);

// A range of a resource a shader may have written: id is the GL texture name of a texture or of
// a buffer's texel view; a count of 0 covers the whole resource.
struct MemoryBarrierRange
{
    UInt32 m_id;
    UInt32 m_first;
    UInt32 m_count;
    MemoryBarrierRange* m_next;
};

// glMemoryBarrier(GL_ALL_BARRIER_BITS) when anything was written since the last barrier.
void FlushMemoryBarrier();
// True when a write of `id` since the last barrier is recorded.
bool IsWrittenResource(UInt32 id);
// Barrier before a read of the whole of `id`, or of [first, first + count) (count 0: whole).
void CheckMemoryBarrier(UInt32 id);
void CheckMemoryBarrier(UInt32 id, UInt32 first, UInt32 count);
// Writes of the installation in progress; they need a barrier only at a later installation.
void AddPendingWrite(UInt32 id, UInt32 first, UInt32 count);
void CommitPendingWrites();
} // namespace Framework::Rendering::Internal

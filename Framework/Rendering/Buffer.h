#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/TextureBase.h"
#include "Framework/TypeRecord.h"

#include <glm/fwd.hpp>

namespace Framework::Rendering
{
enum CpuAccessMode : UInt32
{
    CPU_ACCESS_MODE_NONE = 0,  // GPU only
    CPU_ACCESS_MODE_READ = 1,  // bit 0: the CPU reads the persistent mapping
    CPU_ACCESS_MODE_WRITE = 2, // bit 1: the CPU writes it
};

// GL binding targets of the typed buffers, as plain numbers to keep GL out of this header.
enum BufferTarget : UInt32
{
    BUFFER_TARGET_ARRAY = 0x8892,
    BUFFER_TARGET_ELEMENT_ARRAY = 0x8893,
    BUFFER_TARGET_UNIFORM = 0x8A11,
    BUFFER_TARGET_TEXTURE = 0x8C2A,
    BUFFER_TARGET_DRAW_INDIRECT = 0x8F3F,
    BUFFER_TARGET_DISPATCH_INDIRECT = 0x90EE,
    BUFFER_TARGET_SHADER_STORAGE = 0x90D2,
    BUFFER_TARGET_ATOMIC_COUNTER = 0x92C0,
};

// One fence over [m_start, m_start + m_count) elements of a buffer; newest first.
struct GpuFence
{
    UInt32 m_start;
    UInt32 m_count;
    void* m_sync; // GLsync
    GpuFence* m_next;
};

// One GL buffer object with immutable storage, optionally mapped persistently and
// coherently, always with a buffer-texture view (m_handle) so shaders can read it as texels.
// Sizes are 32-bit; a buffer holds less than 2 GiB.
class BufferBase : public TextureBase
{
public:
    BufferBase(UInt32 elementSize, UInt32 target);
    ~BufferBase();

    // Storage for `count` elements, filled from `data` (count x element size bytes) when given.
    // On a created buffer the old storage is replaced only once the new one exists.
    ErrorCode create(UInt32 count, CpuAccessMode cpuAccessMode = CPU_ACCESS_MODE_NONE, const void* data = nullptr);
    ErrorCode destroy();

    // Bump allocation of `count` elements at the aligned write offset, wrapping to the front
    // when the tail is too small.
    ErrorCode allocateBufferRange(UInt32 count, UInt32& start);

    void insertFence(UInt32 start, UInt32 count);
    void waitForFences(UInt32 start, UInt32 count);
    void releaseFences();

    UInt64 getByteSize() const override { return m_size; }
    UInt32 getCapacity() const { return m_size / m_elementSize; }
    bool isCreated() const { return m_buffer != 0; }

    // `offset` rounded up to the binding alignment, in elements (64-bit, so it cannot wrap).
    UInt64 alignOffset(UInt64 offset) const
    {
        const UInt64 alignment = m_offsetAlignment != 0 ? m_offsetAlignment : 1;
        return (offset + alignment - 1) / alignment * alignment;
    }

    // Grows a created buffer to `count` elements with the same access mode, keeping the first
    // `keepCount` elements (copied on the GPU). The new storage is made aside and swapped in,
    // so ranges that point at this object stay valid, and a failed growth (reported) keeps the
    // old storage. The write offset is left for the caller to set.
    ErrorCode grow(UInt64 count, UInt32 keepCount);

    // Exchanges the GL storage (buffer, view, mapping, fences, size, cursor) with `other`;
    // element size and target must match.
    void swapStorage(BufferBase& other);

    UInt32 m_buffer = 0;
    CpuAccessMode m_cpuAccessMode = CPU_ACCESS_MODE_NONE;
    UInt32 m_offsetAlignment = 0; // in elements
    UInt32 m_writeOffset = 0;     // in elements
    void* m_mappedData = nullptr;
    UInt32 m_size = 0; // bytes
    GpuFence* m_fences = nullptr;
    const UInt32 m_elementSize;
    const UInt32 m_target;
};

// A run of elements of a buffer; a count of 0 binds the whole buffer. Every form of resource
// access that a shader parameter holds starts with the resource pointer.
struct BufferRange
{
    TextureBase* m_texture = nullptr;
    UInt32 m_start = 0;
    UInt32 m_count = 0;

    BufferBase* getBuffer() const
    {
        return m_texture != nullptr && m_texture->isBuffer() ? static_cast<BufferBase*>(m_texture) : nullptr;
    }
    // CPU address of the first element for a mapped buffer; null for empty ranges and GPU-only buffers.
    void* getMappedData() const
    {
        const BufferBase* buffer = getBuffer();
        if (buffer == nullptr || buffer->m_mappedData == nullptr || m_count == 0)
            return nullptr;
        return static_cast<Byte*>(buffer->m_mappedData) + UInt64(m_start) * buffer->m_elementSize;
    }
};

template <typename T>
class StorageBuffer : public BufferBase
{
public:
    StorageBuffer() : BufferBase(sizeof(T), BUFFER_TARGET_SHADER_STORAGE) {}
};

template <typename T>
class UniformBuffer : public BufferBase
{
public:
    UniformBuffer() : BufferBase(sizeof(T), BUFFER_TARGET_UNIFORM) {}
};

// Read through its texel view only.
template <typename T>
class TextureBuffer : public BufferBase
{
public:
    TextureBuffer() : BufferBase(sizeof(T), BUFFER_TARGET_TEXTURE) {}
};

// Counters are 32-bit words.
class AtomicCounterBuffer : public BufferBase
{
public:
    AtomicCounterBuffer() : BufferBase(4, BUFFER_TARGET_ATOMIC_COUNTER) {}
};

// One buffer of a group that is made together (CreateBufferGroup).
struct BufferCreation
{
    BufferBase* m_buffer;
    UInt32 m_count;
    const char* m_callText; // what a failure of this creation is reported as
};

// Creates every buffer of a group, without CPU access. When one cannot be made its failure is
// reported and every buffer of the group is destroyed: none is left at a size other than asked,
// where kernels sized by the rest of the group would run past it.
ErrorCode CreateBufferGroup(const BufferCreation* creations, UInt32 count);

// GL_MAX_SHADER_STORAGE_BLOCK_SIZE, queried once with the GL context current: the most bytes one
// storage block binds. Buffers sized from counts stay within it.
UInt64 GetMaxStorageBlockSize();

// Record types of the allocation forms that count in bytes per record (Allocate<Stride4>,
// AllocateConstantBuffer<Stride64>, ...).
template <UInt32 N>
struct alignas(4) Stride
{
    static_assert(N % 4 == 0, "strides are whole 32-bit words");
    UInt32 m_words[N / 4];
};
using Stride4 = Stride<4>;
using Stride8 = Stride<8>;
using Stride16 = Stride<16>;
using Stride48 = Stride<48>;
using Stride64 = Stride<64>;
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::BufferBase);
FW_TYPE_RECORD(Rendering::BufferRange);
FW_TYPE_RECORD(Rendering::AtomicCounterBuffer);

// The typed buffers of every element type a buffer is made of (objects themselves carry the
// record of BufferBase).
#define FW_TYPED_BUFFER_RECORDS(Element, name)                                                        \
    FW_NAMED_TYPE_RECORD(Rendering::TextureBuffer<Element>, "Rendering::TextureBuffer<" name ">"); \
    FW_NAMED_TYPE_RECORD(Rendering::UniformBuffer<Element>, "Rendering::UniformBuffer<" name ">"); \
    FW_NAMED_TYPE_RECORD(Rendering::StorageBuffer<Element>, "Rendering::StorageBuffer<" name ">")
FW_TYPED_BUFFER_RECORDS(char, "Char");
FW_TYPED_BUFFER_RECORDS(UInt8, "UInt8");
FW_TYPED_BUFFER_RECORDS(Int16, "Int16");
FW_TYPED_BUFFER_RECORDS(UInt16, "UInt16");
FW_TYPED_BUFFER_RECORDS(Int32, "Int32");
FW_TYPED_BUFFER_RECORDS(UInt32, "UInt32");
FW_TYPED_BUFFER_RECORDS(Int64, "Int64");
FW_TYPED_BUFFER_RECORDS(UInt64, "UInt64");
FW_TYPED_BUFFER_RECORDS(float, "float");
FW_TYPED_BUFFER_RECORDS(double, "double");
FW_TYPED_BUFFER_RECORDS(glm::vec2, "glm::vec2");
FW_TYPED_BUFFER_RECORDS(glm::vec3, "glm::vec3");
FW_TYPED_BUFFER_RECORDS(glm::vec4, "glm::vec4");
FW_TYPED_BUFFER_RECORDS(glm::ivec2, "glm::ivec2");
FW_TYPED_BUFFER_RECORDS(glm::ivec3, "glm::ivec3");
FW_TYPED_BUFFER_RECORDS(glm::ivec4, "glm::ivec4");
FW_TYPED_BUFFER_RECORDS(glm::uvec2, "glm::uvec2");
FW_TYPED_BUFFER_RECORDS(glm::uvec3, "glm::uvec3");
FW_TYPED_BUFFER_RECORDS(glm::uvec4, "glm::uvec4");
#undef FW_TYPED_BUFFER_RECORDS
} // namespace Framework

#pragma once

#include "Framework/Rendering/TexelFormat.h"
#include "Framework/Types.h"

#include <utility>

namespace Framework::Rendering
{
class SamplerState;

enum TextureType : UInt32
{
    TEXTURE_TYPE_2D = 0,
    TEXTURE_TYPE_2D_ARRAY = 1,
    TEXTURE_TYPE_3D = 2,
    TEXTURE_TYPE_CUBE = 3,
    TEXTURE_TYPE_CUBE_ARRAY = 4,
    TEXTURE_TYPE_BUFFER = 5, // also "no attachment" in render targets
};

// Base of every GPU resource, textures and buffers alike. The most derived class passes its
// own type record, so the record tells the concrete kind.
class TextureBase
{
public:
    TextureBase(const TypeRecord* typeRecord, TextureType textureType)
        : m_typeRecord(typeRecord), m_textureType(textureType)
    {
    }
    TextureBase(const TextureBase&) = delete;
    TextureBase& operator=(const TextureBase&) = delete;

    virtual UInt64 getByteSize() const { return 0; }

    bool isBuffer() const { return m_textureType == TEXTURE_TYPE_BUFFER; }

    // Called when the GL texture named by m_handle is deleted: framebuffers that attach it
    // become invalid and the binding caches forget it.
    void releaseCachedBindings();

    const TypeRecord* m_typeRecord;
    UInt32 m_handle = 0; // GL texture name (a buffer's texel view); 0 = no GPU object
    UInt32 m_mipCount = 0;
    UInt32 m_sampleCount = 0;
    TexelFormat m_texelFormat = TEXEL_FORMAT_COUNT;
    TextureType m_textureType;
    const SamplerState* m_samplerState = nullptr; // used when a sampler parameter names none

protected:
    ~TextureBase() = default; // never deleted through the base

    // Trades the GL object's name and description with `other`: the common part of moving a
    // texture's or a buffer's GPU object from one holder to another.
    void swapBase(TextureBase& other)
    {
        std::swap(m_handle, other.m_handle);
        std::swap(m_mipCount, other.m_mipCount);
        std::swap(m_sampleCount, other.m_sampleCount);
        std::swap(m_texelFormat, other.m_texelFormat);
    }
};
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::TextureBase);
} // namespace Framework

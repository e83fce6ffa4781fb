#pragma once

#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
// Row index of s_textureFormats; TEXEL_FORMAT_COUNT is "no format".
enum TexelFormat : UInt32
{
    TEXEL_FORMAT_R8,
    TEXEL_FORMAT_R16,
    TEXEL_FORMAT_R16F,
    TEXEL_FORMAT_R32F,
    TEXEL_FORMAT_R32I,
    TEXEL_FORMAT_R32UI,
    TEXEL_FORMAT_RG8,
    TEXEL_FORMAT_RG16,
    TEXEL_FORMAT_RG16F,
    TEXEL_FORMAT_RG32F,
    TEXEL_FORMAT_RG32I,
    TEXEL_FORMAT_RG32UI,
    TEXEL_FORMAT_RGB8,
    TEXEL_FORMAT_RGB16,
    TEXEL_FORMAT_RGB16F,
    TEXEL_FORMAT_RGB32F,
    TEXEL_FORMAT_RGB32I,
    TEXEL_FORMAT_RGB32UI,
    TEXEL_FORMAT_RGBA8,
    TEXEL_FORMAT_RGBA16,
    TEXEL_FORMAT_RGBA16F,
    TEXEL_FORMAT_RGBA32F,
    TEXEL_FORMAT_RGBA32I,
    TEXEL_FORMAT_RGBA32UI,
    TEXEL_FORMAT_DXT1,
    TEXEL_FORMAT_DXT5,
    TEXEL_FORMAT_DEPTH16,
    TEXEL_FORMAT_DEPTH24,
    TEXEL_FORMAT_DEPTH32F,
    TEXEL_FORMAT_COUNT,
};

// One row of the read-only format table. The GL values are plain numbers so that this
// header stays free of GL.
struct TextureFormat
{
    const TypeRecord* m_typeRecord;
    const char* m_name;
    TexelFormat m_texelFormat;
    UInt32 m_componentCount;
    UInt32 m_bitsPerTexel;
    UInt32 m_internalFormat;
    UInt32 m_pixelFormat;
    UInt32 m_pixelType;

    // DXT1 and DXT5 store 4x4 blocks: their level sizes round both edges up to 4.
    bool isCompressed() const { return m_texelFormat == TEXEL_FORMAT_DXT1 || m_texelFormat == TEXEL_FORMAT_DXT5; }

    // Bytes of one w x h plane of this format, edges rounded to blocks for DXT.
    UInt64 getPlaneSize(UInt32 width, UInt32 height) const
    {
        UInt64 w = width, h = height;
        if (isCompressed())
        {
            w = (w + 3) & ~UInt64(3);
            h = (h + 3) & ~UInt64(3);
        }
        return UInt64(m_bitsPerTexel) * w * h / 8;
    }
};

extern const TextureFormat s_textureFormats[TEXEL_FORMAT_COUNT];

// The row of a format, or null for TEXEL_FORMAT_COUNT and out-of-range values.
inline const TextureFormat* GetTextureFormat(TexelFormat texelFormat)
{
    return texelFormat < TEXEL_FORMAT_COUNT ? &s_textureFormats[texelFormat] : nullptr;
}
} // namespace Framework::Rendering

namespace Framework
{
FW_ENUM_TYPE_RECORD(Rendering::TexelFormat);
FW_TYPE_RECORD(Rendering::TextureFormat);
} // namespace Framework

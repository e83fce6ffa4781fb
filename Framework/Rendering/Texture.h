#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/TextureBase.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
// Live GPU objects of one texture class and the sum of their getByteSize().
struct TextureStatistics
{
    UInt64 m_count;
    UInt64 m_byteSize;
};

// Textures are made with the per-level image calls; sampling state lives only in
// sampler objects. `create` on a texture that has a GPU object replaces it once the new one
// exists; a failed create leaves the old one intact. `destroy` on an empty texture does nothing.
class Texture2D : public TextureBase
{
public:
    Texture2D();
    ~Texture2D();

    // `data` is the tightly packed level-0 image of `dataSize` bytes; it must hold at least
    // the level-0 size, so a short buffer fails instead of letting GL read past it.
    ErrorCode create(UInt32 width, UInt32 height, TexelFormat texelFormat, UInt32 mipCount = 1,
                     const void* data = nullptr, UInt64 dataSize = 0);
    ErrorCode create(UInt32 width, UInt32 height, const TextureFormat& textureFormat, UInt32 mipCount,
                     const void* data = nullptr, UInt64 dataSize = 0);
    ErrorCode destroy();
    UInt64 getByteSize() const override;

    UInt32 getWidth() const { return m_width; }
    UInt32 getHeight() const { return m_height; }

    UInt32 m_width = 0;
    UInt32 m_height = 0;

    static TextureStatistics s_statistics;
};

class Texture2DArray : public TextureBase
{
public:
    Texture2DArray();
    ~Texture2DArray();

    ErrorCode create(UInt32 width, UInt32 height, UInt32 sliceCount, TexelFormat texelFormat, UInt32 mipCount = 1);
    ErrorCode create(UInt32 width, UInt32 height, UInt32 sliceCount, const TextureFormat& textureFormat,
                     UInt32 mipCount);
    // As create with one level, except that a texture the driver has no memory for fails with code
    // 7 unreported: the caller falls back to a smaller one and tells it in its own words.
    ErrorCode createIfRoom(UInt32 width, UInt32 height, UInt32 sliceCount, TexelFormat texelFormat);
    ErrorCode destroy();
    // Trades GL objects, with their descriptions, with `other` (the statistics' sums stay). States
    // and bindings made for either object still name it, wherever it is now.
    void swapObject(Texture2DArray& other);
    UInt64 getByteSize() const override;

    UInt32 m_width = 0;
    UInt32 m_height = 0;
    UInt32 m_sliceCount = 0;

    static TextureStatistics s_statistics; // m_count counts slices

private:
    ErrorCode createLevels(UInt32 width, UInt32 height, UInt32 sliceCount, const TextureFormat& textureFormat,
                           UInt32 mipCount, bool reportNoMemory);
};

class Texture3D : public TextureBase
{
public:
    Texture3D();
    ~Texture3D();

    ErrorCode create(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat, UInt32 mipCount = 1);
    ErrorCode create(UInt32 width, UInt32 height, UInt32 depth, const TextureFormat& textureFormat,
                     UInt32 mipCount);
    ErrorCode destroy();
    UInt64 getByteSize() const override;

    UInt32 m_width = 0;
    UInt32 m_height = 0;
    UInt32 m_depth = 0;

    static TextureStatistics s_statistics;
};

class TextureCube : public TextureBase
{
public:
    TextureCube();
    ~TextureCube();

    ErrorCode create(UInt32 size, TexelFormat texelFormat, UInt32 mipCount = 1);
    ErrorCode create(UInt32 size, const TextureFormat& textureFormat, UInt32 mipCount);
    ErrorCode destroy();
    UInt64 getByteSize() const override;

    // Length of a full mip chain for an edge of `size` texels (1 for 0).
    static UInt32 GetMipCountForTextureSize(UInt32 size);

    UInt32 m_faceSize = 0;

    static TextureStatistics s_statistics;

protected:
    TextureCube(const TypeRecord* typeRecord, TextureType textureType);
};

// Never created by the engine; kept for completeness of the resource family.
class TextureCubeArray : public TextureCube
{
public:
    TextureCubeArray();
    ~TextureCubeArray();

    ErrorCode destroy();
    UInt64 getByteSize() const override;

    UInt32 m_cubeCount = 0;

    static TextureStatistics s_statistics; // m_count counts cubes
};

// The forms in which a shader parameter holds a texture: a Sampler adds a sampler state
// (null falls back to the texture's own, then to the linear default); an Image adds the
// mip level bound to an image unit.
struct TextureAccess
{
    TextureBase* m_texture = nullptr;
    const SamplerState* m_samplerState = nullptr;
    UInt32 m_mipLevel = 0;
};

struct Sampler : TextureAccess
{
    Sampler() = default;
    explicit Sampler(TextureBase* texture, const SamplerState* samplerState = nullptr)
        : TextureAccess{texture, samplerState, 0}
    {
    }
};

struct Image : TextureAccess
{
    Image() = default;
    explicit Image(TextureBase* texture, UInt32 mipLevel = 0) : TextureAccess{texture, nullptr, mipLevel} {}
};
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::Texture2D);
FW_TYPE_RECORD(Rendering::Texture2DArray);
FW_TYPE_RECORD(Rendering::Texture3D);
FW_TYPE_RECORD(Rendering::TextureCube);
FW_TYPE_RECORD(Rendering::TextureCubeArray);
FW_TYPE_RECORD(Rendering::TextureAccess);
FW_TYPE_RECORD(Rendering::Image);
FW_TYPE_RECORD(Rendering::Sampler);
} // namespace Framework

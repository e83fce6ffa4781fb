/*
 * Creates, replaces, measures and deletes the OpenGL objects behind the texture classes, and keeps
 * a running count and byte total for each class. A create() first builds a complete new object
 * through CreateTextureObject, to which it passes a callback that specifies one level. Only when
 * that succeeds does it release the old object, adopt the new handle, store the new dimensions and
 * add the result to the statistics. That order matters because byte sizes are computed from the
 * current fields: the old object must be subtracted before they change and the new one added
 * after. A failed create() leaves the texture as it was.
 */
#include "Framework/Rendering/Texture.h"

#include "Framework/Rendering/GraphicsStateCache.h"

#include <GL/glew.h>

#include <algorithm>

namespace Framework::Rendering
{
TextureStatistics Texture2D::s_statistics;
TextureStatistics Texture2DArray::s_statistics;
TextureStatistics Texture3D::s_statistics;
TextureStatistics TextureCube::s_statistics;
TextureStatistics TextureCubeArray::s_statistics;

namespace
{
enum ExtensionState : UInt8
{
    EXTENSION_NOT_ASKED,
    EXTENSION_ABSENT,
    EXTENSION_PRESENT,
};

// Asked at the first compressed format and kept from then on, so later textures cost no extension
// lookup.
ExtensionState s_s3tcSupport = EXTENSION_NOT_ASKED;

ErrorCode CheckCompressedFormat(const TextureFormat& textureFormat)
{
    if (!textureFormat.isCompressed())
        return 0;
    if (s_s3tcSupport == EXTENSION_NOT_ASKED)
        s_s3tcSupport = IsExtensionSupported("GL_EXT_texture_compression_s3tc") ? EXTENSION_PRESENT : EXTENSION_ABSENT;
    if (s_s3tcSupport == EXTENSION_ABSENT)
        return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "Texture format `%s' is not supported on the current platform",
                       textureFormat.m_name);
    return 0;
}

// Must run before a format indexes s_textureFormats: TEXEL_FORMAT_COUNT lies one past its last
// row.
ErrorCode CheckTexelFormat(TexelFormat texelFormat)
{
    if (texelFormat >= TEXEL_FORMAT_COUNT)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Invalid texel format `TEXEL_FORMAT_COUNT' was supplied");
    return 0;
}

// Halves the edge once per level, rounding down, and never goes below 1: 300 gives 37 at level 3,
// and at level 9 the 0 is raised to 1. Shifting a 32-bit value by 32 or more is undefined in C++,
// so such levels skip the shift.
UInt32 LevelEdge(UInt32 size, UInt32 level) { return std::max(level < 32 ? size >> level : 0u, 1u); }

// Makes a texture object on `target` and specifies its `levelCount` levels through
// `specifyLevel(level)`. Every GL error raised while the levels are allocated (sizes beyond
// the device limits, no memory) fails the call and deletes the new texture, so a texture
// never exists with undefined levels. Without `reportNoMemory` a lack of memory is no failure:
// the call returns 0 with no handle made, and reports nothing.
template <typename SpecifyLevel>
ErrorCode CreateTextureObject(GLenum target, const char* kindName, const TextureFormat& textureFormat,
                              UInt32 levelCount, SpecifyLevel specifyLevel, UInt32& handle, bool reportNoMemory = true)
{
    // Comes before any GL call, so an unsupported format leaves no object to clean up.
    FW_TRY(CheckCompressedFormat(textureFormat));

    while (glGetError() != GL_NO_ERROR)
    {
        // Errors of earlier calls must not be taken for ours.
    }

    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the %s object", kindName);

    ResetTextureUnitZero();
    glBindTexture(target, name);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is 1000, and with a mipmapping filter a texture lacking part of
    // its chain would be incomplete. A texture of one level gets 0 here. The callers pass at least
    // 1, so the subtraction does not wrap.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levelCount - 1));
    for (UInt32 level = 0; level < levelCount; ++level)
        specifyLevel(level);
    glBindTexture(target, 0);

    // Read once after all levels, so it tells that some call above failed but not which level did.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        glDeleteTextures(1, &name);
        // GL may hold more than one error flag. The rest are drained so that the next caller does
        // not take them for its own.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // `handle` stays unwritten, so a caller that set it to 0 can tell this outcome from
        // success.
        if (error == GL_OUT_OF_MEMORY && !reportNoMemory)
            return 0;
        if (error == GL_OUT_OF_MEMORY)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the levels of the %s object (format `%s')",
                           kindName, textureFormat.m_name);
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT,
                       "The %s object could not be specified with format `%s' (GL error 0x%x)", kindName,
                       textureFormat.m_name, error);
    }
    handle = name;
    return 0;
}

// Zeroing the handle marks the texture as empty, which is what ReleaseTexture, SumLevels and the
// destructors test. The statistics are not touched here; ReleaseTexture adjusts them first.
void DeleteTextureObject(TextureBase& texture)
{
    const GLuint name = texture.m_handle;
    glDeleteTextures(1, &name);
    texture.releaseCachedBindings();
    texture.m_handle = 0;
}

// Deletes the texture's GPU object, if any, and takes it out of its class's statistics;
// `units` is what the class counts per object (slices, cubes or 1).
void ReleaseTexture(TextureBase& texture, TextureStatistics& statistics, UInt64 units)
{
    // An empty texture was never counted, so a repeated release must not subtract it again.
    if (texture.m_handle == 0)
        return;
    statistics.m_count -= units;
    // Has to precede the deletion: getByteSize() returns 0 once the handle is 0, and the total
    // would keep the bytes of the deleted object.
    statistics.m_byteSize -= texture.getByteSize();
    DeleteTextureObject(texture);
}

// Overwrites the handle without deleting the old object, so ReleaseTexture has to run first. The
// dimensions are left to the caller, which sets them before CountTexture.
void AdoptTexture(TextureBase& texture, UInt32 handle, UInt32 levelCount, const TextureFormat& textureFormat)
{
    texture.m_handle = handle;
    texture.m_mipCount = levelCount;
    texture.m_sampleCount = 1;
    texture.m_texelFormat = textureFormat.m_texelFormat;
}

// The counterpart of ReleaseTexture: it must see the same units and dimensions that the later
// release will see, or the totals drift.
void CountTexture(const TextureBase& texture, TextureStatistics& statistics, UInt64 units)
{
    statistics.m_count += units;
    statistics.m_byteSize += texture.getByteSize();
}

// Sum over the levels of the plane size of each level times `planes(level)`.
template <typename Planes>
UInt64 SumLevels(const TextureBase& texture, UInt32 width, UInt32 height, Planes planes)
{
    if (texture.m_handle == 0)
        return 0;
    const TextureFormat& format = s_textureFormats[texture.m_texelFormat];
    UInt64 size = 0;
    // An 8x8 RGBA8 texture with 4 levels and one plane each adds 256 + 64 + 16 + 4 = 340 bytes. In
    // DXT1 the small levels still take a whole block, which gives 32 + 8 + 8 + 8 = 56.
    for (UInt32 level = 0; level < texture.m_mipCount; ++level)
        size += format.getPlaneSize(LevelEdge(width, level), LevelEdge(height, level)) * planes(level);
    return size;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Texture2D

Texture2D::Texture2D() : TextureBase(&GetTypeRecord<Texture2D>(), TEXTURE_TYPE_2D) {}

Texture2D::~Texture2D()
{
    if (m_handle != 0)
        destroy();
}

ErrorCode Texture2D::create(UInt32 width, UInt32 height, TexelFormat texelFormat, UInt32 mipCount, const void* data,
                            UInt64 dataSize)
{
    FW_TRY(CheckTexelFormat(texelFormat));
    const TextureFormat& textureFormat = s_textureFormats[texelFormat];
    FW_TRY(create(width, height, textureFormat, mipCount, data, dataSize));
    return 0;
}

ErrorCode Texture2D::create(UInt32 width, UInt32 height, const TextureFormat& textureFormat, UInt32 mipCount,
                            const void* data, UInt64 dataSize)
{
    // Only level 0 is filled from `data`, so only its size is compared; a 4x4 RGBA8 level needs 64
    // bytes. With null data, `dataSize` is ignored.
    if (data != nullptr && dataSize < textureFormat.getPlaneSize(width, height))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT,
                       "The image data of %llu bytes is smaller than the %llu bytes of a %ux%u `%s' level",
                       (unsigned long long)dataSize, (unsigned long long)textureFormat.getPlaneSize(width, height),
                       width, height, textureFormat.m_name);

    // A mip count of 0 is taken as 1, since a texture has at least its base level.
    const UInt32 levelCount = std::max(mipCount, 1u);
    UInt32 handle = 0;
    FW_TRY(CreateTextureObject(
        GL_TEXTURE_2D, "2D texture", textureFormat, levelCount,
        [&](UInt32 level) {
            const UInt32 w = LevelEdge(width, level), h = LevelEdge(height, level);
            // The levels below the first get storage with undefined contents, to be filled later
            // by the texture's user.
            const void* pixels = level == 0 ? data : nullptr;
            // Compressed rows have no usable pixel type and need the exact byte count of their
            // blocks: a 6x6 DXT5 level is rounded to 8x8 and takes 64 bytes.
            if (textureFormat.isCompressed())
                glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), textureFormat.m_internalFormat, GLsizei(w),
                                       GLsizei(h), 0, GLsizei(textureFormat.getPlaneSize(w, h)), pixels);
            else
                glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(textureFormat.m_internalFormat), GLsizei(w),
                             GLsizei(h), 0, textureFormat.m_pixelFormat, textureFormat.m_pixelType, pixels);
        },
        handle));

    // Reached only with a complete new object in hand. The old one is subtracted with its old
    // width and height, which are overwritten just below.
    ReleaseTexture(*this, s_statistics, 1);
    AdoptTexture(*this, handle, levelCount, textureFormat);
    m_width = width;
    m_height = height;
    CountTexture(*this, s_statistics, 1);
    return 0;
}

// On a texture without an object this changes nothing. The dimensions keep their old values, but
// getByteSize() reports 0 because the handle is 0.
ErrorCode Texture2D::destroy()
{
    ReleaseTexture(*this, s_statistics, 1);
    return 0;
}

UInt64 Texture2D::getByteSize() const
{
    return SumLevels(*this, m_width, m_height, [&](UInt32) { return UInt64(m_sampleCount); });
}

// ---------------------------------------------------------------------------------------
// Texture2DArray

Texture2DArray::Texture2DArray() : TextureBase(&GetTypeRecord<Texture2DArray>(), TEXTURE_TYPE_2D_ARRAY) {}

Texture2DArray::~Texture2DArray()
{
    if (m_handle != 0)
        destroy();
}

ErrorCode Texture2DArray::create(UInt32 width, UInt32 height, UInt32 sliceCount, TexelFormat texelFormat,
                                 UInt32 mipCount)
{
    FW_TRY(CheckTexelFormat(texelFormat));
    const TextureFormat& textureFormat = s_textureFormats[texelFormat];
    FW_TRY(create(width, height, sliceCount, textureFormat, mipCount));
    return 0;
}

ErrorCode Texture2DArray::create(UInt32 width, UInt32 height, UInt32 sliceCount, const TextureFormat& textureFormat,
                                 UInt32 mipCount)
{
    return createLevels(width, height, sliceCount, textureFormat, mipCount, true);
}

// Makes a single level and returns ERROR_CODE_OUT_OF_MEMORY without reporting it, so the caller
// can react to a lack of memory itself. Other failures are reported as in create(). In either case
// the present texture stays.
ErrorCode Texture2DArray::createIfRoom(UInt32 width, UInt32 height, UInt32 sliceCount, TexelFormat texelFormat)
{
    FW_TRY(CheckTexelFormat(texelFormat));
    return createLevels(width, height, sliceCount, s_textureFormats[texelFormat], 1, false);
}

ErrorCode Texture2DArray::createLevels(UInt32 width, UInt32 height, UInt32 sliceCount, const TextureFormat& textureFormat,
                                       UInt32 mipCount, bool reportNoMemory)
{
    const UInt32 levelCount = std::max(mipCount, 1u);
    UInt32 handle = 0;
    FW_TRY(CreateTextureObject(
        GL_TEXTURE_2D_ARRAY, "2D texture array", textureFormat, levelCount,
        [&](UInt32 level) {
            // Width and height shrink from level to level but the slice count does not, unlike the
            // depth of a 3D texture.
            const UInt32 w = LevelEdge(width, level), h = LevelEdge(height, level);
            if (textureFormat.isCompressed())
                glCompressedTexImage3D(GL_TEXTURE_2D_ARRAY, GLint(level), textureFormat.m_internalFormat, GLsizei(w),
                                       GLsizei(h), GLsizei(sliceCount), 0,
                                       GLsizei(textureFormat.getPlaneSize(w, h) * sliceCount), nullptr);
            else
                glTexImage3D(GL_TEXTURE_2D_ARRAY, GLint(level), GLint(textureFormat.m_internalFormat), GLsizei(w),
                             GLsizei(h), GLsizei(sliceCount), 0, textureFormat.m_pixelFormat,
                             textureFormat.m_pixelType, nullptr);
        },
        handle, reportNoMemory));
    // FW_TRY has already returned the reported failures, so a handle of 0 at this point means that
    // memory ran out and reporting was turned off.
    if (handle == 0)
        return ERROR_CODE_OUT_OF_MEMORY; // unreported, as asked

    // Subtracts the old slice count, so it must come before m_sliceCount is replaced. Going from 4
    // slices to 6 takes 4 off the count, and CountTexture then adds 6.
    ReleaseTexture(*this, s_statistics, m_sliceCount);
    AdoptTexture(*this, handle, levelCount, textureFormat);
    m_width = width;
    m_height = height;
    m_sliceCount = sliceCount;
    CountTexture(*this, s_statistics, m_sliceCount);
    return 0;
}

ErrorCode Texture2DArray::destroy()
{
    ReleaseTexture(*this, s_statistics, m_sliceCount);
    return 0;
}

// The dimensions have to travel with the base's part, since a later release computes its byte size
// from both. The statistics need no change: they are shared by the class, and the sum over the two
// textures stays the same.
void Texture2DArray::swapObject(Texture2DArray& other)
{
    swapBase(other);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_sliceCount, other.m_sliceCount);
}

UInt64 Texture2DArray::getByteSize() const
{
    return SumLevels(*this, m_width, m_height, [&](UInt32) { return UInt64(m_sliceCount) * m_sampleCount; });
}

// ---------------------------------------------------------------------------------------
// Texture3D

Texture3D::Texture3D() : TextureBase(&GetTypeRecord<Texture3D>(), TEXTURE_TYPE_3D) {}

Texture3D::~Texture3D()
{
    if (m_handle != 0)
        destroy();
}

ErrorCode Texture3D::create(UInt32 width, UInt32 height, UInt32 depth, TexelFormat texelFormat, UInt32 mipCount)
{
    FW_TRY(CheckTexelFormat(texelFormat));
    const TextureFormat& textureFormat = s_textureFormats[texelFormat];
    FW_TRY(create(width, height, depth, textureFormat, mipCount));
    return 0;
}

ErrorCode Texture3D::create(UInt32 width, UInt32 height, UInt32 depth, const TextureFormat& textureFormat,
                            UInt32 mipCount)
{
    const UInt32 levelCount = std::max(mipCount, 1u);
    UInt32 handle = 0;
    FW_TRY(CreateTextureObject(
        GL_TEXTURE_3D, "3D texture", textureFormat, levelCount,
        [&](UInt32 level) {
            // Depth is halved along with the other edges, so each level holds fewer planes than
            // the one before until the depth reaches 1.
            const UInt32 w = LevelEdge(width, level), h = LevelEdge(height, level), d = LevelEdge(depth, level);
            if (textureFormat.isCompressed())
                glCompressedTexImage3D(GL_TEXTURE_3D, GLint(level), textureFormat.m_internalFormat, GLsizei(w),
                                       GLsizei(h), GLsizei(d), 0, GLsizei(textureFormat.getPlaneSize(w, h) * d),
                                       nullptr);
            else
                glTexImage3D(GL_TEXTURE_3D, GLint(level), GLint(textureFormat.m_internalFormat), GLsizei(w),
                             GLsizei(h), GLsizei(d), 0, textureFormat.m_pixelFormat, textureFormat.m_pixelType,
                             nullptr);
        },
        handle));

    ReleaseTexture(*this, s_statistics, 1);
    AdoptTexture(*this, handle, levelCount, textureFormat);
    m_width = width;
    m_height = height;
    m_depth = depth;
    CountTexture(*this, s_statistics, 1);
    return 0;
}

ErrorCode Texture3D::destroy()
{
    ReleaseTexture(*this, s_statistics, 1);
    return 0;
}

UInt64 Texture3D::getByteSize() const
{
    // A 4x4x4 RGBA8 texture with 3 levels takes 64 * 4 + 16 * 2 + 4 * 1 = 292 bytes.
    return SumLevels(*this, m_width, m_height, [&](UInt32 level) { return UInt64(LevelEdge(m_depth, level)); });
}

// ---------------------------------------------------------------------------------------
// TextureCube and TextureCubeArray

TextureCube::TextureCube() : TextureBase(&GetTypeRecord<TextureCube>(), TEXTURE_TYPE_CUBE) {}

// Lets TextureCubeArray pass its own type record and texture type through; the type is also what
// the destructor below checks.
TextureCube::TextureCube(const TypeRecord* typeRecord, TextureType textureType) : TextureBase(typeRecord, textureType)
{
}

TextureCube::~TextureCube()
{
    // The type check keeps an array's object out of this path: TextureCube::destroy() would
    // subtract it from the cubemap statistics as one cube, though arrays are counted in statistics
    // of their own.
    if (m_handle != 0 && m_textureType == TEXTURE_TYPE_CUBE)
        destroy();
}

ErrorCode TextureCube::create(UInt32 size, TexelFormat texelFormat, UInt32 mipCount)
{
    FW_TRY(CheckTexelFormat(texelFormat));
    const TextureFormat& textureFormat = s_textureFormats[texelFormat];
    FW_TRY(create(size, textureFormat, mipCount));
    return 0;
}

ErrorCode TextureCube::create(UInt32 size, const TextureFormat& textureFormat, UInt32 mipCount)
{
    const UInt32 levelCount = std::max(mipCount, 1u);
    UInt32 handle = 0;
    FW_TRY(CreateTextureObject(
        GL_TEXTURE_CUBE_MAP, "cubemap texture", textureFormat, levelCount,
        [&](UInt32 level) {
            const UInt32 s = LevelEdge(size, level);
            for (UInt32 face = 0; face < 6; ++face)
            {
                // The object is bound to GL_TEXTURE_CUBE_MAP, but storage is specified per face.
                // The six face targets are consecutive values starting at positive X. A cubemap is
                // complete only when all six have the same size and format.
                const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
                if (textureFormat.isCompressed())
                    glCompressedTexImage2D(target, GLint(level), textureFormat.m_internalFormat, GLsizei(s),
                                           GLsizei(s), 0, GLsizei(textureFormat.getPlaneSize(s, s)), nullptr);
                else
                    glTexImage2D(target, GLint(level), GLint(textureFormat.m_internalFormat), GLsizei(s), GLsizei(s), 0,
                                 textureFormat.m_pixelFormat, textureFormat.m_pixelType, nullptr);
            }
        },
        handle));

    ReleaseTexture(*this, s_statistics, 1);
    AdoptTexture(*this, handle, levelCount, textureFormat);
    m_faceSize = size;
    CountTexture(*this, s_statistics, 1);
    return 0;
}

ErrorCode TextureCube::destroy()
{
    ReleaseTexture(*this, s_statistics, 1);
    return 0;
}

UInt64 TextureCube::getByteSize() const
{
    // Every level has six faces of equal size, so a 1x1 RGBA8 level counts 24 bytes.
    return SumLevels(*this, m_faceSize, m_faceSize, [](UInt32) { return UInt64(6); });
}

// Counts the levels of a full chain down to an edge of 1, halving with the same rounding as
// LevelEdge: 256 and 300 both give 9, while 1 and 0 give 1.
UInt32 TextureCube::GetMipCountForTextureSize(UInt32 size)
{
    UInt32 count = 1;
    while (size > 1)
    {
        size >>= 1;
        ++count;
    }
    return count;
}

TextureCubeArray::TextureCubeArray() : TextureCube(&GetTypeRecord<TextureCubeArray>(), TEXTURE_TYPE_CUBE_ARRAY) {}

TextureCubeArray::~TextureCubeArray()
{
    // Runs before ~TextureCube, so the object is released here with the array's own cube count and
    // statistics, and the base destructor finds the handle at 0.
    if (m_handle != 0)
        destroy();
}

ErrorCode TextureCubeArray::destroy()
{
    // Counted in cubes rather than objects or faces: an array of 3 cubes takes 3 off the count.
    ReleaseTexture(*this, s_statistics, m_cubeCount);
    return 0;
}

UInt64 TextureCubeArray::getByteSize() const
{
    // Each cube adds six planes per level, so 3 cubes make 18, and the cube count is the same at
    // every level.
    return SumLevels(*this, m_faceSize, m_faceSize, [&](UInt32) { return UInt64(m_cubeCount) * 6; });
}
} // namespace Framework::Rendering

/*
 * Turns image files into square, power-of-two pixel data and keeps every scene's textures in
 * texture arrays grouped by format and size. A commit decodes the queued images in parallel, sorts
 * the textures of all scenes into pending ones (pixels in memory) and resident ones (none), then
 * rebuilds the arrays one by one. The result reaches a texture as its cache index, the array
 * number in the upper 16 bits and the slice in the lower 16. Indices can change with each commit,
 * so they must be read again after it. Decoding touches no GL state; the rebuild needs the GL
 * context.
 */
#include "Framework/Scene/TextureCacheUpload.h"

#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/DefaultMeshes.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"
#include "Framework/Vector.h"

#include <GL/glew.h>
#include <stb/stb_dxt.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Framework
{
// Array j holds slices of 512 << (j & 3) texels a side in the format kClassFormats[j >> 2];
// GetTextureCacheArray computes the same j from a texture.
Rendering::Texture2DArray s_textureCache[TEXTURE_CACHE_ARRAY_COUNT];
// Set at the end of every commit, whether or not an array failed.
bool g_textureCacheRebuilt = false;

namespace
{
using Rendering::GetTextureFormat;
using Rendering::Kernel;
using Rendering::ProgramDeclaration;
using Rendering::RenderInterface;
using Rendering::RenderStateSnapshot;
using Rendering::ShaderParameterIndex;
using Rendering::ShaderResourceAccess;
using Rendering::TexelFormat;
using Rendering::Texture2D;
using Rendering::Texture2DArray;
using Rendering::TextureFormat;
using Rendering::SHADER_PARAMETER_ACCESS_WRITE;
using Rendering::TEXEL_FORMAT_DXT1;
using Rendering::TEXEL_FORMAT_DXT5;
using Rendering::TEXEL_FORMAT_R16F;
using Rendering::TEXEL_FORMAT_R32F;
using Rendering::TEXEL_FORMAT_R8;
using Rendering::TEXEL_FORMAT_RGBA16F;
using Rendering::TEXEL_FORMAT_RGBA32F;
using Rendering::TEXEL_FORMAT_RGBA8;

// A slice number has 16 bits in the cache index, so no array may grow beyond this whatever the
// device allows.
constexpr UInt32 kMaxSlices = 65536;
// Everything is resampled to at most 4096, so larger files only cost memory: refuse them before
// the decoder allocates (the library's own limit is 1 << 24 per side).
constexpr int kMaxImageDimension = 16384;
// Bounds the area as well as the sides: 16384 x 4096 is exactly 2^26 texels and passes, 16384 x
// 16384 does not.
constexpr UInt64 kMaxImageTexels = UInt64(1) << 26;

// UploadSlice binds the same array to both outputs and chooses the kernel by the number of
// channels.
struct TextureProgram : ProgramDeclaration<TextureProgram>
{
    static constexpr const char* kProgramName = "Texture";
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex OutputRBuffer{this, "OutputRBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex OutputRGBABuffer{this, "OutputRGBABuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex SliceIndex{this, "SliceIndex"};
};
TextureProgram s_textureProgram;
FW_DECLARE_KERNEL(CopyRTexture, 8, 8, 1)
FW_DECLARE_KERNEL(CopyRGBATexture, 8, 8, 1)

struct DeviceFacts
{
    // While false, the next ReadDeviceFacts asks GL; once true, the stored answers stay until
    // SetTextureCacheDevice changes them.
    bool m_known = false;
    bool m_intel = false;
    bool m_nvidia = false;
    UInt32 m_maxSlices = kMaxSlices;
};
DeviceFacts g_device;

void ReadDeviceFacts()
{
    // GL is asked once and the answers are kept. The call needs a current context, so a commit
    // makes it before the worker threads start.
    if (g_device.m_known)
        return;
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    g_device.m_intel = vendor != nullptr && std::strstr(vendor, "Intel") != nullptr;
    g_device.m_nvidia = vendor != nullptr && std::strstr(vendor, "NVIDIA") != nullptr;
    GLint layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    g_device.m_maxSlices = layers > 0 ? std::min(UInt32(layers), kMaxSlices) : 256; // GL's guaranteed minimum
    g_device.m_known = true;
}

UInt32 NextPowerOfTwo(UInt32 n)
{
    // Gives 1 for 0 and 1, and 1024 for 600. The loop stops at 2^31, because one more shift would
    // make p zero and it would never end.
    UInt32 p = 1;
    while (p < n && p < (1u << 31))
        p <<= 1;
    return p;
}

bool IsRadiance(const void* data, UInt64 size)
{
    // Either signature marks the file as HDR. The terminating null is left out of the comparison,
    // and the size is tested first so that a shorter file is not read past its end.
    static const char kRadiance[] = "#?RADIANCE\n";
    static const char kRgbe[] = "#?RGBE\n";
    return (size >= sizeof(kRadiance) - 1 && std::memcmp(data, kRadiance, sizeof(kRadiance) - 1) == 0) ||
           (size >= sizeof(kRgbe) - 1 && std::memcmp(data, kRgbe, sizeof(kRgbe) - 1) == 0);
}

// Returns the code it logs, so that a caller can report and leave in one statement.
ErrorCode RefuseImage(const char* reason)
{
    LogWarning(FW_SOURCE_FILE, __LINE__, "Failed to load image: `%s' (0x%x: %s)", reason, ERROR_CODE_INVALID_DATA,
               GetErrorString(ERROR_CODE_INVALID_DATA));
    return ERROR_CODE_INVALID_DATA;
}

// Nearest sampling from a w x h image onto S x S, texel centres mapped exactly, in integers:
// column floor(w (2x + 1) / 2S), row likewise, taken from the bottom when flipped.
void BuildSampleTable(UInt32* table, UInt32 source, UInt32 size, bool flip)
{
    // With source 3 and size 4 the table is 0, 1, 1, 2, and flipped 2, 1, 1, 0. The source must be
    // at least 1, since source - 1 is the upper bound.
    for (UInt32 x = 0; x < size; ++x)
    {
        const UInt64 numerator = flip ? UInt64(2 * size - 2 * x - 1) : UInt64(2 * x + 1);
        table[x] = static_cast<UInt32>(std::min<UInt64>(UInt64(source) * numerator / (2 * UInt64(size)), source - 1));
    }
}

void CompressBlocks(Texture& texture, const unsigned char* pixels, UInt32 w, UInt32 c, const UInt32* columns,
                    const UInt32* rows, UInt32 size, bool intelVendor)
{
    // Each 4 x 4 block takes 16 bytes, one per texel, which is what DecodeTextureImage allocated.
    // The side must be a multiple of 4; cache sizes from 512 to 4096 are.
    unsigned char* output = static_cast<unsigned char*>(texture.m_imageData);
    bool transparent = false;
    const UInt32 blocksPerRow = size / 4;
    for (UInt32 by = 0; by < blocksPerRow; ++by)
        for (UInt32 bx = 0; bx < blocksPerRow; ++bx)
        {
            unsigned char block[64];
            for (UInt32 y = 0; y < 4; ++y)
                for (UInt32 x = 0; x < 4; ++x)
                {
                    const unsigned char* s = pixels + (size_t(rows[by * 4 + y]) * w + columns[bx * 4 + x]) * c;
                    unsigned char* d = block + (y * 4 + x) * 4;
                    if (c == 2)
                    {
                        // Grey and alpha: grey fills all three colour channels, alpha stays alpha.
                        d[0] = d[1] = d[2] = s[0];
                        d[3] = s[1];
                    }
                    else
                    {
                        // Channels the file lacks become 0, so a one-channel image fills only red,
                        // and alpha becomes opaque.
                        d[0] = s[0];
                        d[1] = c > 1 ? s[1] : 0;
                        d[2] = c > 2 ? s[2] : 0;
                        d[3] = c == 4 ? s[3] : 255;
                    }
                    // Alpha 253 and 254 still count as opaque. One texel below that makes the
                    // whole image keep its alpha blocks.
                    transparent |= d[3] < 253;
                }
            // Alpha block, then the colour block (stb reads only red, green and blue for it).
            stb_compress_dxt_block(output + (size_t(by) * blocksPerRow + bx) * 16, block, 1, STB_DXT_NORMAL);
        }

    // Four channels select the 16-byte DXT5 class in GetTextureCacheArray, so on this vendor the
    // blocks stay whole even for opaque images. Elsewhere an opaque image goes on to the 8-byte
    // DXT1 class.
    if (intelVendor)
        texture.m_channelCount = 4;
    else if (!transparent)
    {
        // Keep the colour halves only: block k's bytes 16k + 8.. move to 8k.., front to back.
        const size_t blockCount = size_t(size) * size / 16;
        // The order matters because source and destination share the buffer: block 1 is written to
        // bytes 8 to 15, where the colours of block 0 were until the step before. Running
        // backwards would overwrite blocks not yet moved.
        for (size_t k = 0; k < blockCount; ++k)
            std::memcpy(output + 8 * k, output + 16 * k + 8, 8);
        // Any count other than 4 selects DXT1; the 1 is kept so that a one-channel image can still
        // be told from a colour one. The allocation is not shrunk, only its first half is used
        // from here on.
        texture.m_channelCount = texture.m_channelCount == 1 ? 1 : 3;
    }
    texture.m_flags |= Texture::TEXTURE_FLAG_COMPRESSED;
    if (transparent)
        texture.m_flags |= Texture::TEXTURE_FLAG_TRANSPARENT;
}

void ConvertRadiance(Texture& texture, const float* pixels, UInt32 w, UInt32 c, const UInt32* columns,
                     const UInt32* rows, UInt32 size)
{
    // Four floats per texel whatever the file holds, matching the 16 bytes per texel allocated for
    // radiance images.
    float* output = static_cast<float*>(texture.m_imageData);
    bool transparent = false;
    for (UInt32 y = 0; y < size; ++y)
        for (UInt32 x = 0; x < size; ++x)
        {
            const float* s = pixels + (size_t(rows[y]) * w + columns[x]) * c;
            float* d = output + (size_t(y) * size + x) * 4;
            for (UInt32 ch = 0; ch < 3; ++ch)
            {
                const float value = ch < c ? s[ch] : 0.0f;
                // Through t = v / (v + 1) and back: values up to ~999 pass, brighter ones stop at 1000.
                const float t = std::clamp(value / (value + 1.0f), 0.0f, 1.0f);
                // A value of 3 gives t = 0.75 and comes back as 0.75 / 0.25 = 3. For 4000, 1 - t
                // is below the floor of 0.001, so the result is about 999.75. The floor also
                // prevents a division by zero at t = 1.
                d[ch] = t / std::max(1.0f - t, 0.001f);
            }
            d[3] = std::clamp(c > 3 ? s[3] : 1.0f, 0.0f, 1.0f);
            transparent |= d[3] < 0.99f;
        }
    if (transparent)
        texture.m_flags |= Texture::TEXTURE_FLAG_TRANSPARENT;
}

// Hands the file to the decoder and notes whether it asked for bytes past the end: decoders
// fill missing bytes with zeros (flat HDR rows, for one), so only this tells a truncated file.
struct ImageReader
{
    const unsigned char* m_data;
    size_t m_size;
    // Never goes beyond m_size, so the subtraction for the bytes left cannot wrap around.
    size_t m_position;
    bool m_overrun;

    static int Read(void* user, char* output, int count)
    {
        auto* reader = static_cast<ImageReader*>(user);
        const size_t left = reader->m_size - reader->m_position;
        // A short read is not an overrun. The decoder asks for whole buffers, so the last request
        // of a complete file commonly finds fewer bytes than it wants; only asking again with
        // nothing left shows that data is missing.
        if (count > 0 && left == 0)
            reader->m_overrun = true;
        const size_t n = std::min(left, size_t(std::max(count, 0)));
        std::memcpy(output, reader->m_data + reader->m_position, n);
        reader->m_position += n;
        return int(n);
    }
    static void Skip(void* user, int count)
    {
        auto* reader = static_cast<ImageReader*>(user);
        const size_t left = reader->m_size - reader->m_position;
        // Unlike a read, a skip names an exact distance, so going even one byte past the end marks
        // the file as truncated.
        if (count > 0 && size_t(count) > left)
            reader->m_overrun = true;
        reader->m_position += count > 0 ? std::min(left, size_t(count)) : 0;
    }
    static int AtEnd(void* user)
    {
        const auto* reader = static_cast<const ImageReader*>(user);
        return reader->m_position >= reader->m_size;
    }
};

// Handed to the decode jobs as an untyped pointer, so that they need not read the device facts
// themselves.
struct DecodeContext
{
    bool m_intelVendor;
};

// What one commit keeps from call to call: per array its pending and resident textures.
struct CommitLists
{
    // Bare pointers into the scenes' pools, whose records move when an object is freed. They hold
    // for one commit only and are gathered anew at the start of the next.
    Vector<Texture*> m_pending[TEXTURE_CACHE_ARRAY_COUNT];
    Vector<Texture*> m_resident[TEXTURE_CACHE_ARRAY_COUNT];
    // True when a pending texture has no cache index yet; this decides whether a compressed array
    // is rebuilt at all.
    bool m_needsSlot[TEXTURE_CACHE_ARRAY_COUNT];
};
CommitLists g_commitLists;
// Scratch texture, created again for each uploaded slice and destroyed when the commit ends.
Texture2D g_sourceBuffer;

// Indexed by the class number of GetTextureCacheArray, so the order follows its bits: 1 for
// compressed, 2 for fewer than four channels, 4 for half float. Class 3, compressed without alpha,
// is DXT1.
const TexelFormat kClassFormats[5] = {TEXEL_FORMAT_RGBA8, TEXEL_FORMAT_DXT5, TEXEL_FORMAT_R8, TEXEL_FORMAT_DXT1,
                                      TEXEL_FORMAT_RGBA16F};

void WarnCapacity(Texture& texture, UInt32 limit)
{
    LogWarning(FW_SOURCE_FILE, __LINE__,
               "Exceeded maximum capacity of %u textures of a given format, rendering will be corrupted (0x%x: %s)",
               limit, ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
    // Without an index the texture cannot point at a slice that another one holds.
    texture.m_cacheIndex = Texture::NO_CACHE_INDEX;
}

// glCopyImageSubData with its GL error as the result: a copy that fails leaves a black slice.
ErrorCode CopyImage(GLuint source, GLenum sourceTarget, GLint sourceLevel, GLint sourceSlice, GLuint destination,
                    GLint destinationLevel, GLint destinationSlice, GLsizei edge)
{
    while (glGetError() != GL_NO_ERROR)
    {
        // Errors of earlier calls must not be taken for this one's.
    }
    glCopyImageSubData(source, sourceTarget, sourceLevel, 0, 0, sourceSlice, destination, GL_TEXTURE_2D_ARRAY,
                       destinationLevel, 0, 0, destinationSlice, edge, edge, 1);
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return ERROR_CODE_NONE;
    return FW_FAIL(error == GL_OUT_OF_MEMORY ? ERROR_CODE_OUT_OF_MEMORY : ERROR_CODE_INVALID_OPERATION,
                   "Failed to copy a %dx%d texture-cache slice (GL error 0x%x)", edge, edge, error);
}

// Level 0 of slice `slice` of `array` from the texture's decoded pixels.
ErrorCode UploadSlice(const Texture& texture, Texture2DArray& array, UInt32 slice, TexelFormat format, UInt32 size)
{
    // m_imageData must hold size x size texels in the layout of the format: floats for the
    // half-float formats, finished blocks or bytes for the others. RebuildArray checks the
    // dimensions before it calls.
    if (format == TEXEL_FORMAT_RGBA16F || format == TEXEL_FORMAT_R16F)
    {
        // Half-float slices are written by a kernel from a float source: GL cannot copy between
        // formats of different texel sizes.
        const bool single = format == TEXEL_FORMAT_R16F;
        UInt32 bufferDimensions[2] = {size, size};
        // The source has as many channels as the slice, at 32 bits each; its byte count of 4 or 16
        // per texel must agree with what the decoder wrote.
        const TexelFormat texelFormat = single ? TEXEL_FORMAT_R32F : TEXEL_FORMAT_RGBA32F;
        if (const ErrorCode code = g_sourceBuffer.create(bufferDimensions[0], bufferDimensions[1], texelFormat, 1,
                                                         texture.m_imageData, UInt64(single ? 4 : 16) * size * size))
            return FW_CALL_FAILED(code, "sourceBuffer.create(bufferDimensions[0], bufferDimensions[1], texelFormat, 1, "
                                        "texture.m_imageData)");
        s_textureProgram.setResource(s_textureProgram.InputBuffer, ShaderResourceAccess{&g_sourceBuffer, nullptr, 0, 0, 0});
        s_textureProgram.setResource(s_textureProgram.OutputRBuffer, ShaderResourceAccess{&array, nullptr, 0, 0, 0});
        // Both outputs are bound whichever kernel runs, so neither still refers to an array from
        // an earlier upload.
        s_textureProgram.setResource(s_textureProgram.OutputRGBABuffer, ShaderResourceAccess{&array, nullptr, 0, 0, 0});
        s_textureProgram.setValue(s_textureProgram.BufferDimensions, bufferDimensions, sizeof(bufferDimensions));
        s_textureProgram.setValue(s_textureProgram.SliceIndex, &slice, sizeof(slice));
        Kernel* kernel = single ? GetKernelCopyRTexture() : GetKernelCopyRGBATexture();
        RenderInterface::s_program = &s_textureProgram;
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        const UInt32 numGroupsX = kernel->calculateNumGroupsX(size);
        const UInt32 numGroupsY = kernel->calculateNumGroupsY(size);
        if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
        return ERROR_CODE_NONE;
    }
    // The source has the slice's own format, so the copy moves the data unconverted. For DXT1 the
    // plane size covers just the compacted colour halves at the front of the pixel memory.
    const TextureFormat& textureFormat = *GetTextureFormat(format);
    if (const ErrorCode code = g_sourceBuffer.create(size, size, format, 1, texture.m_imageData,
                                                     textureFormat.getPlaneSize(size, size)))
        return FW_CALL_FAILED(code, "sourceBuffer.create(textureDescriptor.m_width, textureDescriptor.m_height, "
                                    "textureDescriptor.m_texelFormat, 1, texture.m_imageData)");
    if (const ErrorCode code = CopyImage(g_sourceBuffer.m_handle, GL_TEXTURE_2D, 0, 0, array.m_handle, 0, GLint(slice),
                                         GLsizei(size)))
        return FW_CALL_FAILED(code, "glCopyImageSubData(sourceBuffer, s_textureCache[i], slice)");
    return ERROR_CODE_NONE;
}

// Rebuilds array j from its lists. Textures that get no slice end with no index; nothing here
// stops the commit, so one array's trouble never freezes the frame. Returns the first failure,
// already reported, for the commit to pass on.
ErrorCode RebuildArray(UInt32 j)
{
    // Pending textures take slices from 0 in list order and resident ones follow. Pixels stay in
    // memory after an upload, so a texture can be pending in many commits, and that is why its old
    // slice is looked for before uploading again.
    CommitLists& lists = g_commitLists;
    Vector<Texture*>& pending = lists.m_pending[j];
    Vector<Texture*>& resident = lists.m_resident[j];
    Texture2DArray& array = s_textureCache[j];

    const UInt32 limit = g_device.m_maxSlices;
    const UInt32 total = std::min(pending.size() + resident.size(), limit);
    // Tested before the early return for compressed arrays, so an array whose last texture has
    // gone is freed in either case.
    if (total == 0)
    {
        array.destroy();
        return ERROR_CODE_NONE;
    }
    // Array 6, for example, has 512 << 2 = 2048 texels a side and class 1, DXT5.
    const UInt32 size = 512u << (j & 3);
    const TexelFormat format = kClassFormats[j >> 2];
    const bool compressed = format == TEXEL_FORMAT_DXT1 || format == TEXEL_FORMAT_DXT5;
    // A compressed array is kept with its slices and indices as long as every pending texture has
    // one. A single new texture makes it upload all its pending textures again, since compressed
    // slices are not copied over.
    if (compressed && !lists.m_needsSlot[j])
        return ERROR_CODE_NONE;

    // Counts the full chain down to 1 x 1: 10 levels for 512, 13 for 4096. The limit of 11 on
    // other devices therefore shortens the 2048 and 4096 arrays only.
    UInt32 mipCount = 1;
    for (UInt32 s = size; s > 1; s >>= 1)
        ++mipCount;
    if (!g_device.m_nvidia)
        mipCount = std::min(mipCount, 11u);

    // The old array stays alive while its slices are copied into the new one.
    Texture2DArray oldArray;
    oldArray.swapObject(array); // the new one starts empty

    const UInt32 sliceCount = total;
    const ErrorCode created = array.create(size, size, sliceCount, format, mipCount);
    if (created != ERROR_CODE_NONE)
    {
        FW_CALL_FAILED(created, "s_textureCache[i].create(textureDescriptor.m_width, textureDescriptor.m_height, "
                                "sliceCount, textureDescriptor.m_texelFormat, mipCount)");
        // The old slices go as well, so every texture of this array must lose its index; a kept
        // one would name a slice that no longer exists. Pending textures still have their pixels
        // and are tried again by the next commit.
        oldArray.destroy();
        for (Texture* texture : pending)
            texture->m_cacheIndex = Texture::NO_CACHE_INDEX;
        for (Texture* texture : resident)
            texture->m_cacheIndex = Texture::NO_CACHE_INDEX;
        return created;
    }
    // The swap left this object with the state of an empty array, so the sampler has to be set
    // after each creation.
    array.m_samplerState = &Internal::g_defaultSamplerState;
    // Kernels may have written the old slices since the last barrier; the copies read them.
    if (oldArray.m_handle != 0)
        Rendering::Internal::CheckMemoryBarrier(oldArray.m_handle);

    ErrorCode firstFailure = ERROR_CODE_NONE;
    bool uploaded = false;
    // k is both the list position and the slice. A texture that fails leaves its slice unused, and
    // those after it do not move up.
    for (UInt32 k = 0; k < pending.size(); ++k)
    {
        Texture& texture = *pending[k];
        if (k >= limit)
        {
            WarnCapacity(texture, limit);
            continue;
        }
        // Read before anything is assigned, as it is the only record of where the texture was. In
        // array 1, index 0x00010003 means slice 3.
        const UInt32 oldIndex = texture.m_cacheIndex;
        const UInt32 oldSlice = oldIndex & 0xFFFF;
        // The array number must match too: a texture whose size or format has changed still
        // carries the index of its former array and has to be uploaded from its pixels.
        const bool canCopy = !compressed && oldIndex != Texture::NO_CACHE_INDEX && (oldIndex >> 16) == j &&
                             oldArray.m_handle != 0 && oldSlice < oldArray.m_sliceCount;
        if (canCopy)
        {
            // Every level moves as it is: re-uploading would lose what the GPU wrote into it.
            ErrorCode copied = ERROR_CODE_NONE;
            for (UInt32 m = 0; m < mipCount && m < oldArray.m_mipCount && copied == ERROR_CODE_NONE; ++m)
                copied = CopyImage(oldArray.m_handle, GL_TEXTURE_2D_ARRAY, GLint(m), GLint(oldSlice), array.m_handle,
                                   GLint(m), GLint(k), GLsizei(std::max(1u, oldArray.m_width >> m)));
            if (copied != ERROR_CODE_NONE)
            {
                FW_CALL_FAILED(copied, "glCopyImageSubData(oldArray, s_textureCache[i], slice)");
                if (firstFailure == ERROR_CODE_NONE)
                    firstFailure = copied;
                texture.m_cacheIndex = Texture::NO_CACHE_INDEX;
                continue;
            }
            texture.m_cacheIndex = (j << 16) | k;
            continue;
        }
        // GetTextureCacheArray rounds sizes up, so a 600 x 600 texture is sorted into a 1024 array
        // and stops here. Images from DecodeTextureImage already have a cache size.
        if (texture.m_width != size || texture.m_height != size)
        {
            // Pixels of another size than the slice would be read past their end.
            FW_WARN("Texture pixels of %ux%u do not fill a %u slice; the texture is left out", texture.m_width,
                    texture.m_height, size);
            texture.m_cacheIndex = Texture::NO_CACHE_INDEX;
            continue;
        }
        if (const ErrorCode code = UploadSlice(texture, array, k, format, size))
        {
            if (firstFailure == ERROR_CODE_NONE)
                firstFailure = code;
            texture.m_cacheIndex = Texture::NO_CACHE_INDEX;
            continue;
        }
        uploaded = true;
        texture.m_cacheIndex = (j << 16) | k;
    }
    for (UInt32 r = 0; r < resident.size(); ++r)
    {
        // With 3 pending textures the first resident one gets slice 3. The count includes pending
        // textures that failed, so the numbering agrees with the loop above.
        const UInt32 slice = pending.size() + r;
        if (slice >= limit)
            WarnCapacity(*resident[r], limit);
        else
            resident[r]->m_cacheIndex = (j << 16) | slice;
    }
    // Copied slices brought their levels with them, so filtering is needed only after an upload,
    // which fills level 0 alone.
    if (uploaded)
    {
        // Half-float slices were written by a kernel: the mip filter must see those stores.
        Rendering::Internal::CheckMemoryBarrier(array.m_handle);
        glGenerateTextureMipmap(array.m_handle);
        glFlush();
    }
    // Not before this point: the copies above read from it.
    oldArray.destroy();
    return firstFailure;
}
} // namespace

namespace Internal
{
// The longer side decides, rounded up and held between 512 and 4096: 300 x 700 gives 1024, 100 x
// 50 gives 512 and 16384 x 100 gives 4096. Larger images are thus sampled down.
UInt32 GetTextureCacheSize(UInt32 width, UInt32 height)
{
    return std::clamp(NextPowerOfTwo(std::max(width, height)), 512u, 4096u);
}

// A compressed four-channel texture of 2048 is class 1 and gives 1 x 4 + 11 - 9 = 6. The 9 is the
// log2 of the smallest size, 512. A result may lie beyond the arrays that exist, so the commit
// compares it with their number.
UInt32 GetTextureCacheArray(const Texture& texture)
{
    const bool compressed = (texture.m_flags & Texture::TEXTURE_FLAG_COMPRESSED) != 0;
    const bool single = texture.m_channelCount != 4;
    const bool half = !compressed && texture.m_bitsPerChannel != 8;
    const UInt32 textureClass = (compressed ? 1u : 0u) + (single ? 2u : 0u) + (half ? 4u : 0u);
    UInt32 log2Size = 0;
    for (UInt32 s = GetTextureCacheSize(texture.m_width, texture.m_height); s > 1; s >>= 1)
        ++log2Size;
    return textureClass * 4 + log2Size - 9;
}

// Nothing in the texture changes until the file has been decoded and checked, so a refused image
// leaves it with its previous size, flags and pixels.
ErrorCode DecodeTextureImage(Texture& texture, const void* data, UInt64 size, bool flipVertically, bool intelVendor)
{
    if (data == nullptr || size == 0)
        return RefuseImage("no image bytes");
    // The decoder takes the length as an int, so a larger value would not survive the cast below.
    if (size > UInt64(INT_MAX))
        return RefuseImage("image file too large");
    const auto* bytes = static_cast<const stbi_uc*>(data);
    // Reads just the header, so that the size limits apply before memory for the pixels is taken.
    int w = 0, h = 0, c = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &c))
        return RefuseImage(stbi_failure_reason());
    if (w <= 0 || h <= 0 || w > kMaxImageDimension || h > kMaxImageDimension || UInt64(w) * UInt64(h) > kMaxImageTexels)
        return RefuseImage("image dimensions out of range");

    const bool radiance = IsRadiance(data, size);
    ImageReader reader{bytes, size_t(size), 0, false};
    const stbi_io_callbacks callbacks = {&ImageReader::Read, &ImageReader::Skip, &ImageReader::AtEnd};
    // The final 0 asks for the channels the file has; the converters fill in the others. HDR files
    // come back as floats, the rest as bytes.
    void* pixels = radiance ? static_cast<void*>(stbi_loadf_from_callbacks(&callbacks, &reader, &w, &h, &c, 0))
                            : static_cast<void*>(stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &c, 0));
    if (pixels == nullptr)
        return RefuseImage(stbi_failure_reason());
    if (reader.m_overrun)
    {
        stbi_image_free(pixels);
        return RefuseImage("truncated image data");
    }
    // The decoder has written the dimensions and channel count a second time, so they are tested
    // again before they become strides and sample ranges.
    if (w <= 0 || h <= 0 || w > kMaxImageDimension || h > kMaxImageDimension || c < 1 || c > 4)
    {
        stbi_image_free(pixels);
        return RefuseImage("image dimensions out of range");
    }

    const UInt32 cacheSize = GetTextureCacheSize(UInt32(w), UInt32(h));
    texture.m_bitsPerChannel = radiance ? 16 : 8;
    texture.m_width = texture.m_height = cacheSize;
    // Grey-only byte images keep one channel and all others start with four; CompressBlocks may
    // lower that once it knows whether alpha is used.
    texture.m_channelCount = radiance || c != 1 ? 4 : 1;
    std::free(texture.m_imageData);
    // Radiance images need four floats per texel. For the others one byte per texel is exactly 16
    // bytes per 4 x 4 block.
    texture.m_imageData = std::malloc((radiance ? 16 : 1) * size_t(cacheSize) * cacheSize);
    UInt32* columns = static_cast<UInt32*>(std::malloc(sizeof(UInt32) * 2 * cacheSize));
    if (texture.m_imageData == nullptr || columns == nullptr)
    {
        // Pixels never written must not reach the cache: the texture keeps its size without them.
        std::free(texture.m_imageData);
        texture.m_imageData = nullptr;
        std::free(columns);
        stbi_image_free(pixels);
        LogWarning(FW_SOURCE_FILE, __LINE__, "Failed to load image (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                   GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_OUT_OF_MEMORY;
    }
    // Both tables share one allocation, so freeing `columns` frees the rows too.
    UInt32* rows = columns + cacheSize;
    BuildSampleTable(columns, UInt32(w), cacheSize, false);
    BuildSampleTable(rows, UInt32(h), cacheSize, flipVertically);
    // The converters only set these flags, so what an earlier image left must be cleared first.
    texture.m_flags &= ~(Texture::TEXTURE_FLAG_TRANSPARENT | Texture::TEXTURE_FLAG_COMPRESSED);
    if (radiance)
        ConvertRadiance(texture, static_cast<const float*>(pixels), UInt32(w), UInt32(c), columns, rows, cacheSize);
    else
        CompressBlocks(texture, static_cast<const unsigned char*>(pixels), UInt32(w), UInt32(c), columns, rows,
                       cacheSize, intelVendor);
    std::free(columns);
    stbi_image_free(pixels);
    return ERROR_CODE_NONE;
}

void SetTextureCacheDevice(const char* vendor, UInt32 maxArrayLayers)
{
    // A null vendor or zero layers forgets the stored facts, and the next commit asks GL again.
    // Other arguments replace GL's answers.
    if (vendor == nullptr || maxArrayLayers == 0)
    {
        g_device = DeviceFacts();
        return;
    }
    g_device.m_intel = std::strstr(vendor, "Intel") != nullptr;
    g_device.m_nvidia = std::strstr(vendor, "NVIDIA") != nullptr;
    g_device.m_maxSlices = std::min(maxArrayLayers, kMaxSlices);
    g_device.m_known = true;
}

void DestroyTextureCache()
{
    // The textures keep their cache indices, which name nothing until a commit assigns them again.
    for (Texture2DArray& array : s_textureCache)
        array.destroy();
    g_sourceBuffer.destroy();
    for (UInt32 j = 0; j < TEXTURE_CACHE_ARRAY_COUNT; ++j)
    {
        g_commitLists.m_pending[j].release();
        g_commitLists.m_resident[j].release();
    }
}
} // namespace Internal

void Scene::DecodeTexture(void* context, UInt32 i)
{
    const PendingImage& image = g_pendingImages[i];
    Texture* texture = image.m_texture.get();
    // The texture may have been destroyed after its image was queued; the job then has nothing to
    // fill.
    if (texture == nullptr)
        return;
    const auto* decode = static_cast<const DecodeContext*>(context);
    // The result is dropped because failures are already logged, and one bad image must not stop
    // the others.
    Internal::DecodeTextureImage(*texture, image.m_data, image.m_size, image.m_flipVertically != 0,
                                 decode->m_intelVendor);
}

ErrorCode Scene::CommitToTextureCache()
{
    // Uploading half-float slices replaces the global program and compute pipeline; the snapshot
    // returns them to the caller.
    const RenderStateSnapshot snapshot;
    ReadDeviceFacts();

    DecodeContext context{g_device.m_intel};
    ThreadPool::ParallelFor(g_pendingImages.size(), 1, &Scene::DecodeTexture, static_cast<void*>(&context));
    // Must follow the decoding, which reads the file bytes that the queue entries point to.
    ReleasePendingImages();

    CommitLists& lists = g_commitLists;
    for (UInt32 j = 0; j < TEXTURE_CACHE_ARRAY_COUNT; ++j)
    {
        lists.m_pending[j].clear();
        lists.m_resident[j].clear();
        lists.m_needsSlot[j] = false;
    }
    // Walks every scene in the list, because the arrays are shared by all of them.
    for (Scene* scene = g_sceneList.load(std::memory_order_acquire); scene != nullptr; scene = scene->m_next)
        for (Texture& texture : scene->m_textures)
        {
            // A texture without dimensions or format has never been given an image and cannot be
            // assigned to an array.
            if (texture.m_width == 0 || texture.m_height == 0 || texture.m_bitsPerChannel == 0 ||
                texture.m_channelCount == 0)
                continue;
            const UInt32 j = Internal::GetTextureCacheArray(texture);
            if (j >= TEXTURE_CACHE_ARRAY_COUNT)
                continue;
            // Pixels in memory mean the texture can be uploaded; without them it only has its
            // slice number assigned.
            if (texture.m_imageData != nullptr)
            {
                lists.m_pending[j].pushBack(&texture);
                if (texture.m_cacheIndex == Texture::NO_CACHE_INDEX)
                    lists.m_needsSlot[j] = true;
            }
            else
                lists.m_resident[j].pushBack(&texture);
        }

    // Every array is rebuilt even after one fails; the first failure is still the commit's result.
    ErrorCode result = ERROR_CODE_NONE;
    // The rebuild sits in the initialiser of the `if`, so it runs for each array; the condition
    // only decides whether its code is kept.
    for (UInt32 j = 0; j < TEXTURE_CACHE_ARRAY_COUNT; ++j)
        if (const ErrorCode code = RebuildArray(j); result == ERROR_CODE_NONE)
            result = code;

    g_textureCacheRebuilt = true;
    snapshot.restore();
    g_sourceBuffer.destroy();
    return result;
}
} // namespace Framework

/*
 * Loads a DDS file as one block of raw texels plus the numbers that describe it. The two file
 * entry points differ in where they look for the folder; both end in loadFromFolder, which opens
 * the stream and hands it to parseStream. That takes everything after the headers as payload and
 * derives the channel count from the payload's size, not from the header. The loader's fields
 * change only once the whole payload has been read, so a failed load leaves the previous result in
 * place.
 */
#include "Framework/Scene/Import/DDSLoader.h"

#include "Framework/MediaPaths.h"

#include <SDL2/SDL_rwops.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Framework::Internal
{
namespace
{
constexpr UInt32 kMagic = 0x20534444;           // "DDS "
constexpr UInt32 kExtendedFourCC = 0x30315844;  // "DX10": a second header follows the first
constexpr UInt32 kHeaderSize = 128;             // magic and the classic header
constexpr UInt32 kExtendedHeaderSize = 20;
constexpr UInt32 kFourCCFlag = 0x4;
constexpr UInt32 kFourCCRGBA16F = 113;
constexpr UInt32 kAllCubeFaces = 0xFE00;
constexpr UInt32 kCubeMapFlag = 0x4; // of the extended header's miscellaneous flags
constexpr UInt32 kFormatRGBA16F = 10;
constexpr UInt32 kFormatRGBA8 = 28;

UInt32 ReadU32(const Byte* header, UInt32 offset)
{
    // Assembling the value byte by byte makes it little-endian on any host and needs no alignment:
    // bytes 44 44 53 20 give 0x20534444.
    return UInt32(header[offset]) | UInt32(header[offset + 1]) << 8 | UInt32(header[offset + 2]) << 16 |
           UInt32(header[offset + 3]) << 24;
}

ErrorCode CannotParse() { return FW_FAIL(ERROR_CODE_INVALID_DATA, "Could not parse the DDS content"); }

// Keeps the component type and drops the unused channels: RGBA8 with 3 gives RGB8. `channels`
// indexes the tables unchecked and must be 1 to 4, and a format other than RGBA8 is taken as
// 16-bit float; parseStream settles both before the call.
Rendering::TexelFormat Narrow(Rendering::TexelFormat format, UInt64 channels)
{
    using namespace Rendering;
    static const TexelFormat kNarrow8[] = {TEXEL_FORMAT_R8, TEXEL_FORMAT_RG8, TEXEL_FORMAT_RGB8, TEXEL_FORMAT_RGBA8};
    static const TexelFormat kNarrow16F[] = {TEXEL_FORMAT_R16F, TEXEL_FORMAT_RG16F, TEXEL_FORMAT_RGB16F,
                                             TEXEL_FORMAT_RGBA16F};
    return format == TEXEL_FORMAT_RGBA8 ? kNarrow8[channels - 1] : kNarrow16F[channels - 1];
}
} // namespace

DDSLoader::~DDSLoader() = default; // the payload belongs to the caller once loaded

ErrorCode DDSLoader::loadDDSFile(const char* filename) { return loadFromFolder(FindMediaFile(filename), filename); }

ErrorCode DDSLoader::loadEngineDDSFile(const char* filename)
{
    return loadFromFolder(FindEngineMediaFile(filename), filename);
}

ErrorCode DDSLoader::loadFromFolder(const char* folder, const char* filename)
{
    if (folder == nullptr)
        return FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Unable to locate file `%s'", filename);
    char path[2048];
    JoinPath(path, sizeof(path), folder, filename);
    SDL_RWops* stream = SDL_RWFromFile(path, "rb");
    if (stream == nullptr)
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `%s'", path);
    const ErrorCode code = parseStream(stream);
    SDL_RWclose(stream);
    return code;
}

ErrorCode DDSLoader::parseStream(SDL_RWops* stream)
{
    using namespace Rendering;
    if (stream == nullptr)
        return ERROR_CODE_INVALID_ARGUMENT;

    // A file shorter than its headers leaves nothing to trust.
    Byte header[kHeaderSize + kExtendedHeaderSize] = {};
    if (SDL_RWread(stream, header, kHeaderSize, 1) != 1 || ReadU32(header, 0) != kMagic)
        return CannotParse();

    const UInt32 height = ReadU32(header, 12);
    const UInt32 width = ReadU32(header, 16);
    // Zero counts as one; a zero depth would otherwise make the texel product zero and refuse a
    // plain 2D file.
    const UInt32 depth = ReadU32(header, 24) != 0 ? ReadU32(header, 24) : 1;
    const UInt32 mipCount = ReadU32(header, 28) != 0 ? ReadU32(header, 28) : 1;
    const bool hasFourCC = (ReadU32(header, 80) & kFourCCFlag) != 0;
    UInt32 faceCount, payloadOffset;
    TexelFormat format = TEXEL_FORMAT_COUNT;
    if (hasFourCC && ReadU32(header, 84) == kExtendedFourCC)
    {
        // The extended header names the format by its DXGI code and counts array slices, six
        // faces each for a cube map.
        if (SDL_RWread(stream, header + kHeaderSize, kExtendedHeaderSize, 1) != 1)
            return CannotParse();
        const UInt32 code = ReadU32(header, 128);
        format = code == kFormatRGBA16F ? TEXEL_FORMAT_RGBA16F : code == kFormatRGBA8 ? TEXEL_FORMAT_RGBA8 : TEXEL_FORMAT_COUNT;
        const UInt32 arraySize = ReadU32(header, 140) != 0 ? ReadU32(header, 140) : 1;
        const bool cube = (ReadU32(header, 136) & kCubeMapFlag) != 0;
        // Tested before the multiplication by six: 715827882 cube maps give 4294967292 faces,
        // which still fits 32 bits, and one more would wrap.
        if (arraySize > (cube ? 0xFFFFFFFFu / 6 : 0xFFFFFFFFu))
            return CannotParse();
        faceCount = cube ? arraySize * 6 : arraySize;
        payloadOffset = kHeaderSize + kExtendedHeaderSize;
    }
    else
    {
        // Float texels are named by a numeric code in the four-character field. Without that field
        // the red mask must be 0xFF, which puts red in a texel's first byte; other layouts are
        // refused, since nothing here reorders channels.
        if (hasFourCC)
            format = ReadU32(header, 84) == kFourCCRGBA16F ? TEXEL_FORMAT_RGBA16F : TEXEL_FORMAT_COUNT;
        else
            format = ReadU32(header, 92) == 0xFF ? TEXEL_FORMAT_RGBA8 : TEXEL_FORMAT_COUNT;
        faceCount = ReadU32(header, 112) == kAllCubeFaces ? 6 : 1;
        payloadOffset = kHeaderSize;
    }

    // A negative size, SDL's answer when it cannot tell, becomes zero, leaves no payload and ends
    // as a parse failure.
    const Sint64 streamSize = SDL_RWsize(stream);
    const UInt64 size = streamSize > 0 ? UInt64(streamSize) : 0;
    const UInt64 payloadSize = size - (payloadOffset < size ? payloadOffset : size);
    // Zero dimensions would divide by zero below. The product saturates: a count beyond the
    // payload gives no channel, where a wrapped one would describe more texels than were read.
    UInt64 texels = 1;
    for (const UInt64 factor : {UInt64(width), UInt64(height), UInt64(depth), UInt64(faceCount)})
        texels = factor != 0 && texels > ~UInt64(0) / factor ? ~UInt64(0) : texels * factor;
    if (payloadSize == 0 || format == TEXEL_FORMAT_COUNT || texels == 0)
        return CannotParse();

    // A payload of 48 bytes for 4 x 4 texels holds 3 bytes per texel; 24 bits over 8 bits per
    // component gives 3 channels. With half floats the divisor is 16, so 8 bytes per texel give 4.
    const TextureFormat& row = *GetTextureFormat(format);
    const UInt64 channels = ((payloadSize / texels) * 8) / (row.m_bitsPerTexel / row.m_componentCount);
    if (channels < 1 || channels > 4)
        return CannotParse();

    void* pixels = std::malloc(payloadSize);
    if (pixels == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Could not load the DDS content");
    // The offset counts from the start of the stream, so the DDS data must begin there.
    if (SDL_RWseek(stream, payloadOffset, RW_SEEK_SET) < 0 || SDL_RWread(stream, pixels, payloadSize, 1) != 1)
    {
        std::free(pixels);
        return CannotParse();
    }

    std::free(m_pixelData);
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_faceCount = faceCount;
    m_mipCount = mipCount;
    m_texelFormat = Narrow(format, channels);
    m_pixelData = pixels;
    m_pixelDataSize = payloadSize;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Internal

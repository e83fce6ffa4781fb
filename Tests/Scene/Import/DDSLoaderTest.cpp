#include "Framework/Scene/Import/DDSLoader.h"
#include "Support/LogCapture.h"

#include <SDL2/SDL_rwops.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Framework::Internal::DDSLoader;

namespace
{
void Put(std::vector<Byte>& bytes, UInt32 offset, UInt32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = Byte(value >> (8 * i));
}

struct Header
{
    bool variant = false;
    UInt32 width = 64, height = 64, depth = 0, mips = 0;
    UInt32 flags = 0x4, fourCC = 113, redMask = 0, caps2 = 0; // classic
    UInt32 format = 10, faces = 1;                             // variant
};

std::vector<Byte> MakeFile(const Header& h, UInt64 payloadBytes)
{
    const UInt32 offset = h.variant ? 148 : 128;
    std::vector<Byte> bytes(offset + payloadBytes, 0);
    Put(bytes, 0, h.variant ? 0x30315844 : 0x20534444);
    Put(bytes, 12, h.height);
    Put(bytes, 16, h.width);
    Put(bytes, 24, h.depth);
    Put(bytes, 28, h.mips);
    if (h.variant)
    {
        Put(bytes, 132, h.format);
        Put(bytes, 144, h.faces);
    }
    else
    {
        Put(bytes, 80, h.flags);
        Put(bytes, 84, h.fourCC);
        Put(bytes, 92, h.redMask);
        Put(bytes, 112, h.caps2);
    }
    for (UInt64 i = offset; i < bytes.size(); ++i)
        bytes[i] = Byte(i * 7);
    return bytes;
}

ErrorCode Parse(DDSLoader& loader, const std::vector<Byte>& bytes)
{
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    const ErrorCode code = loader.parseStream(stream);
    SDL_RWclose(stream);
    return code;
}
} // namespace

TEST(DDSLoader, SupportedFilesLoadWithTheirChannelCount)
{
    Header rgb8;
    rgb8.flags = 0;
    rgb8.redMask = 0xFF;
    Header cube;
    cube.caps2 = 0xFE00;
    Header variant;
    variant.variant = true;
    variant.format = 28;
    variant.depth = 1;
    const struct
    {
        const char* name;
        Header header;
        UInt64 payload;
        TexelFormat format;
        UInt32 faces, depth, mips;
    } cases[] = {
        {"RGBA16F", Header(), 64 * 64 * 8, TEXEL_FORMAT_RGBA16F, 1, 1, 1},
        {"two half channels", Header(), 64 * 64 * 4, TEXEL_FORMAT_RG16F, 1, 1, 1},
        {"RGB8 by red mask", rgb8, 64 * 64 * 3, TEXEL_FORMAT_RGB8, 1, 1, 1},
        {"cube over six faces", cube, 6 * 64 * 64 * 8, TEXEL_FORMAT_RGBA16F, 6, 1, 1},
        {"variant RGBA8", variant, 64 * 64 * 4, TEXEL_FORMAT_RGBA8, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        DDSLoader loader;
        const std::vector<Byte> file = MakeFile(c.header, c.payload);
        ASSERT_EQ(Parse(loader, file), 0) << c.name;
        const DDSLoader::Info info = loader.getInfo();
        EXPECT_EQ(info.m_texelFormat, c.format) << c.name;
        EXPECT_EQ(info.m_width, 64u);
        EXPECT_EQ(info.m_faceCount, c.faces) << c.name;
        EXPECT_EQ(info.m_depth, c.depth) << c.name;
        EXPECT_EQ(info.m_mipCount, c.mips) << c.name;
        ASSERT_EQ(loader.getPixelDataSize(), c.payload);
        EXPECT_EQ(std::memcmp(loader.m_pixelData, file.data() + (c.header.variant ? 148 : 128), c.payload), 0);
        std::free(loader.m_pixelData);
    }
}

TEST(DDSLoader, BadFilesFailAndKeepWhatWasLoaded)
{
    Header dxt5;
    dxt5.fourCC = 0x35545844; // "DXT5"
    Header dx10Text;
    dx10Text.fourCC = 0x30315844; // classic header naming "DX10"
    Header zeroWidth;
    zeroWidth.width = 0;
    Header variantNoFaces;
    variantNoFaces.variant = true;
    variantNoFaces.depth = 1;
    variantNoFaces.faces = 0;
    Header huge;
    huge.width = huge.height = 0xFFFFFFFF;
    const std::vector<Byte> headerOnly = MakeFile(Header(), 0);
    std::vector<Byte> wrongMagic = MakeFile(Header(), 64);
    Put(wrongMagic, 0, 0x12345678);
    const struct
    {
        const char* name;
        std::vector<Byte> bytes;
    } cases[] = {
        {"block-compressed", MakeFile(dxt5, 64 * 64)},
        {"DX10 in a classic header", MakeFile(dx10Text, 64 * 64 * 8)},
        {"header only", MakeFile(Header(), 0)},
        {"shorter than a header", std::vector<Byte>(headerOnly.begin(), headerOnly.begin() + 100)},
        {"zero width", MakeFile(zeroWidth, 64)},
        {"variant without faces", MakeFile(variantNoFaces, 64 * 64 * 4)},
        {"five channels", MakeFile(Header(), 64 * 64 * 10)},
        {"huge dimensions", MakeFile(huge, 64)},
        {"wrong magic", wrongMagic},
    };
    DDSLoader loader;
    ASSERT_EQ(Parse(loader, MakeFile(Header(), 64 * 64 * 8)), 0);
    void* kept = loader.m_pixelData;
    for (const auto& c : cases)
    {
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(Parse(loader, c.bytes), ERROR_CODE_INVALID_DATA) << c.name;
        EXPECT_TRUE(capture.contains("Could not parse the DDS content")) << c.name;
        EXPECT_EQ(loader.m_pixelData, kept) << c.name;
        EXPECT_EQ(loader.m_texelFormat, TEXEL_FORMAT_RGBA16F) << c.name;
    }
    std::free(kept);
    EXPECT_EQ(loader.parseStream(nullptr), ERROR_CODE_INVALID_ARGUMENT);
}

TEST(DDSLoader, MissingFilesAreNotFound)
{
    DDSLoader loader;
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(loader.loadDDSFile("Media/Textures/NoSuchTable.dds"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_TRUE(capture.contains("Unable to locate file `Media/Textures/NoSuchTable.dds'"));
}

/*
 * Builds DDS files in memory, byte by byte, and checks what the loader makes of them. A Header
 * describes the file, MakeFile lays it out with a patterned payload, and Parse runs it through an
 * SDL stream. Good files must give the expected format, size and face count together with an exact
 * copy of the payload. Bad ones must fail and leave the loader's earlier result untouched. The
 * pixel block belongs to the caller, so the tests free it themselves.
 */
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
// Writes the value with its lowest byte first, the byte order of DDS. 0x20534444 becomes 44 44 53
// 20, the letters "DDS ". All four bytes have to lie inside the vector.
void Put(std::vector<Byte>& bytes, UInt32 offset, UInt32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = Byte(value >> (8 * i));
}

// A file of the classic layout, or with the extended header that the FourCC "DX10" announces
// after the classic one (as real files have it).
struct Header
{
    // The defaults describe a classic 64 x 64 file; a test changes only the fields it is about.
    // The last row of fields is written only when `extended` is set.
    bool extended = false;
    UInt32 width = 64, height = 64, depth = 0, mips = 0;
    UInt32 flags = 0x4, fourCC = 113, redMask = 0, caps2 = 0; // classic
    UInt32 format = 10, misc = 0, arraySize = 1;               // extended
};

// The magic number takes 4 bytes and the classic header 124, which makes 128. The extended header
// adds 20.
UInt32 PayloadOffset(const Header& h) { return h.extended ? 148 : 128; }

std::vector<Byte> MakeFile(const Header& h, UInt64 payloadBytes)
{
    const UInt32 offset = PayloadOffset(h);
    // Starts from zeros, so header fields that are not set below read as 0.
    std::vector<Byte> bytes(offset + payloadBytes, 0);
    Put(bytes, 0, 0x20534444);
    Put(bytes, 12, h.height);
    Put(bytes, 16, h.width);
    Put(bytes, 24, h.depth);
    Put(bytes, 28, h.mips);
    Put(bytes, 80, h.extended ? 0x4 : h.flags);
    Put(bytes, 84, h.extended ? 0x30315844 : h.fourCC);
    Put(bytes, 92, h.redMask);
    Put(bytes, 112, h.caps2);
    if (h.extended)
    {
        Put(bytes, 128, h.format);
        Put(bytes, 132, 3); // a 2D texture
        Put(bytes, 136, h.misc);
        Put(bytes, 140, h.arraySize);
    }
    // Gives neighbouring bytes different values, and 256 bytes pass before the pattern repeats.
    // Pixels read from a wrong offset, such as 128 instead of 148, would not compare equal.
    for (UInt64 i = offset; i < bytes.size(); ++i)
        bytes[i] = Byte(i * 7);
    return bytes;
}

ErrorCode Parse(DDSLoader& loader, const std::vector<Byte>& bytes)
{
    // The stream reads straight from the vector without a copy, so the vector must outlive it. It
    // is closed here because the loader leaves a stream it was given open.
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
    Header smallRgba8 = rgb8;
    smallRgba8.width = smallRgba8.height = 2;
    Header cube;
    cube.caps2 = 0xFE00;
    Header extended;
    extended.extended = true;
    extended.format = 28;
    Header extendedCube;
    extendedCube.extended = true;
    extendedCube.misc = 0x4;
    const struct
    {
        const char* name;
        Header header;
        // The payload size is part of the test: the same default header loads as RGBA16F with 8
        // bytes a texel and as RG16F with 4, so the channel count follows from the amount of data.
        UInt64 payload;
        TexelFormat format;
        UInt32 width, faces;
    } cases[] = {
        {"RGBA16F", Header(), 64 * 64 * 8, TEXEL_FORMAT_RGBA16F, 64, 1},
        {"two half channels", Header(), 64 * 64 * 4, TEXEL_FORMAT_RG16F, 64, 1},
        {"RGB8 by red mask", rgb8, 64 * 64 * 3, TEXEL_FORMAT_RGB8, 64, 1},
        // 144 bytes in all: shorter than the classic header and an extended one together.
        {"2x2 RGBA8", smallRgba8, 2 * 2 * 4, TEXEL_FORMAT_RGBA8, 2, 1},
        {"cube over six faces", cube, 6 * 64 * 64 * 8, TEXEL_FORMAT_RGBA16F, 64, 6},
        {"extended RGBA8", extended, 64 * 64 * 4, TEXEL_FORMAT_RGBA8, 64, 1},
        {"extended cube of half floats", extendedCube, 6 * 64 * 64 * 8, TEXEL_FORMAT_RGBA16F, 64, 6},
    };
    for (const auto& c : cases)
    {
        DDSLoader loader;
        const std::vector<Byte> file = MakeFile(c.header, c.payload);
        ASSERT_EQ(Parse(loader, file), 0) << c.name;
        const DDSLoader::Info info = loader.getInfo();
        EXPECT_EQ(info.m_texelFormat, c.format) << c.name;
        EXPECT_EQ(info.m_width, c.width) << c.name;
        EXPECT_EQ(info.m_faceCount, c.faces) << c.name;
        // The headers say 0 for depth and mip levels; the loader has to turn both into 1.
        EXPECT_EQ(info.m_depth, 1u) << c.name;
        EXPECT_EQ(info.m_mipCount, 1u) << c.name;
        // Stops the test if the sizes differ, as the comparison below reads that many bytes from
        // both blocks.
        ASSERT_EQ(loader.getPixelDataSize(), c.payload);
        EXPECT_EQ(std::memcmp(loader.m_pixelData, file.data() + PayloadOffset(c.header), c.payload), 0);
        std::free(loader.m_pixelData);
    }
}

TEST(DDSLoader, BadFilesFailAndKeepWhatWasLoaded)
{
    Header dxt5;
    dxt5.fourCC = 0x35545844; // "DXT5"
    Header zeroWidth;
    zeroWidth.width = 0;
    Header huge;
    huge.width = huge.height = 0xFFFFFFFF;
    Header blockCompressed;
    blockCompressed.extended = true;
    blockCompressed.format = 71; // BC1
    Header cubeArray;
    cubeArray.extended = true;
    cubeArray.misc = 0x4;
    // Times six faces this is 25769803770 slices, too many for 32 bits.
    cubeArray.arraySize = 0xFFFFFFFF;
    // 769546 x 494770 x 48448661 is 2^64 + 4: a wrapped count would take 32 bytes of half
    // floats for the pixels of that size. With an array of 384773, 34724 x 27905 x 49477 slices
    // are too.
    Header wrapping;
    wrapping.width = 769546;
    wrapping.height = 494770;
    wrapping.depth = 48448661;
    Header wrappingArray;
    wrappingArray.extended = true;
    // This format takes 4 bytes a texel. The true count is 2^64 + 4, so a wrapped one would be 4
    // texels, exactly the 16 bytes of payload given below.
    wrappingArray.format = 28;
    wrappingArray.width = 34724;
    wrappingArray.height = 27905;
    wrappingArray.depth = 49477;
    wrappingArray.arraySize = 384773;
    // 128 bytes, cut to 100 for one of the cases; the extended one below has 148 and is cut to
    // 140, inside its second header.
    const std::vector<Byte> headerOnly = MakeFile(Header(), 0);
    const std::vector<Byte> extendedHeader = MakeFile(blockCompressed, 0);
    std::vector<Byte> wrongMagic = MakeFile(Header(), 64);
    Put(wrongMagic, 0, 0x30315844); // "DX10" where "DDS " belongs
    // "five channels" has 10 bytes a texel, which is five half floats and matches no format. The
    // sizes of the wrapping cases are the ones a wrapped count would accept.
    const struct
    {
        const char* name;
        std::vector<Byte> bytes;
    } cases[] = {
        {"block-compressed", MakeFile(dxt5, 64 * 64)},
        {"header only", MakeFile(Header(), 0)},
        {"shorter than a header", std::vector<Byte>(headerOnly.begin(), headerOnly.begin() + 100)},
        {"extended header cut short", std::vector<Byte>(extendedHeader.begin(), extendedHeader.begin() + 140)},
        {"extended block-compressed", MakeFile(blockCompressed, 64 * 64 / 2)},
        {"array of cubes past 32 bits", MakeFile(cubeArray, 64)},
        {"texel count past 64 bits", MakeFile(wrapping, 32)},
        {"texel count of an array past 64 bits", MakeFile(wrappingArray, 16)},
        {"zero width", MakeFile(zeroWidth, 64)},
        {"five channels", MakeFile(Header(), 64 * 64 * 10)},
        {"huge dimensions", MakeFile(huge, 64)},
        {"wrong magic", wrongMagic},
    };
    // One loader goes through all the bad files after a good one, so a failure that changed any
    // checked field would show in its own case.
    DDSLoader loader;
    ASSERT_EQ(Parse(loader, MakeFile(Header(), 64 * 64 * 8)), 0);
    void* kept = loader.m_pixelData;
    for (const auto& c : cases)
    {
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(Parse(loader, c.bytes), ERROR_CODE_INVALID_DATA) << c.name;
        EXPECT_TRUE(capture.contains("Could not parse the DDS content")) << c.name;
        // The same pointer, format and width as before: the loader may replace its fields only
        // once a file has passed every check.
        EXPECT_EQ(loader.m_pixelData, kept) << c.name;
        EXPECT_EQ(loader.m_texelFormat, TEXEL_FORMAT_RGBA16F) << c.name;
        EXPECT_EQ(loader.m_width, 64u) << c.name;
    }
    std::free(kept);
    EXPECT_EQ(loader.parseStream(nullptr), ERROR_CODE_INVALID_ARGUMENT);
}

TEST(DDSLoader, MissingFilesAreNotFound)
{
    DDSLoader loader;
    ZorvaTest::LogCapture capture;
    // A file that does not exist has its own code, apart from the one for bad content, and the
    // report repeats the path as given.
    EXPECT_EQ(loader.loadDDSFile("Media/Textures/NoSuchTable.dds"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_TRUE(capture.contains("Unable to locate file `Media/Textures/NoSuchTable.dds'"));
}

// Image decoding for the texture cache: cache sizes, format choice, resampling, HDR clamping and
// hostile files.

#include "Framework/Scene/TextureCacheUpload.h"
#include "ImageFiles.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Framework;

namespace
{
using ZorvaTest::Bytes;
using ZorvaTest::MakePng;
using ZorvaTest::MakeRgbe;
using ZorvaTest::SolidPng;

// Decodes small image files built in memory and checks the texture record that comes out: size,
// format, flags, cache array and the pixel data itself. A test makes a file with MakePng or
// MakeRgbe and passes it through Decode into a Decoded, which keeps the result code and frees the
// pixels at the end of its scope. Compressed results are read as raw blocks through bytes() and
// Endpoint, HDR results as floats. No fixture is needed, and the tests share no state.
struct Decoded
{
    Texture texture;
    // Has no value until Decode has run.
    ErrorCode code;
    // A failed decode leaves the pointer null, which free ignores. Pass a Decoded by reference: a
    // copy would free the same pixels twice.
    ~Decoded() { std::free(texture.m_imageData); }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(texture.m_imageData); }
};

void Decode(Decoded& out, const Bytes& file, bool flip = false, bool intel = false)
{
    // The code is stored rather than checked, since some tests expect a failure. Check it before
    // reading pixels.
    out.code = Internal::DecodeTextureImage(out.texture, file.data(), file.size(), flip, intel);
}

// Red, green and blue (0..255) of a DXT colour endpoint.
void Endpoint(const unsigned char* block, int which, int rgb[3])
{
    // Endpoints are little-endian 16-bit words with 5 bits of red, 6 of green and 5 of blue.
    // Scaled to 255, 31 gives exactly 255 and 16 gives 131. For a DXT5 block pass the address of
    // its colour half, 8 bytes in.
    const unsigned value = block[2 * which] | block[2 * which + 1] << 8;
    rgb[0] = int((value >> 11) & 31) * 255 / 31;
    rgb[1] = int((value >> 5) & 63) * 255 / 63;
    rgb[2] = int(value & 31) * 255 / 31;
}
} // namespace

TEST(TextureCacheSize, RaisesToSquarePowersOfTwoWithinLimits)
{
    struct Case
    {
        UInt32 w, h, size;
    };
    // The longer side is rounded up to a power of two and held between 512 and 4096: 513 gives
    // 1024, 5000 gives 4096 and 0 gives 512. The last case would overflow 32 bits if it were
    // rounded up before being limited.
    const Case cases[] = {{300, 200, 512}, {5000, 100, 4096}, {1025, 1025, 2048}, {1, 1, 512},
                          {512, 513, 1024}, {4096, 4096, 4096}, {0, 0, 512}, {0xFFFFFFFF, 1, 4096}};
    for (const Case& c : cases)
        EXPECT_EQ(Internal::GetTextureCacheSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST(TextureDecode, FormatFollowsChannelsTransparencyAndVendor)
{
    struct Case
    {
        const char* name;
        int channels;
        unsigned char alpha; // of texel (5, 7); every other texel is opaque
        bool intel;
        UInt32 channelCount;
        bool transparent;
        UInt32 array; // at size 512
    };
    // Alpha up to 252 counts as transparent, and 253 is taken as opaque and loses its alpha
    // channel. Grey keeps a channel count of 1 but shares array 12 with RGB. The Intel cases have
    // four channels without the transparent flag, so channel count alone does not tell whether an
    // image is transparent.
    const Case cases[] = {
        {"opaque RGB", 3, 255, false, 3, false, 12},
        {"grey", 1, 255, false, 1, false, 12},
        {"RGBA, one texel at 252", 4, 252, false, 4, true, 4},
        {"RGBA, one texel at 253", 4, 253, false, 3, false, 12},
        {"opaque RGB on Intel", 3, 255, true, 4, false, 4},
        {"grey on Intel", 1, 255, true, 4, false, 4},
    };
    for (const Case& c : cases)
    {
        const Bytes png = MakePng(128, 96, c.channels, [&](int x, int y, unsigned char* t) {
            for (int i = 0; i < c.channels; ++i)
                t[i] = static_cast<unsigned char>(x + y * 2 + i * 40);
            // A single texel of the 12288 decides the format, so the whole image has to be looked
            // at.
            if (c.channels == 4)
                t[3] = x == 5 && y == 7 ? c.alpha : 255;
        });
        // Made anew for each case, so no field can carry over from the one before.
        Decoded d;
        Decode(d, png, false, c.intel);
        ASSERT_EQ(d.code, ERROR_CODE_NONE) << c.name;
        const Texture& t = d.texture;
        EXPECT_EQ(t.m_width, 512u) << c.name;
        EXPECT_EQ(t.m_height, 512u) << c.name;
        EXPECT_EQ(t.m_bitsPerChannel, 8u) << c.name;
        EXPECT_EQ(t.m_channelCount, c.channelCount) << c.name;
        EXPECT_NE(t.m_flags & Texture::TEXTURE_FLAG_COMPRESSED, 0u) << c.name;
        EXPECT_EQ((t.m_flags & Texture::TEXTURE_FLAG_TRANSPARENT) != 0, c.transparent) << c.name;
        EXPECT_EQ(Internal::GetTextureCacheArray(t), c.array) << c.name;
    }
}

TEST(TextureDecode, OpaqueBlocksKeepTheColourHalvesOfTheirFullBlocks)
{
    const Bytes png = MakePng(200, 150, 3, [](int x, int y, unsigned char* t) {
        t[0] = static_cast<unsigned char>(x);
        t[1] = static_cast<unsigned char>(y);
        t[2] = static_cast<unsigned char>(x ^ y);
    });
    Decoded full, packed;
    Decode(full, png, false, true); // the Intel path keeps alpha and colour halves
    Decode(packed, png, false, false);
    ASSERT_EQ(full.code, ERROR_CODE_NONE);
    ASSERT_EQ(packed.code, ERROR_CODE_NONE);
    // 16384 blocks of 4x4 texels, at 8 bytes each in `packed` and 16 in `full`.
    const size_t blocks = 512 * 512 / 16;
    size_t mismatches = 0;
    // A full block is 8 bytes of alpha followed by 8 of colour. Block 3 is thus bytes 24 to 31 of
    // `packed` and must equal bytes 56 to 63 of `full`. Mismatches are summed so that a failure
    // prints one number instead of thousands of lines.
    for (size_t k = 0; k < blocks; ++k)
        mismatches += std::memcmp(packed.bytes() + 8 * k, full.bytes() + 16 * k + 8, 8) != 0;
    EXPECT_EQ(mismatches, 0u);
}

TEST(TextureDecode, FlipTakesRowsFromTheBottom)
{
    // Top half red, bottom half blue.
    const Bytes png = MakePng(64, 64, 3, [](int, int y, unsigned char* t) {
        t[0] = y < 32 ? 255 : 0;
        t[1] = 0;
        t[2] = y < 32 ? 0 : 255;
    });
    for (bool flip : {false, true})
    {
        Decoded d;
        Decode(d, png, flip);
        ASSERT_EQ(d.code, ERROR_CODE_NONE);
        int first[3], last[3];
        // Both blocks lie far from the colour change in the middle, so they are solid, and 0 and
        // 255 survive the 5-bit endpoints exactly. That allows equality here.
        Endpoint(d.bytes(), 0, first);                          // block (0, 0): the first row
        Endpoint(d.bytes() + (512 * 512 / 16 - 1) * 8, 0, last); // the last block
        EXPECT_EQ(first[0], flip ? 0 : 255) << flip;
        EXPECT_EQ(first[2], flip ? 255 : 0) << flip;
        EXPECT_EQ(last[0], flip ? 255 : 0) << flip;
    }
}

TEST(TextureDecode, GreyAndAlphaKeepGreyInColourAndAlphaAsAlpha)
{
    const Bytes png = MakePng(32, 32, 2, [](int x, int, unsigned char* t) {
        t[0] = 128;
        t[1] = x < 16 ? 0 : 255;
    });
    Decoded d;
    Decode(d, png);
    ASSERT_EQ(d.code, ERROR_CODE_NONE);
    EXPECT_EQ(d.texture.m_channelCount, 4u);
    EXPECT_NE(d.texture.m_flags & Texture::TEXTURE_FLAG_TRANSPARENT, 0u);
    int rgb[3];
    // At a scale of 16 the first block covers less than one source column, so its alpha is 0
    // throughout. The nearest 5-bit levels to 128 are 123 and 131, well inside the tolerance of
    // 16.
    Endpoint(d.bytes() + 8, 0, rgb); // colour half of the first DXT5 block
    // Grey in all three channels (565 endpoints straddle it), not grey in red and alpha in green.
    EXPECT_NEAR(rgb[0], 128, 16);
    EXPECT_NEAR(rgb[1], 128, 16);
    EXPECT_NEAR(rgb[2], 128, 16);
    EXPECT_EQ(d.bytes()[0], 0); // first alpha endpoint of a fully transparent block
}

TEST(TextureDecode, RadianceIsClampedToAboutAThousand)
{
    // Shared exponent 141: red 156 x 2^5 = 4992, green 16 x 2^5 = 512, blue 0.
    const unsigned char bright[4] = {156, 16, 0, 141};
    Decoded d;
    Decode(d, MakeRgbe(3, 2, bright));
    ASSERT_EQ(d.code, ERROR_CODE_NONE);
    const Texture& t = d.texture;
    EXPECT_EQ(t.m_bitsPerChannel, 16u);
    EXPECT_EQ(t.m_channelCount, 4u);
    // HDR pixels are neither block-compressed nor marked transparent.
    EXPECT_EQ(t.m_flags, 0u);
    EXPECT_EQ(Internal::GetTextureCacheArray(t), 16u);
    // The last texel, number 262143, shows that the 3x2 source was spread over the full 512x512
    // image.
    const float* texel = static_cast<const float*>(t.m_imageData) + (511 * 512 + 511) * 4;
    EXPECT_NEAR(texel[0], 1000.0f, 2.0f);
    // Each channel is limited by itself. Scaling the colour as a whole to bring red down to 1000
    // would have left green near 103.
    EXPECT_NEAR(texel[1], 512.0f, 0.5f);
    EXPECT_EQ(texel[2], 0.0f);
    // The file has no alpha; the decoder fills it in.
    EXPECT_EQ(texel[3], 1.0f);
}

TEST(TextureDecode, HostileFilesGiveInvalidDataAndLeaveTheRecord)
{
    const Bytes png = SolidPng(64, 64, 3, 90);
    auto withIhdrSize = [&](UInt32 w, UInt32 h) {
        Bytes bytes = png;
        // PNG stores sizes big-endian: 100000 is 0x000186A0, so the bytes are 0, 1, 134, 160.
        const unsigned char size[8] = {UInt8(w >> 24), UInt8(w >> 16), UInt8(w >> 8), UInt8(w),
                                       UInt8(h >> 24), UInt8(h >> 16), UInt8(h >> 8), UInt8(h)};
        // They follow the 8-byte signature and the chunk's 4-byte length and 4-byte type, hence
        // offset 16.
        std::memcpy(&bytes[16], size, 8); // IHDR's width and height
        return bytes;
    };
    const unsigned char pixel[4] = {128, 128, 128, 129};
    Bytes noise(700);
    // A fixed sequence (7, 138, 13, ...) instead of random bytes, so a failure can be repeated.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>(i * 131 + 7);
    Bytes truncatedHdr = MakeRgbe(64, 64, pixel);
    truncatedHdr.resize(truncatedHdr.size() / 3);

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // The header-only PNG stops after 33 bytes: the signature and the 25-byte IHDR chunk. The
    // oversized files claim far more pixels than their few bytes hold, so they have to be refused
    // for their claimed size or their missing data.
    const Case cases[] = {
        {"empty", {}},
        {"truncated PNG", Bytes(png.begin(), png.begin() + png.size() / 2)},
        {"PNG header only", Bytes(png.begin(), png.begin() + 33)},
        {"PNG of 100000 x 100000", withIhdrSize(100000, 100000)},
        {"PNG of 16384 x 16384", withIhdrSize(16384, 16384)},
        {"PNG of 0 x 64", withIhdrSize(0, 64)},
        {"noise", noise},
        {"HDR of 0 x 5", MakeRgbe(0, 0, pixel, "-Y 0 +X 5")},
        {"HDR of 100000 x 100000", MakeRgbe(1, 1, pixel, "-Y 100000 +X 100000")},
        {"truncated HDR", truncatedHdr},
    };
    for (const Case& c : cases)
    {
        // One capture for each case, so the message of an earlier file cannot satisfy a later
        // check.
        ZorvaTest::LogCapture log;
        Decoded d;
        // A marker: finding 7 again after the failure shows that the decoder did not reset or
        // overwrite the record it was given.
        d.texture.m_cacheIndex = 7;
        Decode(d, c.bytes);
        EXPECT_EQ(d.code, ERROR_CODE_INVALID_DATA) << c.name;
        EXPECT_EQ(d.texture.m_width, 0u) << c.name;
        EXPECT_EQ(d.texture.m_imageData, nullptr) << c.name;
        EXPECT_EQ(d.texture.m_cacheIndex, 7u) << c.name;
        EXPECT_TRUE(log.contains("Failed to load image: `")) << c.name;
    }
}

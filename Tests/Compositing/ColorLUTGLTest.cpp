// The colour-table effect on llvmpipe: tables imported from ".cube" files map a camera's image
// as a trilinear lookup on the CPU says, in place in the camera's chain.

#include "Framework/Compositing/ColorLUT.h"
#include "Framework/Scene/ColorLUT.h"

#include "EffectTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <glm/common.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

using namespace Framework;
using namespace Framework::Rendering;
using ZorvaTest::Pixels;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ColorLUTGLTest
{
namespace
{
constexpr UInt32 kWidth = 40, kHeight = 24;

using Transform = std::function<glm::vec3(const glm::vec3&)>;

glm::vec3 Identity(const glm::vec3& c) { return c; }

// A warm look: lifted, compressed green, red bent up, blue squared and tinted by red.
glm::vec3 Warm(const glm::vec3& c)
{
    return glm::vec3(std::pow(c.r, 0.8f), 0.05f + 0.9f * c.g, 0.8f * c.b * c.b + 0.1f * c.r);
}

// An image that lands all over the table's cells, with a few colours outside its domain.
Pixels TestImage()
{
    Pixels pixels(kWidth * kHeight);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float b = std::fmod(float(x) * 0.37f + float(y) * 0.61f, 1.0f);
            pixels[y * kWidth + x] = glm::vec4(float(x) / (kWidth - 1), float(y) / (kHeight - 1), b, 0.5f);
        }
    pixels[5] = glm::vec4(1.5f, -0.25f, 0.5f, 1.0f);
    pixels[6] = glm::vec4(3.0f, 2.0f, -1.0f, 1.0f);
    return pixels;
}

class ColorLUTGL : public ZorvaTest::EffectFixture
{
protected:
    // Writes the table of `transform` at `size` points per axis as a ".cube" file and imports it.
    ObjectRef<LUT> importTable(const char* name, const Transform& transform, UInt32 size)
    {
        std::string text = "TITLE \"" + std::string(name) + "\"\nLUT_3D_SIZE " + std::to_string(size) + "\n";
        m_table.clear();
        m_size = size;
        char line[96];
        for (UInt32 b = 0; b < size; ++b)
            for (UInt32 g = 0; g < size; ++g)
                for (UInt32 r = 0; r < size; ++r)
                {
                    const float step = 1.0f / float(size - 1);
                    const glm::vec3 value = transform(glm::vec3(float(r) * step, float(g) * step, float(b) * step));
                    std::snprintf(line, sizeof(line), "%.6f %.6f %.6f\n", value.r, value.g, value.b);
                    text += line;
                }
        m_folder.write(name, text);
        EXPECT_EQ(m_scene->parseCubeStream(name), 0);
        const ObjectRef<LUT> lut = m_scene->findObjectByName<LUT>(METADATA_KEY_PATH, m_folder.path(name).c_str());
        EXPECT_TRUE(lut.isValid());

        // The reference reads the table as its texture holds it, at 8 bits per channel (the
        // import's own test checks those against the file).
        std::vector<UInt8> texels(size_t(size) * size * size * 4);
        glFinish();
        Program::FlushMemoryBarrier();
        glGetTextureImage(Framework::Internal::g_lutTextures[lut->m_id].m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          GLsizei(texels.size()), texels.data());
        for (size_t i = 0; i < texels.size(); i += 4)
            m_table.push_back(glm::vec3(texels[i], texels[i + 1], texels[i + 2]) / 255.0f);
        return lut;
    }

    // The table last imported at `color`, interpolated trilinearly over the domain [0, 1].
    glm::vec3 lookUp(const glm::vec4& color) const
    {
        const glm::vec3 position = glm::clamp(glm::vec3(color), 0.0f, 1.0f) * float(m_size - 1);
        const glm::ivec3 low = glm::min(glm::ivec3(position), glm::ivec3(int(m_size) - 2));
        const glm::vec3 f = position - glm::vec3(low);
        const auto at = [&](int r, int g, int b) {
            return m_table[(size_t(low.z + b) * m_size + size_t(low.y + g)) * m_size + size_t(low.x + r)];
        };
        const glm::vec3 x00 = glm::mix(at(0, 0, 0), at(1, 0, 0), f.x), x10 = glm::mix(at(0, 1, 0), at(1, 1, 0), f.x);
        const glm::vec3 x01 = glm::mix(at(0, 0, 1), at(1, 0, 1), f.x), x11 = glm::mix(at(0, 1, 1), at(1, 1, 1), f.x);
        return glm::mix(glm::mix(x00, x10, f.y), glm::mix(x01, x11, f.y), f.z);
    }

    Pixels readColor() const { return read(GeometryBuffer::Get(GBUFFER_COLOR)); }

    Compositing::ColorLUT& addColorLUT(const ObjectRef<LUT>& lut)
    {
        auto& effect = addEffect<Compositing::ColorLUT>();
        effect.m_lut = lut;
        return effect;
    }

    ZorvaTest::TempSearchFolder m_folder{"ColorLUTEffect"};
    std::vector<glm::vec3> m_table;
    UInt32 m_size = 0;
};
} // namespace

using Compositing::ColorLUT;

TEST_F(ColorLUTGL, AnIdentityTableLeavesTheImageAsItIs)
{
    prepareColor(kWidth, kHeight, TestImage());
    const Pixels image = readColor();
    addColorLUT(importTable("identity.cube", Identity, 33));
    const Pixels result = runChain();
    ASSERT_EQ(result.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(result[i][c], c < 3 ? glm::clamp(image[i][c], 0.0f, 1.0f) : image[i][c], 1.0f / 255.0f)
                << "pixel " << i;
}

// A 33-point table of a warm look. Amount and channel mask select how much of the table's colour
// replaces which channel; alpha stays. Colours outside [0, 1] read the table at its nearest edge.
TEST_F(ColorLUTGL, ATableFromAFileMapsTheImageAsATrilinearLookupSays)
{
    struct Case
    {
        float amount;
        UInt32 channels;
    };
    const Case cases[] = {{1.0f, 7}, {0.5f, 7}, {1.0f, 2}, {0.25f, 5}};
    const ObjectRef<LUT> lut = importTable("warm.cube", Warm, 33);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << ", channels " << c.channels);
        m_system.release();
        prepareColor(kWidth, kHeight, TestImage());
        const Pixels image = readColor();
        ColorLUT& effect = addColorLUT(lut);
        effect.m_blendAmount = c.amount;
        effect.m_blendChannels = c.channels;
        const Pixels result = runChain();
        ASSERT_EQ(result.size(), image.size());
        float largest = 0.0f;
        for (size_t i = 0; i < image.size(); ++i)
        {
            const glm::vec3 mapped = lookUp(image[i]);
            for (int k = 0; k < 3; ++k)
            {
                const float expected = (c.channels >> k & 1) ? glm::mix(image[i][k], mapped[k], c.amount) : image[i][k];
                largest = std::max(largest, std::abs(result[i][k] - expected));
            }
            ASSERT_EQ(result[i].a, image[i].a);
        }
        EXPECT_LT(largest, 1e-3f) << "within the rounding of the 16-bit image";
    }
}

// 1921 x 1081 takes 241 x 136 groups of 8 x 8: the last column and row are mapped too.
TEST_F(ColorLUTGL, AnOddSizedImageIsMappedToItsLastRowAndColumn)
{
    constexpr UInt32 kOddWidth = 1921, kOddHeight = 1081;
    const glm::vec4 color(0.25f, 0.5f, 0.75f, 1.0f);
    prepareColor(kOddWidth, kOddHeight, Pixels(kOddWidth * kOddHeight, color));
    addColorLUT(importTable("invert.cube", [](const glm::vec3& c) { return 1.0f - c; }, 2));
    const Pixels result = runChain();
    ASSERT_EQ(result.size(), size_t(kOddWidth) * kOddHeight);
    const glm::vec3 expected = lookUp(color);
    size_t unmapped = 0;
    for (const glm::vec4& pixel : result)
        unmapped += glm::any(glm::greaterThan(glm::abs(glm::vec3(pixel) - expected), glm::vec3(1.0f / 255.0f)));
    EXPECT_EQ(unmapped, 0u);
    EXPECT_NEAR(result.back().r, 0.75f, 1.0f / 255.0f);
}

// No table yet, a table whose object is gone, an object without a texture, and an object whose
// id lies beyond the table of textures: the image passes unchanged, with no report.
TEST_F(ColorLUTGL, WithoutAUsableTableTheImagePassesUnchanged)
{
    const ObjectRef<LUT> destroyed = importTable("gone.cube", Warm, 2);
    m_scene->destroyObject(destroyed);
    const ObjectRef<LUT> untextured = m_scene->createObject<LUT>();
    const ObjectRef<LUT> outOfTable = importTable("far.cube", Warm, 2);
    const UInt32 ownId = outOfTable->m_id;
    outOfTable->m_id = SceneConfig::MAX_LUT_COUNT_COMBINED;
    const ObjectRef<LUT> tables[] = {ObjectRef<LUT>(), destroyed, untextured, outOfTable};
    for (const ObjectRef<LUT>& lut : tables)
    {
        m_system.release();
        prepareColor(kWidth, kHeight, TestImage());
        const Pixels image = readColor();
        addColorLUT(lut);
        ZorvaTest::LogCapture log;
        EXPECT_EQ(runChain(), image);
        EXPECT_TRUE(log.messages().empty());
    }
    outOfTable->m_id = ownId;
}
} // namespace ColorLUTGLTest

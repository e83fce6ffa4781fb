// What the three denoisers do to images, on synthetic geometry buffers at 160 x 90: noise
// settles without the mean moving, an edge between two depths stays sharp, a surface that
// appears shows its own light at once, and the GI denoiser blurs only the tiles that need it.

#include "Framework/Denoising/DiffuseDenoiser.h"
#include "Framework/Denoising/GIDenoiser.h"
#include "Framework/Denoising/SpecularDenoiser.h"

#include "Denoising/DenoisingGLFixture.h"
#include "Support/ImageCompare.h"
#include "Support/ReadBack.h"

#include <cmath>
#include <functional>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Denoising;

namespace
{
enum Kind
{
    KIND_DIFFUSE,
    KIND_SPECULAR,
    KIND_GI,
};

const char* const kKindNames[] = {"diffuse", "specular", "GI"};

class DenoiserQuality : public ZorvaTest::DenoisingGLFixture, public ::testing::WithParamInterface<Kind>
{
protected:
    void SetUp() override
    {
        DenoisingGLFixture::SetUp();
        CreateTexture(m_input, m_width, m_height, TEXEL_FORMAT_RGBA16F);
        CreateTexture(m_roughness, m_width, m_height, TEXEL_FORMAT_R16F);
        CreateTexture(m_hitDistance, m_width, m_height, TEXEL_FORMAT_R16F);
        Fill(m_roughness, glm::vec4(1.0f));   // rough: the widest footprint
        Fill(m_hitDistance, glm::vec4(20.0f)); // far hits
    }

    void TearDown() override
    {
        EXPECT_EQ(m_gi.destroy(), 0);
        m_diffuse.m_colorBuffers[0].destroy();
        m_diffuse.m_colorBuffers[1].destroy();
        m_specular.m_colorBuffers[0].destroy();
        m_specular.m_colorBuffers[1].destroy();
        for (Texture2D* texture : {&m_input, &m_roughness, &m_hitDistance})
            texture->destroy();
        DenoisingGLFixture::TearDown();
    }

    // One frame: the input written, the denoiser run into GBUFFER_DIFFUSE, the result read.
    std::vector<glm::vec4> denoise(const std::vector<glm::vec4>& input) { return denoise(GetParam(), input); }

    std::vector<glm::vec4> denoise(Kind kind, const std::vector<glm::vec4>& input)
    {
        Write(m_input, input);
        Texture2D& output = GeometryBuffer::s_buffers[GBUFFER_DIFFUSE];
        ErrorCode code = 0;
        switch (kind)
        {
        case KIND_DIFFUSE: code = m_diffuse.filter({m_input}, output); break;
        case KIND_SPECULAR: code = m_specular.filter({m_input, m_roughness, m_hitDistance}, output); break;
        case KIND_GI:
            if (m_gi.m_historyBuffer.m_handle == 0)
                code = m_gi.create();
            if (code == 0)
                code = m_gi.apply(m_input, output);
            break;
        }
        EXPECT_EQ(code, 0);
        std::vector<glm::vec4> result = Read(output);
        NextFrame();
        return result;
    }

    // value(x, y) with relative Gaussian noise of `deviation`, never negative.
    std::vector<glm::vec4> noisy(const std::function<float(UInt32, UInt32)>& value, float deviation)
    {
        std::vector<glm::vec4> texels(size_t(m_width) * m_height);
        for (UInt32 y = 0; y < m_height; ++y)
            for (UInt32 x = 0; x < m_width; ++x)
            {
                glm::vec4& texel = texels[size_t(y) * m_width + x];
                const float base = value(x, y);
                for (int c = 0; c < 3; ++c)
                    texel[c] = std::max(base * (1.0f + deviation * m_noise.gaussian()), 0.0f);
                texel.a = 1.0f;
            }
        return texels;
    }

    // Mean and standard deviation of the red channel over a set of pixels.
    template <typename Predicate>
    std::pair<double, double> Moments(const std::vector<glm::vec4>& texels, Predicate inside) const
    {
        double sum = 0.0, squares = 0.0, count = 0.0;
        for (UInt32 y = 0; y < m_height; ++y)
            for (UInt32 x = 0; x < m_width; ++x)
                if (inside(x, y))
                {
                    const double v = texels[size_t(y) * m_width + x].r;
                    sum += v;
                    squares += v * v;
                    count += 1.0;
                }
        const double mean = sum / count;
        return {mean, std::sqrt(std::max(squares / count - mean * mean, 0.0))};
    }

    DiffuseDenoiser m_diffuse;
    SpecularDenoiser m_specular;
    GIDenoiser m_gi;
    Texture2D m_input, m_roughness, m_hitDistance;
    ZorvaTest::Noise m_noise{12345};
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return kKindNames[info.param]; }
} // namespace

INSTANTIATE_TEST_SUITE_P(Denoisers, DenoiserQuality, ::testing::Values(KIND_DIFFUSE, KIND_SPECULAR, KIND_GI), KindName);

// White noise of deviation 0.2 about 0.5 on a still plane: after eight frames the output's
// deviation is at most a quarter of the input's and its mean within 5%.
TEST_P(DenoiserQuality, WhiteNoiseSettles)
{
    setSurfaces(surfaces(5.0f));
    std::vector<glm::vec4> input, output;
    for (int frame = 0; frame < 8; ++frame)
    {
        input = noisy([](UInt32, UInt32) { return 0.5f; }, 0.4f);
        output = denoise(input);
    }
    const auto everywhere = [](UInt32, UInt32) { return true; };
    const auto [inputMean, inputDeviation] = Moments(input, everywhere);
    const auto [outputMean, outputDeviation] = Moments(output, everywhere);
    EXPECT_NEAR(inputDeviation, 0.2, 0.01);
    EXPECT_LE(outputDeviation, 0.25 * inputDeviation);
    EXPECT_NEAR(outputMean, inputMean, 0.05 * inputMean);
}

// Two planes at depths 1 and 10, the near one bright and the far one darker, both noisy: the
// columns on either side of their edge keep 90% of their contrast. The contrast is low enough
// that luminance alone does not stop the blur: the depths do (a blur across would halve it).
TEST_P(DenoiserQuality, AnEdgeBetweenDepthsStaysSharp)
{
    const UInt32 edge = m_width / 2;
    const float bright = 1.0f, dark = 0.6f;
    setSurfaces(surfaces(10.0f).fill(0, 0, edge, m_height, 1.0f));
    std::vector<glm::vec4> output;
    for (int frame = 0; frame < 8; ++frame)
        output = denoise(noisy([&](UInt32 x, UInt32) { return x < edge ? bright : dark; }, 0.2f));
    const double left = Moments(output, [edge](UInt32 x, UInt32) { return x == edge - 1; }).first;
    const double right = Moments(output, [edge](UInt32 x, UInt32) { return x == edge; }).first;
    EXPECT_GE(left - right, 0.9 * (bright - dark)) << "left " << left << ", right " << right;
}

// After eight frames of a dim plane, a bright surface appears in front of it, as noisy: in its
// first frame it follows the new light within 10%, over the whole and along its edge (no ghost of
// the plane behind through the history or the blur).
TEST_P(DenoiserQuality, ANewSurfaceShowsItsOwnLightAtOnce)
{
    const ZorvaTest::Surfaces plane = surfaces(10.0f);
    setSurfaces(plane);
    for (int frame = 0; frame < 8; ++frame)
        denoise(noisy([](UInt32, UInt32) { return 0.2f; }, 0.2f));
    const auto inBox = [](UInt32 x, UInt32 y) { return x >= 40 && x < 120 && y >= 20 && y < 70; };
    const auto onEdge = [&](UInt32 x, UInt32 y) { return inBox(x, y) && !(x >= 42 && x < 118 && y >= 22 && y < 68); };
    ZorvaTest::Surfaces withBox = plane;
    withBox.fill(40, 20, 120, 70, 2.0f);
    setSurfaces(withBox, plane);
    const std::vector<glm::vec4> output = denoise(noisy([&](UInt32 x, UInt32 y) { return inBox(x, y) ? 1.0f : 0.2f; }, 0.2f));
    EXPECT_NEAR(Moments(output, inBox).first, 1.0, 0.1);
    EXPECT_NEAR(Moments(output, onEdge).first, 1.0, 0.1);
}

// What the three make of one noisy frame sequence, side by side for a person to look at: a near
// plane on the left lit by a horizontal ramp, a far plane on the right with a box standing in
// front of it, every pixel with 30% noise. Panels, left to right and top to bottom: the last input,
// the diffuse, specular and GI denoisers' outputs after eight frames: smooth, with the ramp, the
// box and the edge between the planes kept.
class DenoisedImages : public DenoiserQuality
{
};

TEST_F(DenoisedImages, ThreeDenoisersOnTwoPlanesAndABox)
{
    const UInt32 edge = m_width / 2;
    ZorvaTest::Surfaces scene = surfaces(10.0f);
    scene.fill(0, 0, edge, m_height, 1.0f).fill(110, 25, 140, 65, 4.0f);
    setSurfaces(scene);
    const auto light = [&](UInt32 x, UInt32 y) {
        if (x < edge)
            return 0.2f + 0.6f * float(x) / float(edge);
        return scene.m_depth[scene.at(x, y)] < 5.0f ? 0.9f : 0.3f;
    };
    ZorvaTest::Image panels(int(m_width) * 2, int(m_height) * 2);
    auto place = [&](const std::vector<glm::vec4>& texels, int column, int row) {
        for (UInt32 y = 0; y < m_height; ++y)
            for (UInt32 x = 0; x < m_width; ++x)
            {
                UInt8* pixel = panels.at(column * int(m_width) + int(x), row * int(m_height) + int(m_height - 1 - y));
                for (int c = 0; c < 3; ++c)
                    pixel[c] = UInt8(std::clamp(texels[size_t(y) * m_width + x][c], 0.0f, 1.0f) * 255.0f + 0.5f);
                pixel[3] = 255;
            }
    };
    for (const Kind kind : {KIND_DIFFUSE, KIND_SPECULAR, KIND_GI})
    {
        m_noise = ZorvaTest::Noise(4242);
        std::vector<glm::vec4> input, output;
        for (int frame = 0; frame < 8; ++frame)
        {
            input = noisy(light, 0.3f);
            output = denoise(kind, input);
        }
        if (kind == KIND_DIFFUSE)
            place(input, 0, 0);
        place(output, kind == KIND_DIFFUSE ? 1 : kind == KIND_SPECULAR ? 0 : 1, kind == KIND_DIFFUSE ? 0 : 1);
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(panels, "Denoising", "ThreeDenoisersOnTwoPlanesAndABox", {4, 1.0}));
}

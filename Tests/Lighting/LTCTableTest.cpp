// The area-light tables: the fitter against a quadrature of the GGX lobe written again from its
// definition, and the committed files against the fitter.

#include "Framework/Scene/Import/DDSLoader.h"
#include "LTCFit.h"

#include <glm/geometric.hpp>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ZorvaTools::Ltc;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LTCTableTest
{
using ZorvaTools::Ltc::Transform; // other files of the batch have a Transform of their own
namespace
{
constexpr double kPi = 3.14159265358979323846;

// f cos and f cos (1 - v.h)^5 of the lobe the tables approximate, without the fitter's code.
glm::dvec2 ReferenceLobe(double alpha, const glm::dvec3& v, const glm::dvec3& l)
{
    if (l.z <= 0.0)
        return glm::dvec2(0.0);
    const glm::dvec3 h = glm::normalize(v + l);
    const double a2 = alpha * alpha;
    const double d = h.z * h.z * (a2 - 1.0) + 1.0;
    const auto lambda = [&](double c) { return 0.5 * (std::sqrt(1.0 + a2 * (1.0 - c * c) / (c * c)) - 1.0); };
    const double value = a2 / (kPi * d * d) / (1.0 + lambda(v.z) + lambda(l.z)) / (4.0 * v.z);
    return {value, value * std::pow(1.0 - glm::dot(v, h), 5.0)};
}

// Midpoint rule over (theta, phi) of the upper hemisphere: fine enough in theta for the
// sharpest lobe tested (alpha 0.0625).
struct Moments
{
    glm::dvec2 integral{0.0};
    glm::dvec3 first{0.0}; // of the first component
};
template <typename Function>
Moments IntegrateHemisphere(const Function& function)
{
    constexpr int n = 512;
    Moments moments;
    for (int i = 0; i < n; ++i)
    {
        const double theta = (i + 0.5) / n * 0.5 * kPi;
        for (int j = 0; j < n; ++j)
        {
            const double phi = (j + 0.5) / n * 2.0 * kPi;
            const glm::dvec3 l(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            const glm::dvec2 value = function(l) * std::sin(theta);
            moments.integral += value;
            moments.first += value.x * l;
        }
    }
    const double cell = (0.5 * kPi / n) * (2.0 * kPi / n);
    moments.integral *= cell;
    moments.first *= cell;
    return moments;
}

double AngleDegrees(const glm::dvec3& a, const glm::dvec3& b)
{
    return std::acos(std::min(1.0, glm::dot(glm::normalize(a), glm::normalize(b)))) * 180.0 / kPi;
}
} // namespace

// The cosine fitted to a cell carries the lobe's energy (what the table's norm scales it by)
// and points where the lobe does: over the upper hemisphere its integral is within 1.5% of the
// lobe's (some of it leaks below the horizon), its mean direction within 2 degrees and its mean
// length within 0.03. The norm and the Fresnel integral are within 0.1% of the quadrature's.
TEST(LTCFit, TheFittedCosineMatchesTheLobesIntegralAndMeanDirection)
{
    const struct
    {
        double roughness, thetaDegrees;
    } cases[] = {{0.25, 0.0}, {0.5, 30.0}, {0.5, 60.0}, {0.75, 45.0}, {1.0, 75.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "roughness " << c.roughness << ", view at " << c.thetaDegrees << " degrees");
        const Cell cell{c.roughness * c.roughness, std::cos(c.thetaDegrees * kPi / 180.0)};
        const Lobe lobe{cell.alpha, ViewDirection(cell.cosTheta)};
        const LobeIntegrals integrals = IntegrateLobe(lobe, kIntegrationGrid);
        const FitResult fit = FitCell(cell, integrals, nullptr);
        const Cosine cosine(fit.transform);

        const Moments reference = IntegrateHemisphere([&](const glm::dvec3& l) { return ReferenceLobe(cell.alpha, lobe.view, l); });
        const Moments fitted = IntegrateHemisphere([&](const glm::dvec3& l) { return glm::dvec2(integrals.norm * cosine.evaluate(l), 0.0); });

        EXPECT_NEAR(integrals.norm, reference.integral.x, 1e-3 * reference.integral.x);
        EXPECT_NEAR(integrals.fresnel, reference.integral.y, 1e-3 * reference.integral.y + 1e-6);
        EXPECT_NEAR(fitted.integral.x, reference.integral.x, 0.015 * reference.integral.x);
        const glm::dvec3 referenceMean = reference.first / reference.integral.x;
        const glm::dvec3 fittedMean = fitted.first / fitted.integral.x;
        EXPECT_LT(AngleDegrees(fittedMean, referenceMean), 2.0);
        EXPECT_NEAR(glm::length(fittedMean), glm::length(referenceMean), 0.03);
    }
}

// The optimiser reaches the fit from afar: from a start turned and scaled away from it, the
// chained start of the tables, it comes back to the same error.
TEST(LTCFit, AFarStartConvergesToTheSameFit)
{
    const Cell cell = CellAt(40, 40);
    const LobeIntegrals integrals = IntegrateLobe({cell.alpha, ViewDirection(cell.cosTheta)}, kIntegrationGrid);
    const FitResult fromMean = FitCell(cell, integrals, nullptr);
    const Transform far{0.6, 2.0, 0.1, -0.5};
    const FitResult fromFar = FitCell(cell, integrals, &far);
    EXPECT_NEAR(fromFar.error, fromMean.error, 1e-3 * fromMean.error);
    EXPECT_NEAR(fromFar.transform.m00 / fromFar.transform.m11, fromMean.transform.m00 / fromMean.transform.m11, 1e-2);
}

TEST(LTCFit, FloatToHalfRoundsToNearestEven)
{
    const struct
    {
        float value;
        std::uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {1.0f + 1.0f / 2048.0f, 0x3C00},        // halfway: down to the even neighbour
        {1.0f + 3.0f / 2048.0f, 0x3C02},        // halfway: up to the even neighbour
        {1.0f + 1.5f / 2048.0f, 0x3C01},        // above halfway
        {65504.0f, 0x7BFF},                     // the largest half
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},                     // halfway to 65536: infinity
        {1e10f, 0x7C00},
        {std::ldexp(1.0f, -14), 0x0400},        // the smallest normal
        {std::ldexp(1.0f, -24), 0x0001},        // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},        // halfway to it: even, zero
        {std::ldexp(3.0f, -25), 0x0002},
        {std::ldexp(1023.5f, -24), 0x0400},     // rounds up into the normals
        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(FloatToHalf(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(FloatToHalf(NAN) & 0x03FF, 0);
}

namespace
{
struct LoadedTable
{
    ~LoadedTable() { std::free(loader.m_pixelData); }

    // Texel (x, y) decoded; row y = 0 comes first in the file.
    glm::vec4 texel(int x, int y) const
    {
        const auto* halves = static_cast<const std::uint16_t*>(loader.m_pixelData) + (y * kTableSize + x) * 4;
        return {glm::unpackHalf1x16(halves[0]), glm::unpackHalf1x16(halves[1]), glm::unpackHalf1x16(halves[2]),
                glm::unpackHalf1x16(halves[3])};
    }

    Framework::Internal::DDSLoader loader;
};

// Equal up to one step of a half float (libm may differ in the last bit between machines).
void ExpectHalfEqual(const glm::vec4& stored, const float* computed)
{
    for (int i = 0; i < 4; ++i)
    {
        const float step = std::max(std::abs(computed[i]) * (1.0f / 1024.0f), std::ldexp(1.0f, -24));
        EXPECT_NEAR(stored[i], computed[i], step) << "channel " << i;
    }
}
} // namespace

TEST(LTCTables, TheCommittedFilesLoadThroughTheDDSReader)
{
    for (const char* name : {"Media/Textures/LTCAmp64x64.dds", "Media/Textures/LTCMat64x64.dds"})
    {
        SCOPED_TRACE(name);
        LoadedTable table;
        ASSERT_EQ(table.loader.loadDDSFile(name), 0);
        const auto info = table.loader.getInfo();
        EXPECT_EQ(info.m_width, 64u);
        EXPECT_EQ(info.m_height, 64u);
        EXPECT_EQ(info.m_depth, 1u);
        EXPECT_EQ(info.m_faceCount, 1u);
        EXPECT_EQ(info.m_mipCount, 1u);
        EXPECT_EQ(info.m_texelFormat, Framework::Rendering::TEXEL_FORMAT_RGBA16F);
        EXPECT_EQ(table.loader.getPixelDataSize(), 64u * 64u * 8u);
    }
}

// The amplitude of any cell needs no fit; the matrix of a cell needs the chain from the
// roughest cell of its row, so the rows are checked from their start.
TEST(LTCTables, TexelsAreWhatTheFitterComputes)
{
    LoadedTable amp, mat;
    ASSERT_EQ(amp.loader.loadDDSFile("Media/Textures/LTCAmp64x64.dds"), 0);
    ASSERT_EQ(mat.loader.loadDDSFile("Media/Textures/LTCMat64x64.dds"), 0);

    const int ampCells[][2] = {{0, 0}, {63, 0}, {10, 60}, {32, 32}, {63, 63}, {0, 63}};
    for (const auto& [x, y] : ampCells)
    {
        SCOPED_TRACE(testing::Message() << "amplitude texel " << x << ", " << y);
        const Cell cell = CellAt(x, y);
        const LobeIntegrals integrals = IntegrateLobe({cell.alpha, ViewDirection(cell.cosTheta)}, kIntegrationGrid);
        ExpectHalfEqual(amp.texel(x, y), MakeTexel(Transform{0, 1, 1, 0}, integrals).amp);
    }

    const struct
    {
        int row, lowestRoughness;
    } rows[] = {{0, 63}, {63, 63}, {36, 56}};
    for (const auto& r : rows)
    {
        Texel texels[kTableSize];
        FitRow(r.row, r.lowestRoughness, texels);
        for (int x = r.lowestRoughness; x < kTableSize; ++x)
        {
            SCOPED_TRACE(testing::Message() << "matrix texel " << x << ", " << r.row);
            ExpectHalfEqual(mat.texel(x, r.row), texels[x].mat);
            ExpectHalfEqual(amp.texel(x, r.row), texels[x].amp);
        }
    }
}
} // namespace LTCTableTest

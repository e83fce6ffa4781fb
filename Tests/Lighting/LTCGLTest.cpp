// Media/Shaders/Library/LTC.glsl on the GPU with the committed tables, against quadratures over
// the light's surface: the clamped cosine's integral (exact in the shader, so a tight bound) and
// the GGX lobe's (approximated by the fitted cosines, so a looser one).

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/Import/DDSLoader.h"
#include "LTCFit.h"

#include "Support/LogCapture.h"
#include "Rendering/ProgramTestSupport.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LTCGLTest
{
namespace
{
struct LtcProgram : ProgramDeclaration<LtcProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestLTC";
    ShaderParameterIndex Cases{this, "Cases", SHADER_PARAMETER_ACCESS_READ};
    ShaderParameterIndex Results{this, "Results", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex MatTable{this, "MatTable"};
    ShaderParameterIndex AmpTable{this, "AmpTable"};
};
LtcProgram s_ltcProgram;
FW_DECLARE_KERNEL(EvaluateQuads, 64, 1, 1)

constexpr UInt32 kVec4PerCase = 8;
constexpr const char* kSource = R"(
#include "Library/LTC.glsl"

layout(std430, binding = 0) buffer Cases { vec4 caseData[]; };
layout(std430, binding = 1) buffer Results { vec4 results[]; };
uniform sampler2D MatTable;
uniform sampler2D AmpTable;

// Per case: (N, roughness), (V, two-sided), (P, 0), four corners; out: the form factor and the
// specular integral for f0 = 1, 0.04 and 0.5.
_kernel void EvaluateQuads()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(results.length()) || (i + 1u) * 8u > uint(caseData.length()))
        return;
    vec3 N = caseData[i * 8u].xyz;
    float roughness = caseData[i * 8u].w;
    vec3 V = caseData[i * 8u + 1u].xyz;
    bool twoSided = caseData[i * 8u + 1u].w > 0.5;
    vec3 P = caseData[i * 8u + 2u].xyz;
    vec3 corners[4];
    for (uint k = 0u; k < 4u; ++k)
        corners[k] = caseData[i * 8u + 3u + k].xyz;

    vec2 uv = LtcTableCoords(roughness, dot(N, V));
    float specular = LtcIntegrateQuad(N, V, P, LtcInverseMatrix(MatTable, uv), corners, twoSided);
    float diffuse = LtcIntegrateQuad(N, V, P, mat3(1.0), corners, twoSided);
    results[i] = vec4(diffuse, specular * LtcSpecularScale(AmpTable, uv, vec3(1.0, 0.04, 0.5)));
}
)";

constexpr double kPi = 3.14159265358979323846;

struct QuadCase
{
    const char* name;
    double roughness;
    glm::dvec3 view; // in the surface's frame, normal +z
    glm::dvec3 corner0, edge1, edge2; // a parallelogram; lit on the side of edge1 x edge2
    bool twoSided;
    // Relative bounds on the specular integrals: of the lobe (f0 = 1 and 0.5) and of the mostly
    // Fresnel-weighted one (f0 = 0.04).
    double lobeTolerance, fresnelTolerance;
};

// Form factor and specular integrals over the light by the midpoint rule on its surface.
glm::dvec4 Reference(const QuadCase& c)
{
    constexpr int n = 400;
    const double alpha = std::max(c.roughness * c.roughness, ZorvaTools::Ltc::kMinAlpha);
    const ZorvaTools::Ltc::Lobe lobe{alpha, glm::normalize(c.view)};
    const glm::dvec3 normal = glm::cross(c.edge1, c.edge2);
    const double area = glm::length(normal);
    // The surface point is at the origin.
    if (!c.twoSided && glm::dot(normal, -c.corner0) <= 0.0)
        return glm::dvec4(0.0);
    glm::dvec4 sum(0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const glm::dvec3 x = c.corner0 + (i + 0.5) / n * c.edge1 + (j + 0.5) / n * c.edge2;
            const double distance2 = glm::dot(x, x);
            const glm::dvec3 l = x / std::sqrt(distance2);
            if (l.z <= 0.0)
                continue;
            const double solidAngle = std::abs(glm::dot(normal / area, l)) * area / (double(n) * n) / distance2;
            double pdf, schlick;
            const double lobeValue = lobe.evaluate(l, &pdf, &schlick);
            sum += solidAngle * glm::dvec4(l.z / kPi, lobeValue, lobeValue * (0.04 + 0.96 * schlick),
                                           lobeValue * (0.5 + 0.5 * schlick));
        }
    return sum;
}

class LTCShading : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ZorvaTest::LoadStageSource(s_ltcProgram.m_computeSource, kSource); }

    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        s_ltcProgram.reflect();
        ASSERT_EQ(m_sampler.create(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR), 0);
        loadTable("Media/Textures/LTCMat64x64.dds", m_mat);
        loadTable("Media/Textures/LTCAmp64x64.dds", m_amp);
    }

    void TearDown() override
    {
        RenderInterface::s_program = nullptr;
        RenderInterface::s_computePipelineState = nullptr;
    }

    static void loadTable(const char* name, Texture2D& texture)
    {
        Framework::Internal::DDSLoader loader;
        ASSERT_EQ(loader.loadDDSFile(name), 0);
        const ErrorCode code = texture.create(loader.m_width, loader.m_height, loader.m_texelFormat, 1,
                                              loader.m_pixelData, loader.getPixelDataSize());
        std::free(loader.m_pixelData);
        ASSERT_EQ(code, 0);
    }

    // Runs the cases in a world frame turned and moved away from the surface's own frame.
    std::vector<glm::vec4> evaluate(const std::vector<QuadCase>& cases)
    {
        const glm::dmat3 rotation(glm::rotate(glm::dmat4(1.0), 0.7, glm::normalize(glm::dvec3(1, 2, 3))));
        const glm::dvec3 origin(5.0, -2.0, 1.0);
        std::vector<glm::vec4> data;
        for (const QuadCase& c : cases)
        {
            const glm::dvec3 corners[4] = {c.corner0, c.corner0 + c.edge1, c.corner0 + c.edge1 + c.edge2,
                                           c.corner0 + c.edge2};
            data.emplace_back(glm::vec3(rotation * glm::dvec3(0, 0, 1)), float(c.roughness));
            data.emplace_back(glm::vec3(rotation * glm::normalize(c.view)), c.twoSided ? 1.0f : 0.0f);
            data.emplace_back(glm::vec3(origin), 0.0f);
            for (const glm::dvec3& corner : corners)
                data.emplace_back(glm::vec3(rotation * corner + origin), 0.0f);
            data.emplace_back(0.0f);
        }
        StorageBuffer<glm::vec4> input, output;
        EXPECT_EQ(input.create(UInt32(data.size()), CPU_ACCESS_MODE_NONE, data.data()), 0);
        EXPECT_EQ(output.create(UInt32(cases.size()), CPU_ACCESS_MODE_READ), 0);
        s_ltcProgram.setResource(s_ltcProgram.Cases, ShaderResourceAccess{&input, nullptr, 0, 0, 0});
        s_ltcProgram.setResource(s_ltcProgram.Results, ShaderResourceAccess{&output, nullptr, 0, 0, 0});
        s_ltcProgram.setResource(s_ltcProgram.MatTable, ShaderResourceAccess{&m_mat, &m_sampler, 0, 0, 0});
        s_ltcProgram.setResource(s_ltcProgram.AmpTable, ShaderResourceAccess{&m_amp, &m_sampler, 0, 0, 0});
        EXPECT_EQ(ZorvaTest::DispatchAndWait(s_ltcProgram, GetKernelEvaluateQuads()), 0);
        const auto* results = static_cast<const glm::vec4*>(output.m_mappedData);
        return std::vector<glm::vec4>(results, results + cases.size());
    }

    SamplerState m_sampler;
    Texture2D m_mat;
    Texture2D m_amp;
};
} // namespace

// Form factors within 1e-4: the shader's are exact and so is the quadrature, to about 1e-6.
// Specular integrals within 2% where the light faces the lobe: the fitted cosines stray about
// 0.5% from the lobe there. A light cut by the horizon is where the method is weakest: the
// Fresnel weight is the lobe's average over the hemisphere, not over the light, which leaves
// the f0 = 0.04 integral 20% short of the quadrature's; it is held to 25%.
TEST_F(LTCShading, QuadLightsMatchAQuadratureOfTheLobe)
{
    const glm::dvec3 up(0.0, 0.0, 1.0);
    const auto viewAt = [](double thetaDegrees, double phiDegrees) {
        const double theta = thetaDegrees * kPi / 180.0, phi = phiDegrees * kPi / 180.0;
        return glm::dvec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    };
    // A light of width 1.5 around the mirror direction of a view 60 degrees off the normal.
    const glm::dvec3 view60 = viewAt(60.0, 30.0);
    const glm::dvec3 mirror = glm::reflect(-view60, up);
    const glm::dvec3 across = glm::normalize(glm::cross(mirror, up));
    const glm::dvec3 along = glm::cross(across, mirror);
    const std::vector<QuadCase> cases = {
        {"overhead, facing down", 0.5, up, {-1, -1, 3}, {0, 2, 0}, {2, 0, 0}, false, 0.02, 0.02},
        {"overhead, facing away", 0.5, up, {-1, -1, 3}, {2, 0, 0}, {0, 2, 0}, false, 0.0, 0.0},
        {"overhead, facing away, two-sided", 0.5, up, {-1, -1, 3}, {2, 0, 0}, {0, 2, 0}, true, 0.02, 0.02},
        {"in the mirror direction", 0.3, view60, 4.0 * mirror - 0.75 * (across + along), 1.5 * across, 1.5 * along,
         false, 0.02, 0.02},
        {"cut by the horizon", 0.7, viewAt(40.0, 0.0), {-2, -1, -1}, {0, 2, 0}, {0, 0, 2.5}, false, 0.03, 0.25},
        {"sharp lobe, light to the side", 0.15, viewAt(20.0, 90.0), {-1, -2.5, 2}, {0, 1, 0}, {1.5, 0, 0}, false, 0.02,
         0.02},
        {"below the horizon", 0.5, up, {-1, -1, -3}, {2, 0, 0}, {0, 2, 0}, true, 0.0, 0.0},
    };
    ZorvaTest::LogCapture log;
    const std::vector<glm::vec4> results = evaluate(cases);
    EXPECT_EQ(log.failureCount(), 0u);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const QuadCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const glm::dvec4 reference = Reference(c);
        EXPECT_NEAR(results[i].x, reference.x, 1e-4);
        EXPECT_NEAR(results[i].y, reference.y, c.lobeTolerance * reference.y + 1e-6) << "f0 = 1";
        EXPECT_NEAR(results[i].z, reference.z, c.fresnelTolerance * reference.z + 1e-6) << "f0 = 0.04";
        EXPECT_NEAR(results[i].w, reference.w, c.lobeTolerance * reference.w + 1e-6) << "f0 = 0.5";
    }
}
} // namespace LTCGLTest

// Media/Shaders/Library/Light.glsl against the C++ record: packed lights read back field by
// field through a storage block and through a buffer's texel view.

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShadowSlots.h"

#include "Rendering/ProgramTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::Internal::GpuLight;

namespace
{
// Lights and LightTexels are two views of the same records, and Results is the one parameter
// declared for writing. The strings have to match the block and sampler names in kSource.
struct LightRecordProgram : ProgramDeclaration<LightRecordProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestLightRecord";
    ShaderParameterIndex Lights{this, "Lights"};
    ShaderParameterIndex LightTexels{this, "LightTexels"};
    ShaderParameterIndex Results{this, "Results", SHADER_PARAMETER_ACCESS_WRITE};
};
LightRecordProgram s_program;
FW_DECLARE_KERNEL(CopyLights, 64, 1, 1)

// Per light, two records out: the storage block's and the texel view's, each rebuilt field by
// field so that a misplaced member shows up in the bytes.
constexpr const char* kSource = R"(
#include "Library/Light.glsl"

layout(std430) readonly buffer Lights { GpuLight lights[]; };
uniform samplerBuffer LightTexels;
layout(std430) writeonly buffer Results { GpuLight results[]; };

GpuLight Rebuild(GpuLight l)
{
    GpuLight r;
    r.position = l.position;
    r.radius = l.radius;
    r.color = l.color;
    r.type = l.type;
    r.direction = l.direction;
    r.typeData = l.type == LIGHT_TYPE_SPOT ? floatBitsToUint(GetSpotCosInner(l)) : l.typeData;
    r.innerRadius = l.innerRadius;
    r.radiusRatio = l.radiusRatio;
    r.shadowIndex = l.shadowIndex;
    r.spotCosOuter = l.spotCosOuter;
    return r;
}

_kernel void CopyLights()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(lights.length()) || 2u * i + 1u >= uint(results.length()))
        return;
    results[2u * i] = Rebuild(lights[i]);
    results[2u * i + 1u] = Rebuild(LoadLight(LightTexels, i));
}
)";
} // namespace

TEST(LightRecordGLSL, ReadsEveryFieldWhereTheCRecordWritesIt)
{
    ZorvaTest::GetTestApplication();
    ZorvaTest::LoadStageSource(s_program.m_computeSource, kSource);
    s_program.reflect();

    std::vector<GpuLight> records;
    // The spot light gives its angles, radii and colour channels different values, so two swapped
    // members cannot produce the same bytes.
    Light spot;
    spot.m_type = Light::LIGHT_TYPE_SPOT;
    spot.m_spotInnerAngle = 0.4f;
    spot.m_spotOuterAngle = 1.1f;
    spot.m_innerRadius = 2.0f;
    spot.m_outerRadius = 9.0f;
    spot.m_color = glm::vec3(0.5f, 1.5f, 2.5f);
    // The turn about x takes -z to (0, sin 0.8, -cos 0.8), so the packed direction has two unequal
    // components instead of lying on an axis.
    spot.m_matrix = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, -2, 3)), 0.8f, glm::vec3(1, 0, 0));
    records.push_back(Lighting::Internal::PackLight(spot));
    Light directional;
    directional.m_id = 17;
    // PackLight looks up the index tables by light id, so the entries for id 17 must exist before
    // the call. The record keeps its own copy of the indices, and the tables can be emptied right
    // after.
    directional.m_type = Light::LIGHT_TYPE_DIRECTIONAL;
    *g_frameDirectionalLights.emplace(17) = 6;
    *g_frameShadowLights.emplace(17) = 12;
    records.push_back(Lighting::Internal::PackLight(directional));
    g_frameDirectionalLights.clear();
    g_frameShadowLights.clear();
    Light area;
    area.m_id = 18;
    area.m_type = Light::LIGHT_TYPE_AREA;
    *g_frameAreaLights.emplace(18) = 2;
    records.push_back(Lighting::Internal::PackLight(area));
    g_frameAreaLights.clear();
    records.push_back(Lighting::Internal::PackLight(Light())); // a point light
    // Checks on the CPU that the table indices really reached the records. Without it, the byte
    // comparison below could pass on records that never carried an index.
    ASSERT_EQ(records[1].m_typeData, 6u);
    ASSERT_EQ(records[2].m_type, UInt32(GpuLight::TYPE_AREA));

    StorageBuffer<GpuLight> lights, results;
    ASSERT_EQ(lights.create(UInt32(records.size()), CPU_ACCESS_MODE_NONE, records.data()), 0);
    // Two results per light: four lights need eight records. The kernel runs in groups of 64, so
    // the invocations past the last light leave through its bounds check.
    ASSERT_EQ(results.create(UInt32(2 * records.size()), CPU_ACCESS_MODE_READ), 0);
    // Fills the output with a pattern first, so a record that the kernel never writes fails the
    // comparison instead of matching leftover memory.
    std::memset(results.m_mappedData, 0xCD, results.m_size);
    // The same buffer is bound twice, once as a storage block and once as the texel view, so both
    // readers start from identical bytes.
    s_program.setResource(s_program.Lights, ShaderResourceAccess{&lights, nullptr, 0, 0, 0});
    s_program.setResource(s_program.LightTexels, ShaderResourceAccess{&lights, nullptr, 0, 0, 0});
    s_program.setResource(s_program.Results, ShaderResourceAccess{&results, nullptr, 0, 0, 0});
    ASSERT_EQ(ZorvaTest::DispatchAndWait(s_program, GetKernelCopyLights()), 0);

    // Light i owns results 2i (storage block) and 2i + 1 (texel view). The comparison is by bytes
    // because the texel view delivers floats: a shadow index of -1 has the bits of a NaN, which a
    // float comparison would reject even when it is intact.
    const auto* read = static_cast<const GpuLight*>(results.m_mappedData);
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(std::memcmp(&read[2 * i], &records[i], sizeof(GpuLight)), 0) << "storage block, light " << i;
        EXPECT_EQ(std::memcmp(&read[2 * i + 1], &records[i], sizeof(GpuLight)), 0) << "texel view, light " << i;
    }
    // Drops the current program and pipeline pointers, so the state of this dispatch does not
    // carry over into the next test of the process.
    RenderInterface::s_program = nullptr;
    RenderInterface::s_computePipelineState = nullptr;
}

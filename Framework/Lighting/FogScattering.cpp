/*
 * Draws fog over the colour image with one full-screen quad that reads the depth buffer.
 * postProcess gets a cached pipeline state, sets it and the file's single static program as
 * current, then binds the values that getParameters packs from the members and the current
 * camera's near plane. Program and parameters must be in place before the draw call, which takes
 * no arguments and works from that shared static state.
 */
#include "Framework/Lighting/FogScattering.h"

#include "Framework/MatrixComponents.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/ViewConstants.h"

#include <algorithm>

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;

struct FogScatteringProgram : ProgramDeclaration<FogScatteringProgram>
{
    static constexpr const char* kProgramName = "FogScattering";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex FogColor{this, "FogColor"};
    ShaderParameterIndex FogParams{this, "FogParams"};
    ShaderParameterIndex SunColor{this, "SunColor"};
    ShaderParameterIndex SunParams{this, "SunParams"};
};
FogScatteringProgram s_program;
FW_DECLARE_KERNEL(DrawFog, 1, 1, 1)
} // namespace

FogScattering::FogScattering(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<FogScattering>(), system) {}

glm::vec3 FogScattering::GetSunDirection(float azimuth, float elevation)
{
    // Column 2 is where the matrix sends +z, and the unit scale keeps its length at 1. Both angles
    // at 0 give +z; azimuth 1 turns it by 180 degrees to -z.
    glm::mat4 matrix;
    RecomposeMatrixFromComponents(glm::vec3(0.0f), glm::vec3(-90.0f * elevation, -180.0f * azimuth, -0.0f),
                                  glm::vec3(1.0f), matrix);
    return glm::vec3(matrix[2]);
}

FogScattering::Parameters FogScattering::getParameters(float nearPlane) const
{
    Parameters parameters;
    parameters.m_fogColor = glm::vec4(m_fogColor, m_skipSkyPixels ? 1.0f : 0.0f);
    // With the near plane at 0.1, a distance start of 0 becomes 0.1, while the default of 10 stays
    // 10.
    parameters.m_fogParams =
        glm::vec4(0.1f * m_fogDensity, std::max(m_fogDistanceStart, nearPlane), m_fogHeightStart, m_fogHeightEnd);
    parameters.m_sunColor = m_sunColor;
    parameters.m_sunParams = glm::vec4(GetSunDirection(m_sunAzimuth, m_sunElevation), std::clamp(m_blendAmount, 0.0f, 1.0f));
    return parameters;
}

ErrorCode FogScattering::postProcess(Scene&)
{
    GraphicsPipelineStateDesc desc(GetKernelDrawFog());
    desc.m_colorTargets[0] = RenderTarget(&GeometryBuffer::Get(GBUFFER_COLOR), 0);
    desc.m_blendMode = BLENDING_MODE_COMBINED;
    GraphicsPipelineState* pipelineState = GraphicsPipelineState::GetCached(desc);
    // Leaving here is still free of side effects on the render state, since the static pipeline
    // and program are assigned further down.
    if (pipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No pipeline state for the fog over the colour image");

    // Declared ahead of the static assignments so that its scope encloses them and the draw, and
    // ends on the error return as well.
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_graphicsPipelineState = pipelineState;
    RenderInterface::s_program = &s_program;

    // This local lives until after the draw, so the pointers passed to setValue stay valid
    // throughout.
    const Parameters parameters = getParameters(s_currentCamera.m_near);
    s_program.setResource(s_program.DepthBuffer, ShaderResourceAccess{&GeometryBuffer::Get(GBUFFER_DEPTH), nullptr, 0, 0, 0});
    s_program.setValue(s_program.FogColor, &parameters.m_fogColor, sizeof(parameters.m_fogColor));
    s_program.setValue(s_program.FogParams, &parameters.m_fogParams, sizeof(parameters.m_fogParams));
    s_program.setValue(s_program.SunColor, &parameters.m_sunColor, sizeof(parameters.m_sunColor));
    s_program.setValue(s_program.SunParams, &parameters.m_sunParams, sizeof(parameters.m_sunParams));
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting

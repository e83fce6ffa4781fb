#include "Framework/Rendering/SkyRenderer.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

#include <cmath>
#include <limits>

namespace Framework::Rendering
{
float ProbeRenderer::s_skylightIntensity = 1.0f;

namespace
{
using namespace GeometryBufferKernels;

struct FaceView
{
    glm::vec3 m_target;
    glm::vec3 m_up;
};

// Cube-face order and orientation as the lighting cubes store them (Library/CubeMap.glsl).
constexpr FaceView kFaceViews[6] = {
    {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
    {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
};

// The cache location of the sky's map, or none while its reference does not resolve.
UInt32 GetMapLocation(const Sky& sky)
{
    const Texture* map = sky.m_hdriMap.get();
    return map != nullptr ? map->m_cacheIndex : Texture::NO_CACHE_INDEX;
}

void SetFloat(Program& program, UInt32 index, float value) { program.setValue(index, &value, 4); }

// Draws into one level of one face of `target` with `kernel` from that face's camera: `draw`
// issues the draw with the pipeline state and camera in place. The state lives for this draw.
template <typename Draw>
ErrorCode DrawCubeFace(Kernel* kernel, TextureCube& target, UInt32 face, UInt32 level, Draw draw)
{
    const UInt32 size = std::max(target.m_faceSize >> level, 1u);
    GraphicsPipelineStateDesc desc(kernel);
    desc.m_colorTargets[0] = RenderTarget(&target, face, level);
    desc.m_viewport = Viewport{0, 0, size, size};
    GraphicsPipelineState* state = desc.create();
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of kernel `%s'", kernel->m_name);
    RenderInterface::s_graphicsPipelineState = state;
    s_currentCamera = ProbeRenderer::GetFaceCamera(face);
    const ErrorCode code = draw();
    GraphicsPipelineState::Release(state);
    return code;
}
} // namespace

glm::vec3 SkyRenderer::GetSunPosition(const Sky& sky)
{
    const float phi = (sky.m_sunAzimuth - 0.5f) * 6.2831855f;
    const float theta = (sky.m_sunElevation - 0.5f) * 3.1415927f;
    return glm::vec3(std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta) * std::sin(phi));
}

ErrorCode SkyRenderer::Draw(const Sky& sky)
{
    if (s_currentCamera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC)
        return 0;
    Program* program;
    if (const Texture* map = sky.m_hdriMap.get())
    {
        // Also while the map is not cached yet (-1): the sky is black until it is.
        g_hdriProgram.setValue(g_hdriProgram.HDRIBuffer, &map->m_cacheIndex, 4);
        program = &g_hdriProgram;
    }
    else
    {
        SetFloat(g_skyProgram, g_skyProgram.Rayleigh, sky.m_rayleigh);
        SetFloat(g_skyProgram, g_skyProgram.MieCoefficient, sky.m_mieCoefficient);
        SetFloat(g_skyProgram, g_skyProgram.MieDirectional, sky.m_mieDirectional);
        SetFloat(g_skyProgram, g_skyProgram.SkyTurbidity, sky.m_turbidity);
        const glm::vec3 sunPosition = GetSunPosition(sky);
        g_skyProgram.setValue(g_skyProgram.SunPosition, &sunPosition, sizeof(sunPosition));
        program = &g_skyProgram;
    }
    const Internal::ScopedRenderState renderState;
    RenderInterface::s_program = program;
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad(); code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
    return 0;
}

ProbeRenderer::ProbeRenderer() { m_cachedSky.m_rayleigh = std::numeric_limits<float>::quiet_NaN(); }

ProbeRenderer& ProbeRenderer::GetInstance()
{
    static ProbeRenderer s_instance;
    return s_instance;
}

Camera ProbeRenderer::GetFaceCamera(UInt32 face)
{
    Camera camera;
    camera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    camera.m_flags = 0;
    camera.m_eye = glm::vec3(0.0f);
    camera.m_target = kFaceViews[face % 6].m_target;
    camera.m_up = kFaceViews[face % 6].m_up;
    camera.m_aspectRatio = 1.0f;
    camera.m_fieldOfView = kFaceFieldOfView;
    camera.m_near = 0.1f;
    camera.m_far = 10000.0f;
    return camera;
}

ErrorCode ProbeRenderer::prepare(Scene& scene)
{
    const SlotMap<Sky>& skies = scene.getPool<Sky>();
    if (skies.m_count == 0)
    {
        GeometryBufferSwitches::USE_IBL.m_enabled = false;
        return 0;
    }
    GeometryBufferSwitches::USE_IBL.m_enabled = true;
    const Sky& sky = skies.m_objects[0];
    s_skylightIntensity = sky.m_intensity;

    const UInt32 location = GetMapLocation(sky);
    if (!Sky::differs(sky, m_cachedSky) && location == m_cachedLocation)
        return 0;
    // Remembered only once the cubes hold it: a render that failed half way is done again.
    FW_TRY(RenderProbes(sky));
    m_cachedSky = sky;
    m_cachedLocation = location;
    return 0;
}

ErrorCode ProbeRenderer::RenderProbes(const Sky& sky)
{
    const Internal::ScopedRenderState renderState;
    const ScopedContextSwitch flipTexcoords(GeometryBufferSwitches::FLIP_TEXCOORDS, true);
    GeometryBufferProgram& program = g_geometryBufferProgram;
    // The probe goes away with this call: no record may keep pointing at it.
    struct ProbeBinding
    {
        ~ProbeBinding() { g_geometryBufferProgram.resetParameter(g_geometryBufferProgram.LightProbeBuffer); }
    } probeBinding;

    TextureCube& environment = GeometryBuffer::s_environmentBuffer;
    TextureCube& irradiance = GeometryBuffer::s_irradianceBuffer;
    if (environment.m_handle == 0 || irradiance.m_handle == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The geometry buffer's lighting cubes were not created");

    // Rendered at the precision the filtered cubes are kept at (a renderable form of RGB16F).
    TextureCube lightProbeBuffer;
    const TexelFormat format = environment.m_handle != 0 ? environment.m_texelFormat : TEXEL_FORMAT_RGB16F;
    if (const ErrorCode code = lightProbeBuffer.create(kLightProbeSize, format,
                                                       TextureCube::GetMipCountForTextureSize(kLightProbeSize));
        code != 0)
        return FW_CALL_FAILED(code,
                              "lightProbeBuffer.create(512, TEXEL_FORMAT_RGB16F, TextureCube::GetMipCountForTextureSize(512))");

    for (UInt32 face = 0; face < 6; ++face)
    {
        const ErrorCode code = DrawCubeFace(GetKernelDrawSky(), lightProbeBuffer, face, 0, [&] { return SkyRenderer::Draw(sky); });
        if (code != 0)
            return FW_CALL_FAILED(code, "SkyRenderer::Draw(sky)");
    }
    // The filters read every level: each sample from the one whose texels match its solid angle.
    glGenerateTextureMipmap(lightProbeBuffer.m_handle);
    glFlush();

    RenderInterface::s_program = &program;
    program.setResource(program.LightProbeBuffer,
                        ShaderResourceAccess{&lightProbeBuffer, &SamplerState::s_linearSamplerState, 0, 0, 0});
    for (UInt32 face = 0; face < 6; ++face)
    {
        const ErrorCode code =
            DrawCubeFace(GetKernelDrawIrradiance(), irradiance, face, 0, [] { return RenderInterface::DrawFullscreenQuad(); });
        if (code != 0)
            return FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
    }
    glFlush();

    // Mip m is the lobe of roughness m / 4, from mirror-like at the top to 1 at the fifth level.
    const UInt32 levels = std::min(GeometryBuffer::kEnvironmentMipCount, environment.m_mipCount);
    for (UInt32 level = 0; level < levels; ++level)
    {
        SetFloat(program, program.LightProbeRoughness, float(level) * 0.25f);
        for (UInt32 face = 0; face < 6; ++face)
        {
            const ErrorCode code = DrawCubeFace(GetKernelDrawEnvironment(), environment, face, level,
                                                [] { return RenderInterface::DrawFullscreenQuad(); });
            if (code != 0)
                return FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
        }
        glFlush();
    }
    return 0;
}
} // namespace Framework::Rendering

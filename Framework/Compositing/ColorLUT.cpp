#include "Framework/Compositing/ColorLUT.h"

#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/ColorLUT.h"
#include "Framework/Scene/ColorLUTProgram.h"

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;
using Framework::Internal::g_colorLUTProgram;

FW_DECLARE_KERNEL(ApplyLUT, 8, 8, 1)

// The table's texture, or null when the reference does not resolve or its object has no usable
// table. The id comes from the object and is checked against the table before it indexes it.
const Texture3D* FindTable(const ObjectRef<LUT>& lut)
{
    const LUT* object = lut.get();
    if (object == nullptr || object->m_id >= SceneConfig::MAX_LUT_COUNT_COMBINED)
        return nullptr;
    const Texture3D& texture = Framework::Internal::g_lutTextures[object->m_id];
    return texture.m_handle != 0 ? &texture : nullptr;
}
} // namespace

ColorLUT::ColorLUT(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<ColorLUT>(), camera, system)
{
    m_separateOutput = 0;
}

ErrorCode ColorLUT::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float)
{
    const Texture3D* table = FindTable(m_lut);
    if (table == nullptr)
        return ERROR_CODE_NONE; // no table yet: the image passes unchanged

    Framework::Internal::ColorLUTProgram& program = g_colorLUTProgram;
    program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    program.setResource(program.ColorBuffer, ShaderResourceAccess{&outputBuffer, nullptr, 0, 0, 0});
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &program;
    program.setResource(program.ColorLUTBuffer, ShaderResourceAccess{table, nullptr, 0, 0, 0});

    Kernel* kernel = GetKernelApplyLUT();
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(inputBuffer.m_width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(inputBuffer.m_height);
    const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1);
    program.reflect(); // no later pass keeps the image bound for writing
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Compositing

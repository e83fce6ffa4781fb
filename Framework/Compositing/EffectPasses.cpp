#include "Framework/Compositing/EffectPasses.h"

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Procedurals/Internal/MergedGenerators.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/TextureCacheUpload.h"

namespace Framework::Compositing
{
ErrorCode CompositingComponentBase::updatePixelShader(Rendering::Program& program, UInt32 slot,
                                                       const Rendering::Kernel* kernel, const char* kind,
                                                       Rendering::Shader& shader, std::string& source,
                                                       Rendering::BufferRange& constants, UInt32& generatorCount)
{
    generatorCount = 0;
    Procedurals::Internal::MergedGenerators merged(m_generators);
    if (!merged.isValid())
        return ERROR_CODE_OUT_OF_MEMORY; // reported
    constants = {};
    if (const UInt32 count = merged.countConstants(); count != 0)
    {
        // A failed growth of the ring is reported there and leaves the range empty.
        constants = Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(count);
        if (constants.getMappedData() == nullptr)
            return ERROR_CODE_OUT_OF_MEMORY;
    }
    merged.merge(static_cast<glm::vec4*>(constants.getMappedData()));
    const ErrorCode code =
        merged.createPixelShader(shader, source, program, slot, kernel, false, m_snippetCheck,
                                 {kind, m_nodeName.c_str(), "is drawn without its generators", nullptr, program.m_name});
    if (code != ERROR_CODE_NONE)
        program.resetParameter(slot); // no later pass compiles with a snippet that was not made
    generatorCount = merged.getCount();
    return code;
}

namespace Internal
{
ErrorCode DrawFullscreen(Rendering::Program& program, Rendering::GraphicsPipelineStateDesc desc,
                         Rendering::Texture2D& target)
{
    using namespace Rendering;
    desc.m_colorTargets[0] = RenderTarget(&target, 0);
    desc.m_viewport = Viewport{0, 0, target.m_width, target.m_height};
    RenderInterface::s_graphicsPipelineState = GraphicsPipelineState::GetCached(desc);
    RenderInterface::s_program = &program;
    const ErrorCode code = RenderInterface::DrawFullscreenQuad();
    program.reflect();
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    return ERROR_CODE_NONE;
}

UInt32 GetTextureCacheIndex(const ObjectRef<Texture>& texture)
{
    const Texture* object = texture.get();
    if (object == nullptr)
        return Texture::NO_CACHE_INDEX;
    // A shader cannot tell an array without a texture from a real one (drivers bind a placeholder
    // there): an index that names no slice of a live array is none.
    const UInt32 array = object->m_cacheIndex >> 16, slice = object->m_cacheIndex & 0xFFFFu;
    if (array >= TEXTURE_CACHE_ARRAY_COUNT || s_textureCache[array].m_handle == 0 ||
        slice >= s_textureCache[array].m_sliceCount)
        return Texture::NO_CACHE_INDEX;
    return object->m_cacheIndex;
}
} // namespace Internal
} // namespace Framework::Compositing

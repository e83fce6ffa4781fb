/*
 * Imports a colour table from a stream into a LUT object and its 3D texture.
 * Scene::parseCubeStream parses the stream on the CPU, creates the object, makes the texture at
 * the index given by the object's id and lets UploadTable fill it with a compute dispatch. The
 * textures sit in a process-wide array parallel to the object ids, so an object and its texture
 * have to come and go together. A failure after the object exists destroys it again, and the
 * metadata is attached only once the upload has succeeded.
 */
#include "Framework/Scene/ColorLUT.h"

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Scene/ColorLUTProgram.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Import/CubeLoader.h"
#include "Framework/Scene/Scene.h"

#include <SDL2/SDL_rwops.h>

#include <cstring>

namespace Framework
{
namespace Internal
{
Rendering::Texture3D g_lutTextures[SceneConfig::MAX_LUT_COUNT_COMBINED];
ColorLUTProgram g_colorLUTProgram;

void AttachLutSampler(UInt32 lutId)
{
    if (lutId < SceneConfig::MAX_LUT_COUNT_COMBINED)
        g_lutTextures[lutId].m_samplerState = &Rendering::SamplerState::s_linearSamplerState;
}

void DestroyLutTexture(UInt32 lutId)
{
    if (lutId < SceneConfig::MAX_LUT_COUNT_COMBINED)
        g_lutTextures[lutId].destroy();
}
} // namespace Internal

namespace
{
using namespace Rendering;

using Framework::Internal::g_colorLUTProgram;

FW_DECLARE_KERNEL(UploadLUT, 64, 1, 1)

ErrorCode UploadTable(const Framework::Internal::CubeLoader& table, Texture3D& texture)
{
    // The dispatch replaces the current program and compute pipeline state, so they are saved here
    // and put back on both the failing and the normal exit.
    const RenderStateSnapshot snapshot;
    Kernel* kernel = GetKernelUploadLUT();
    RenderInterface::s_program = &g_colorLUTProgram;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;

    const UInt32 count = table.m_table.size();
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride16>(count);
    void* records = range.getMappedData();
    if (records == nullptr)
    {
        snapshot.restore();
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %u color LUT records", count);
    }
    // The records are copied as packed 16-byte vec4s, which is what the Stride16 range expects.
    std::memcpy(records, table.m_table.data(), size_t(count) * sizeof(glm::vec4));
    g_colorLUTProgram.setResource(g_colorLUTProgram.LutData,
                                  ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count});
    g_colorLUTProgram.setResource(g_colorLUTProgram.LutBuffer, ShaderResourceAccess{&texture, nullptr, 0, 0, 0});
    g_colorLUTProgram.setValue(g_colorLUTProgram.LutSize, &table.m_size, sizeof(table.m_size));

    // The kernel is declared with 64 threads per group, so 32768 records (32 per side) take 512
    // groups.
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(count);
    const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1);
    g_colorLUTProgram.reflect(); // the effect's passes share the records
    snapshot.restore();
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    return ERROR_CODE_NONE;
}
} // namespace

ErrorCode Scene::parseCubeStream(const char* filename)
{
    ObjectMetadata metadata;
    SDL_RWops* stream;
    if (const ErrorCode code = Framework::Internal::OpenNewAsset<LUT>(*this, filename, metadata, stream))
        return code;
    // No error and no stream means there is nothing to import: that counts as success and creates
    // no object.
    if (stream == nullptr)
        return ERROR_CODE_NONE;

    Framework::Internal::CubeLoader cubeLoader;
    const ErrorCode loaded = cubeLoader.loadCubeStream(stream);
    // Closed before the result is tested, so a parse error does not leak the stream.
    SDL_RWclose(stream);
    if (loaded != ERROR_CODE_NONE)
        return FW_CALL_FAILED(loaded, "cubeLoader.loadCubeStream(stream)");

    // Created only after parsing, so a malformed table never takes up an object id.
    const ObjectRef<LUT> lut = createObject<LUT>();
    if (!lut.isValid())
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create color LUT object");
    const UInt32 id = lut.get()->m_id;
    const UInt32 n = cubeLoader.m_size;
    Texture3D& texture = Framework::Internal::g_lutTextures[id];
    if (const ErrorCode code = texture.create(n, n, n, TEXEL_FORMAT_RGBA8, 1))
    {
        destroyObject(lut);
        return FW_FAIL(code, "Failed to create 3D texture for color LUT of size %ux%ux%u", n, n, n);
    }
    // A LUT whose upload failed is not kept: it would show black.
    if (const ErrorCode code = UploadTable(cubeLoader, texture))
    {
        destroyObject(lut);
        return code;
    }
    setObjectMetadata(lut, metadata);
    return ERROR_CODE_NONE;
}
} // namespace Framework

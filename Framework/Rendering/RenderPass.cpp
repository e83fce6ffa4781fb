#include "Framework/Rendering/RenderPass.h"

#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/ThreadPool.h"

#include <atomic>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
constexpr UInt32 kNoId = 0xFFFFFFFFu;

struct WriteContext
{
    DrawCommand* m_commands;
    InstanceConstants* m_constants;
    const RenderInstance* m_instances;
    ProceduralInstance* m_proceduralList;
    std::atomic<UInt32> m_proceduralCount{0};
};

// Runs on the workers: writes only instance i's command and record, and takes a procedural slot
// with one atomic increment. The scene tables are only read meanwhile.
void WriteInstance(WriteContext* context, UInt32 i)
{
    const RenderInstance& instance = context->m_instances[i];
    DrawCommand& command = context->m_commands[i];
    const UInt32 meshId = static_cast<UInt32>(instance.m_meshId);

    const DynamicMeshStream* dynamic = nullptr;
    if (meshId != kNoId)
    {
        const DynamicMesh* mesh = g_dynamicMeshes.find(meshId);
        if (mesh != nullptr && mesh->m_used != 0 && mesh->m_current.m_indexCount != 0)
            dynamic = &mesh->m_current;
    }
    const UInt32* proceduralIndex = meshId != kNoId ? g_generatedMeshes.find(meshId) : nullptr;
    if (proceduralIndex != nullptr && *proceduralIndex != kNoId)
    {
        const UInt32 slot = context->m_proceduralCount.fetch_add(1, std::memory_order_relaxed);
        context->m_proceduralList[slot] = {i, *proceduralIndex};
    }
    else
        command.m_indexCount = dynamic != nullptr ? dynamic->m_indexCount : instance.m_indexCount;
    command.m_firstIndex = dynamic != nullptr ? dynamic->m_indexStart : instance.m_firstIndex;
    command.m_baseVertex = dynamic != nullptr ? dynamic->m_vertexStart : instance.m_baseVertex;
    command.m_instanceCount = 1;
    command.m_baseInstance = i;

    InstanceConstants& constants = context->m_constants[i];
    const float* m = &instance.m_worldMatrix[0][0];
    for (UInt32 v = 0; v < 3; ++v)
    {
        constants.m_world[v][0] = m[v * 4 + 0];
        constants.m_world[v][1] = m[v * 4 + 1];
        constants.m_world[v][2] = m[v * 4 + 2];
        constants.m_world[v][3] = m[12 + v]; // translation
    }
    constants.m_materialId = instance.m_materialId;
    constants.m_opacity =
        (instance.m_flags & RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE) != 0 ? -instance.m_opacity : instance.m_opacity;
    constants.m_alphaTexture = instance.m_alphaTexture;
    constants.m_raytraced = (instance.m_flags & RENDER_INSTANCE_FLAG_RAYTRACED) != 0 ? 1.0f : 0.0f;
}
} // namespace

namespace Internal
{
UInt32 WriteDrawCommandRecords(const BufferRange& drawCommandBuffer, const BufferRange& constantBuffer,
                               const RenderInstance* instances, ProceduralInstance* proceduralList)
{
    const UInt32 n = drawCommandBuffer.m_count;
    auto* commands = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData());
    auto* constants = static_cast<InstanceConstants*>(constantBuffer.getMappedData());
    // Ranges that failed to allocate (reported there) are empty: nothing to write into.
    if (n == 0 || commands == nullptr || constants == nullptr || UInt64(constantBuffer.m_count) * 4 < UInt64(n) * 64)
        return 0;
    WriteContext context{commands, constants, instances, proceduralList};
    ThreadPool::ParallelFor(n, 64, WriteInstance, &context);
    return context.m_proceduralCount.load(std::memory_order_relaxed);
}
} // namespace Internal

ErrorCode RenderPass::WriteDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& constantBuffer,
                                        const RenderInstance* instances)
{
    const UInt32 n = drawCommandBuffer.m_count;
    if (n == 0)
        return ERROR_CODE_NONE;
    // Ranges that failed to allocate are empty (reported there).
    if (drawCommandBuffer.getMappedData() == nullptr || constantBuffer.getMappedData() == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No room to write the draw commands and constants of %u instances", n);
    if (UInt64(constantBuffer.m_count) * 4 < UInt64(n) * sizeof(InstanceConstants))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "A constant range of %u words is too short for %u instances",
                       constantBuffer.m_count, n);
    const BufferRange proceduralList = RenderInterface::AllocateConstantBuffer<ProceduralInstance>(n);
    auto* list = static_cast<ProceduralInstance*>(proceduralList.getMappedData());
    if (list == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No room to list the procedural instances of %u instances", n);
    const UInt32 count = Internal::WriteDrawCommandRecords(drawCommandBuffer, constantBuffer, instances, list);
    EncodeDrawCommands(drawCommandBuffer, proceduralList, count);
    return ERROR_CODE_NONE;
}

// STAND-IN: the render-pass table and the GPU completion of procedural draws; replaced when render passes land.
void EncodeDrawCommands(const BufferRange&, const BufferRange&, UInt32) {}

namespace Internal
{
UInt32 GetRenderPassFlags(UInt32) { return 0; }
UInt32 GetDefaultRenderPassId() { return 0; }

namespace
{
bool g_renderPassesCreated = false;
} // namespace

ErrorCode CreateRenderPasses(UInt32, UInt32)
{
    g_renderPassesCreated = true;
    return ERROR_CODE_NONE;
}

ErrorCode DestroyRenderPasses()
{
    g_renderPassesCreated = false;
    return ERROR_CODE_NONE;
}

bool AreRenderPassesCreated() { return g_renderPassesCreated; }
} // namespace Internal
} // namespace Framework::Rendering

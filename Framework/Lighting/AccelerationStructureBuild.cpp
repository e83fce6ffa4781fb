#include "Framework/Lighting/LightingSystem.h"

#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

namespace Framework::Lighting
{
namespace
{
void CaptureInstanceBody(LightingSystem* system, UInt32 index) { system->captureInstance(index); }
} // namespace

void LightingSystem::captureInstance(UInt32 index)
{
    // MakeRenderInstance sets the ray-traced flag only for an instance that takes part in ray
    // tracing and whose pass is ray traced; a pass of -1 means nothing to draw.
    // Each item has its own slot (a pass of -1 marks it dropped) and captureInstances packs them in
    // the scene's order: the stream, and with it every triangle index and trace tie, then does not
    // follow the order the workers ran in.
    Rendering::RenderInstance& slot = m_capturedInstances[index];
    slot = Scene::MakeRenderInstance(m_captureScene->m_instances.m_objects[index]);
    if ((slot.m_flags & Rendering::RENDER_INSTANCE_FLAG_RAYTRACED) == 0)
        slot.m_renderPass = -1;
}

ErrorCode LightingSystem::captureInstances(const Scene& scene)
{
    const UInt32 instanceCount = scene.m_instances.m_count;
    m_capturedInstanceCount.store(0, std::memory_order_relaxed);
    // Room for max(count, 1) records, so the slots taken can never pass its end.
    m_capturedInstances = const_cast<Scene&>(scene).allocateRenderInstances();
    if (m_capturedInstances == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the ray-traced instances of %u instances",
                       instanceCount);
    m_captureScene = &scene;
    if (instanceCount != 0)
        ThreadPool::ParallelFor(instanceCount, 64, CaptureInstanceBody, this);
    m_captureScene = nullptr;
    UInt32 kept = 0;
    for (UInt32 i = 0; i < instanceCount; ++i)
        if (m_capturedInstances[i].m_renderPass != -1)
        {
            if (kept != i)
                m_capturedInstances[kept] = m_capturedInstances[i];
            ++kept;
        }
    m_capturedInstanceCount.store(kept, std::memory_order_relaxed);
    return ERROR_CODE_NONE;
}

ErrorCode LightingSystem::buildAccelerationStructure(Scene& scene)
{
    if (m_triangleStream.getCapacity() == 0)
        FW_TRY(m_triangleStream.create());
    FW_TRY(captureInstances(scene));
    FW_TRY(m_triangleStream.clear());
    if (const ErrorCode code = m_triangleStream.capture(m_capturedInstances, m_capturedInstanceCount.load()))
        return FW_CALL_FAILED(code, "m_triangleStream.capture(instanceBuffer, instanceCounter.get())");
    if (const ErrorCode code = static_cast<Raytracing::AccelerationStructure&>(m_accelerationStructure).build(m_triangleStream))
        return FW_CALL_FAILED(code, "m_accelerationStructure.build(m_triangleStream)");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting

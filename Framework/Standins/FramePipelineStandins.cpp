// STAND-IN: see FramePipelineStandins.h.
#include "Framework/Standins/FramePipelineStandins.h"

#include "Framework/Application.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

namespace Framework::Rendering
{
namespace
{
// Holds the size last given to CreateBuffers and goes back to zero in DestroyBuffers;
// GetBufferWidth and GetBufferHeight read these two values and not the textures.
UInt32 g_width = 0;
UInt32 g_height = 0;
// Indexed directly by image id, so there are nine slots (0 to 8); ids 1 to 6 have a slot, but
// CreateBuffers makes no image for them.
Texture2D g_images[GBUFFER_DEPTH + 1];
} // namespace

ErrorCode GeometryBuffer::CreateBuffers(UInt32 windowWidth, UInt32 windowHeight)
{
    g_width = windowWidth;
    g_height = windowHeight;
    FW_TRY(g_images[GBUFFER_COLOR].create(windowWidth, windowHeight, TEXEL_FORMAT_RGBA16F));
    FW_TRY(g_images[GBUFFER_VELOCITY].create(windowWidth, windowHeight, TEXEL_FORMAT_RGB16F));
    FW_TRY(g_images[GBUFFER_DEPTH].create(windowWidth, windowHeight, TEXEL_FORMAT_DEPTH32F));
    return ERROR_CODE_NONE;
}

ErrorCode GeometryBuffer::DestroyBuffers()
{
    g_width = g_height = 0;
    for (Texture2D& image : g_images)
        image.destroy();
    return ERROR_CODE_NONE;
}

// An id past GBUFFER_DEPTH falls back to slot 1, which is never created, so the caller gets an
// empty texture and not a read past the array: 7 gives the velocity image, 9 gives slot 1.
Texture2D& GeometryBuffer::Get(UInt32 id) { return g_images[id < GBUFFER_DEPTH + 1 ? id : 1]; }

UInt32 GeometryBuffer::s_maxLightCountPerTile = 256;
UInt8 GeometryBuffer::s_hasZBins = 1;
UInt8 GeometryBuffer::s_hasDepthBounds = 1;
UInt8 GeometryBuffer::s_useAlphaResolve = 0;
UInt32 GeometryBuffer::s_allocFlags = 0xF;

ErrorCode GeometryBuffer::FillBuffers(Scene& scene, const DrawCallbacks& drawCallbacks)
{
    // Materials reach the GPU first, as in the real fill; tests that fill without the scene's
    // default resources have no store to flush.
    if (Framework::Internal::MaterialDataStore::s_instance != nullptr)
        FW_TRY(Scene::FlushDataUpdates());
    Texture2D& color = g_images[GBUFFER_COLOR];
    // A zero handle means there is no colour image to clear, as before CreateBuffers; the
    // callbacks below still run.
    if (color.m_handle != 0)
    {
        // Without an application instance the clear uses opaque black.
        const Application* application = Application::GetInstancePointer();
        static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearTexImage(color.m_handle, 0, GL_RGBA, GL_FLOAT, application ? application->m_clearColor : kBlack);
    }
    for (auto callback : {drawCallbacks.m_preDrawCallback, drawCallbacks.m_drawDeferredCallback,
                          drawCallbacks.m_postProcessCallback})
        if (callback)
            FW_TRY(callback(scene, drawCallbacks.m_userData));
    return ERROR_CODE_NONE;
}

ErrorCode GeometryBuffer::UpdatePreviousBuffers() { return ERROR_CODE_NONE; }
UInt32 GeometryBuffer::GetBufferWidth() { return g_width; }
UInt32 GeometryBuffer::GetBufferHeight() { return g_height; }
void GeometryBuffer::RewindScratchArrays() {}
void GeometryBuffer::FreeScratchArrays() {}
} // namespace Framework::Rendering

namespace Framework::Compositing
{
TAA::TAA(CompositingSystem* system, float priority) : CompositeComponentBase(&GetTypeRecord<TAA>(), system, priority)
{
}

ErrorCode TAA::Terminate() { return ERROR_CODE_NONE; }

CompositingSystem::CompositingSystem() : SystemBase(&GetTypeRecord<CompositingSystem>()) {}
// The virtual call resolves to this class's own release, since a derived part is already gone by
// this point.
CompositingSystem::~CompositingSystem() { release(); }
ErrorCode CompositingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }

ErrorCode CompositingSystem::drawDeferred(Scene&)
{
    for (UInt32 i = 0; i < m_compositeComponents.size();)
    {
        // Taken by value because the removal below changes the slot while the deleter and the
        // component pointer are still needed.
        const System::ComponentEntry entry = m_compositeComponents[i];
        // The cast is unchecked, so m_compositeComponents must hold nothing but
        // CompositeComponentBase objects.
        if (!static_cast<CompositeComponentBase*>(entry.m_component)->m_expired)
        {
            // The index advances only past a kept entry; after a removal the same slot is examined
            // again, as another entry may have moved into it.
            ++i;
            continue;
        }
        m_compositeComponents.removeSwap(i);
        entry.m_deleter(entry.m_component);
    }
    return ERROR_CODE_NONE;
}

void CompositingSystem::release()
{
    // Frees each component whether or not it has expired. The list is cleared afterwards, so the
    // destructor's later call does not delete the same components twice.
    for (const System::ComponentEntry& entry : m_compositeComponents)
        entry.m_deleter(entry.m_component);
    m_compositeComponents.clear();
}
} // namespace Framework::Compositing

namespace Framework::Rendering
{
void EncodeDrawCommands(const BufferRange&, const BufferRange&, UInt32) {}
} // namespace Framework::Rendering

namespace Framework::Rendering::Internal
{
UInt32 GetRenderPassFlags(UInt32) { return 0; }
} // namespace Framework::Rendering::Internal

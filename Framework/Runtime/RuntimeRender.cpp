/*
 * Draws a frame in three phases: the geometry buffer fill, compositing, then present. During the
 * fill, static hooks run the caller's own callbacks and the engine systems in a fixed order,
 * reaching both through a context passed as user data. The phases share the projection jitter,
 * which compositing clears and present sets again for the following frame, so they have to run in
 * this order.
 */
#include "Framework/Runtime/Runtime.h"

#include "Framework/Application.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"

// The render phases: the frame fill with the systems' draw phases, compositing and present.
namespace Framework::Runtime
{
ErrorCode API::renderGBuffers()
{
    // With null entries the hooks skip the caller's part and run just the systems.
    static const Rendering::GeometryBuffer::DrawCallbacks drawCallbacks = {nullptr, nullptr, nullptr, nullptr};
    FW_TRY(renderGBuffers(drawCallbacks));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderGBuffers(const Rendering::GeometryBuffer::DrawCallbacks& drawCallbacks)
{
    // The context lives on this stack frame and the hooks get its address, so it is valid only
    // until this method returns.
    RenderPhaseContext context = {this, &drawCallbacks};
    const Rendering::GeometryBuffer::DrawCallbacks renderCallbacks = {&API::preDraw, &API::drawDeferred,
                                                                      &API::postProcess, &context};
    const Rendering::ProfileSpan span("fill");
    const ErrorCode code = Rendering::GeometryBuffer::FillBuffers(m_scene, renderCallbacks);
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "GeometryBuffer::FillBuffers(m_scene, renderCallbacks)");
    return ERROR_CODE_NONE;
}

ErrorCode API::preDraw(Scene& scene, void* userData)
{
    const RenderPhaseContext& context = *static_cast<const RenderPhaseContext*>(userData);
    API& self = *context.m_runtime;
    const Rendering::GeometryBuffer::DrawCallbacks& caller = *context.m_drawCallbacks;
    // The caller goes first, so what it changes in the scene is in place when lighting and
    // particles prepare their draws.
    if (caller.m_preDrawCallback)
        caller.m_preDrawCallback(scene, caller.m_userData);
    {
        const Rendering::ProfileSpan span("lighting");
        FW_TRY(self.m_lightingSystem.preDraw(scene));
    }
    const Rendering::ProfileSpan span("particles");
    FW_TRY(self.m_particleSystem.preDraw(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::drawDeferred(Scene& scene, void* userData)
{
    const RenderPhaseContext& context = *static_cast<const RenderPhaseContext*>(userData);
    API& self = *context.m_runtime;
    const Rendering::GeometryBuffer::DrawCallbacks& caller = *context.m_drawCallbacks;
    {
        // The block ends the compositing span before the caller's callback, whose time is then
        // counted in neither system's span.
        const Rendering::ProfileSpan span("compositing");
        FW_TRY(self.m_compositingSystem.drawDeferred(scene));
    }
    if (caller.m_drawDeferredCallback)
        caller.m_drawDeferredCallback(scene, caller.m_userData);
    const Rendering::ProfileSpan span("lighting");
    FW_TRY(self.m_lightingSystem.drawDeferred(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::postProcess(Scene& scene, void* userData)
{
    const RenderPhaseContext& context = *static_cast<const RenderPhaseContext*>(userData);
    API& self = *context.m_runtime;
    const Rendering::GeometryBuffer::DrawCallbacks& caller = *context.m_drawCallbacks;
    // The order is caller, lighting, compositing, particles; a failing system ends the chain and
    // its code goes back through FillBuffers.
    if (caller.m_postProcessCallback)
        caller.m_postProcessCallback(scene, caller.m_userData);
    {
        const Rendering::ProfileSpan span("lighting");
        FW_TRY(self.m_lightingSystem.postProcess(scene));
    }
    {
        const Rendering::ProfileSpan span("compositing");
        FW_TRY(self.m_compositingSystem.postProcess(scene));
    }
    const Rendering::ProfileSpan span("particles");
    FW_TRY(self.m_particleSystem.postProcess(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderCompositing()
{
    Rendering::RenderInterface::s_jitter[0] = Rendering::RenderInterface::s_jitter[1] = 0.0f;
    const Rendering::ProfileSpan span("compositing");
    // The elapsed time is the timeline's step between the last two updates: zero while the
    // timeline stands still, negative after it wraps to its start.
    FW_TRY(m_compositingSystem.update(m_scene, m_elapsedTime));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderPresent()
{
    const Rendering::ProfileSpan span("present");
    Rendering::Texture2D& color = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR);
    // The jitter flag is a request to this method, made during the update when the root node uses
    // TAA, and is masked out of what Present gets: flags of 7 arrive as 3.
    const ErrorCode code =
        Rendering::RenderInterface::Present(color, m_presentFlags & ~UInt32(PRESENT_FLAG_TEMPORAL_JITTER));
    // A failed present is reported but does not return yet, so the next frame still gets its
    // jitter.
    if (code != ERROR_CODE_NONE)
        FW_CALL_FAILED(code, "Rendering::RenderInterface::Present(Rendering::GeometryBuffer::Get(GBUFFER_COLOR), "
                             "m_presentFlags & ~4)");
    // The jitter stays in force through the next frame's update and fill, and is zero in compositing.
    if (m_presentFlags & PRESENT_FLAG_TEMPORAL_JITTER)
    {
        // Without the flag this is skipped and the zeros written by renderCompositing stay in
        // force for the next frame.
        Rendering::Internal::CalculatePresentJitter(Application::GetFrameIndex(), color.m_width,
                                                    color.m_height, Rendering::RenderInterface::s_jitter);
    }
    return code;
}
} // namespace Framework::Runtime

/*
 * Runs the compositing components at the frame's three points and moves the colour image through
 * each camera's effects. The scene-wide list is purged and sorted in drawDeferred, and postProcess
 * walks it again in that order. The camera lists are purged and sorted in postProcess, and update
 * relies on that, since it does neither itself. In update each camera's chain starts from the main
 * colour image and ends there, passing through two scratch images shared by all cameras. The first
 * error code from a component ends the call and goes back to the caller.
 */
#include "Framework/Compositing/CompositingSystem.h"

#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneQueries.h"

#include <GL/glew.h>

#include <algorithm>

namespace Framework::Compositing
{
namespace
{
void SortByPriority(Vector<System::ComponentEntry>& list)
{
    // A list of one or none is already in order.
    if (list.size() > 1)
        std::sort(list.begin(), list.end(), System::PrecedesByPriority);
}

enum ScratchImage : UInt32
{
    // The value lies outside the two-element scratch array, so update's image lambda must test for
    // it before it indexes. A and B are 0 and 1 so that 1 - current gives the other one.
    SCRATCH_NONE = 2, // the main colour image
    SCRATCH_A = 0,
    SCRATCH_B = 1,
};
} // namespace

void Internal::CopyImage(const Rendering::Texture2D& source, const Rendering::Texture2D& destination)
{
    // OpenGL leaves a copy between overlapping regions of one image undefined.
    if (source.m_handle == destination.m_handle)
        return;
    // The extent comes from the source, so a smaller destination would make the GL call fail.
    Rendering::Internal::CheckMemoryBarrier(source.m_handle);
    glCopyImageSubData(source.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0, destination.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0,
                       GLsizei(source.m_width), GLsizei(source.m_height), 1);
}

CameraComponentBase::CameraComponentBase(const TypeRecord* typeRecord, const ObjectRef<Camera>& camera,
                                         CompositingSystem* system)
    : CompositingComponentBase(typeRecord, system), m_object(camera), m_scene(Scene::FindOwningScene(camera))
{
}

// Succeeds without writing the output. An effect that overrides only postProcess must therefore
// set m_separateOutput to 0, or the chain would move on to an image nobody filled.
ErrorCode CameraComponentBase::composite(Scene&, Rendering::Texture2D&, Rendering::Texture2D&, float)
{
    return ERROR_CODE_NONE;
}

ErrorCode CameraComponentBase::postProcess(Scene&) { return ERROR_CODE_NONE; }
ErrorCode CompositeComponentBase::composite(Scene&) { return ERROR_CODE_NONE; }
ErrorCode CompositeComponentBase::postProcess(Scene&) { return ERROR_CODE_NONE; }

CompositingSystem::CompositingSystem()
    : SystemBase(&GetTypeRecord<CompositingSystem>()), m_cameraComponents(kReservedCameraCount)
{
}

CompositingSystem::~CompositingSystem() { release(); }

void CompositingSystem::release()
{
    m_cameraComponents.clear(); // each list runs its deleters and frees its storage
    m_compositeComponents.clear();
}

ErrorCode CompositingSystem::drawDeferred(Scene& scene)
{
    // Expired components go before the loop, so none of them runs again.
    System::PurgeExpiredComponents<CompositeComponentBase>(m_compositeComponents);
    SortByPriority(m_compositeComponents);
    for (const System::ComponentEntry& entry : m_compositeComponents)
    {
        auto& component = *static_cast<CompositeComponentBase*>(entry.m_component);
        const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
        if (const ErrorCode code = component.composite(scene))
            return FW_CALL_FAILED(code, "(*it).composite(scene)");
    }
    return ERROR_CODE_NONE;
}

ErrorCode CompositingSystem::postProcess(Scene& scene)
{
    // Frees the components given up by their nodes before any list is walked.
    PurgeDeadObservers<Camera, CameraComponentBase>(m_cameraComponents);
    for (ComponentList& list : m_cameraComponents)
    {
        SortByPriority(list);
        for (const System::ComponentEntry& entry : list)
        {
            auto& component = *static_cast<CameraComponentBase*>(entry.m_component);
            // An inactive effect stays in its list and can run again once its blend amount,
            // channels and camera allow it.
            if (!component.isActive())
                continue;
            const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
            if (const ErrorCode code = component.postProcess(scene))
                return FW_CALL_FAILED(code, "(*it2).postProcess(scene)");
        }
    }
    // Scene-wide components have no active test; each one left by the last purge runs after all
    // cameras are done.
    for (const System::ComponentEntry& entry : m_compositeComponents)
    {
        auto& component = *static_cast<CompositeComponentBase*>(entry.m_component);
        const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
        if (const ErrorCode code = component.postProcess(scene))
            return FW_CALL_FAILED(code, "(*it).postProcess(scene)");
    }
    return ERROR_CODE_NONE;
}

ErrorCode CompositingSystem::update(Scene& scene, float elapsedTime)
{
    if (m_cameraComponents.size() == 0)
        return ERROR_CODE_NONE;
    using namespace Rendering;
    Texture2D& main = GeometryBuffer::Get(GBUFFER_COLOR);
    // Without a colour image there is nothing to composite (no buffers yet).
    if (main.m_handle == 0)
        return ERROR_CODE_NONE;
    const UInt32 width = main.m_width, height = main.m_height;
    // Both images are taken once for all cameras; each chain leaves its result in the main image,
    // so the next camera can reuse them.
    const ScratchTexture<Texture2D> scratchA = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> scratchB = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    Texture2D* const scratch[2] = {&scratchA.get(), &scratchB.get()};
    const auto image = [&](UInt32 at) -> Texture2D& { return at == SCRATCH_NONE ? main : *scratch[at]; };

    ErrorCode code = ERROR_CODE_NONE;
    for (ComponentList& list : m_cameraComponents)
    {
        // The last active effect with an output of its own writes the main image directly.
        UInt32 last = 0;
        // Counts active effects only, so `last` is a position among those and not an index into
        // the list.
        UInt32 activeCount = 0;
        for (const System::ComponentEntry& entry : list)
        {
            const auto& component = *static_cast<const CameraComponentBase*>(entry.m_component);
            if (!component.isActive())
                continue;
            // If no active effect has its own output, `last` stays 0 and is never consulted.
            if (component.m_separateOutput)
                last = activeCount;
            ++activeCount;
        }

        UInt32 current = SCRATCH_NONE;
        UInt32 position = 0;
        for (const System::ComponentEntry& entry : list)
        {
            auto& component = *static_cast<CameraComponentBase*>(entry.m_component);
            if (!component.isActive())
                continue;
            // Advances for every active effect, even one skipped below, to stay in step with the
            // count that gave `last`.
            const UInt32 j = position++;
            Texture2D& input = image(current);
            UInt32 next = current;
            if (component.m_separateOutput)
            {
                // An effect with its own output must not write the image it reads. Three such
                // effects go main to A, A to B, B to main. A single one reads main, so it writes A
                // and the copy below brings the result back.
                if (j == last && input.m_handle != main.m_handle)
                    next = SCRATCH_NONE;
                else
                    next = current == SCRATCH_NONE ? UInt32(SCRATCH_A) : 1 - current;
            }
            Texture2D& output = image(next);
            // A scratch image the cache could not hand out: the effect is left out and the
            // image stays as it was, instead of a pass that writes nowhere.
            if (output.m_handle == 0)
            {
                FW_WARN("Compositing effect `%s' skipped: no scratch image to write", component.m_typeRecord->m_name);
                continue;
            }
            {
                const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
                code = component.composite(scene, input, output, elapsedTime);
            }
            if (code != ERROR_CODE_NONE)
            {
                FW_CALL_FAILED(code, "(*it2).composite(scene, inputBuffer, outputBuffer, elapsedTime)");
                return code; // the scratch images go back on the way out
            }
            // Reached only after the effect ran, so a skipped one leaves the next effect reading
            // the same image.
            current = next;
        }
        // Needed when the last writer had main as its input and so wrote a scratch image.
        if (const Texture2D& result = image(current); result.m_handle != main.m_handle)
        {
            const Rendering::ProfileSpan span("copy back");
            Internal::CopyImage(result, main);
        }
    }
    return code;
}
} // namespace Framework::Compositing

/*
 * Builds, empties and tears down the object that plays a project, and looks up and removes its
 * nodes and layers. The constructor creates the engine systems as one block, links them to each
 * other and puts the runtime on a global list. Emptying goes from the project's records to the
 * scene and then to the systems, because destroying a node can still reach into a system. Removing
 * a record also returns its index to the matching id table, so the two have to change together.
 * The destructor empties the runtime first, while everything it holds still exists.
 */
#include "Framework/Runtime/Runtime.h"

#include "Framework/Application.h"
#include "Framework/Audio/AudioSystem.h"
#include "Framework/Cloning/Cloning.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Shading/Shading.h"
#include "Framework/Splines/Splines.h"
#include "Framework/Texturing/Texturing.h"

#include <cstdint>

namespace Framework::Runtime
{
namespace Internal
{
// Constant-initialised, so a runtime constructed during the static initialisation of another file
// already finds a valid, empty list.
constinit std::atomic<APIBase*> g_runtimeList{nullptr};

void ResetAllRuntimes()
{
    // The next pointer is read after reset() returns, so an override of reset() must neither
    // destroy nor unlink its runtime.
    for (APIBase* runtime = g_runtimeList.load(std::memory_order_acquire); runtime; runtime = runtime->m_nextRuntime)
        runtime->reset();
}

// Members are constructed from top to bottom and destroyed from bottom to top, so reordering them
// changes which system outlives which.
struct EngineSystems
{
    Audio::AudioSystem m_audioSystem;
    Splines::SplineSystem m_splineSystem;
    Cloning::CloningSystem m_cloningSystem;
    Shading::ShadingSystem m_shadingSystem;
    Lighting::LightingSystem m_lightingSystem;
    Geometry::GeometrySystem m_geometrySystem;
    Particles::ParticleSystem m_particleSystem;
    Texturing::TexturingSystem m_texturingSystem;
    Procedurals::ProceduralSystem m_proceduralSystem;
    Compositing::CompositingSystem m_compositingSystem;
};
} // namespace Internal

bool RuntimeCallback::operator<(const RuntimeCallback& other) const
{
    // The addresses are compared as integers because the language does not promise a useful order
    // for unrelated pointers. Two equal pairs are not less than each other either way, so they
    // share one map entry and its count.
    const auto function = reinterpret_cast<std::uintptr_t>(m_callback);
    const auto otherFunction = reinterpret_cast<std::uintptr_t>(other.m_callback);
    if (function != otherFunction)
        return function < otherFunction;
    return reinterpret_cast<std::uintptr_t>(m_userData) < reinterpret_cast<std::uintptr_t>(other.m_userData);
}

// m_systems is declared before the references in the class, and initialisation follows that order.
// Moving it below them would bind the references through a pointer not yet set.
APIBase::APIBase(const TypeRecord& typeRecord)
    : m_typeRecord(&typeRecord), m_systems(std::make_unique<Internal::EngineSystems>()),
      m_audioSystem(m_systems->m_audioSystem), m_splineSystem(m_systems->m_splineSystem),
      m_cloningSystem(m_systems->m_cloningSystem), m_shadingSystem(m_systems->m_shadingSystem),
      m_lightingSystem(m_systems->m_lightingSystem), m_geometrySystem(m_systems->m_geometrySystem),
      m_particleSystem(m_systems->m_particleSystem), m_texturingSystem(m_systems->m_texturingSystem),
      m_proceduralSystem(m_systems->m_proceduralSystem), m_compositingSystem(m_systems->m_compositingSystem)
{
    // The exchange returns the old head, which becomes this runtime's successor: with B on the
    // list, constructing A gives A, then B.
    m_nextRuntime = Internal::g_runtimeList.exchange(this, std::memory_order_acq_rel);

    // The links are plain pointers into the same heap block and own nothing. Cloning and lighting
    // point at each other, so they can be linked only once both exist.
    m_geometrySystem.m_linkedCloningSystem = &m_cloningSystem;
    m_lightingSystem.m_linkedCloningSystem = &m_cloningSystem;
    m_particleSystem.m_linkedCloningSystem = &m_cloningSystem;
    m_proceduralSystem.m_linkedCloningSystem = &m_cloningSystem;
    m_compositingSystem.m_linkedCloningSystem = &m_cloningSystem;
    m_cloningSystem.m_linkedLightingSystem = &m_lightingSystem;
    m_particleSystem.m_linkedLightingSystem = &m_lightingSystem;
    m_particleSystem.m_linkedCompositingSystem = &m_compositingSystem;
}

namespace
{
void WarnUnregisteredCallbacks(const RuntimeCallbackMap& callbacks, const char* kind)
{
    if (callbacks.empty())
        return;
    const size_t count = callbacks.size();
    // The size counts distinct pairs, not registrations: one pair bound twice counts as 1. The
    // last argument completes the grammar, giving "1 loading callback was not" or "3 loading
    // callbacks were not".
    FW_WARN("%u %s callback%s not unregistered properly", unsigned(count), kind, count == 1 ? " was" : "s were");
}
} // namespace

APIBase::~APIBase()
{
    // Has to come first: nodes unbind callbacks and give up components while they are destroyed,
    // which needs the callback maps, id tables and systems intact.
    APIBase::reset();

    // Runtimes come and go on the main thread only; the list is walked there too.
    APIBase* head = Internal::g_runtimeList.load(std::memory_order_acquire);
    if (head == this)
        Internal::g_runtimeList.store(m_nextRuntime, std::memory_order_release);
    else
    {
        // The list is singly linked, so the predecessor has to be searched for. With C, B, A and B
        // going away, C's next pointer becomes A.
        for (APIBase* runtime = head; runtime; runtime = runtime->m_nextRuntime)
            if (runtime->m_nextRuntime == this)
            {
                runtime->m_nextRuntime = m_nextRuntime;
                break;
            }
    }
    m_nextRuntime = nullptr;

    // The binding holds this runtime as user data, so leaving it in place would let a later
    // minimise call reach a destroyed object. The application may already be gone, hence the null
    // test.
    if (m_stateFlags & STATE_FLAG_MINIMIZE_CALLBACK_BOUND)
    {
        if (Application* application = Application::GetInstancePointer())
            application->unbindMinimizeWindowCallback(&API::MinimizeCallback, this);
    }

    // Checked after the reset, so callbacks that nodes unbound on their way out are not reported.
    WarnUnregisteredCallbacks(m_loadingCallbacks, "loading");
    WarnUnregisteredCallbacks(m_storingCallbacks, "storing");
    // reset() above still returned indices to these tables, so they can go only now.
    m_layerIds.destroy();
    m_assetIds.destroy();
    m_nodeIds.destroy();
    // The members go in reverse order: callback maps, systems from compositing back to audio,
    // pending remaps, project, scene.
}

void APIBase::reset()
{
    Internal::Project& project = m_project;
    while (!project.m_assets.empty())
    {
        // Takes the first entry anew each time, since erasing invalidates it. The index is read
        // before the erase for the same reason; it is the low 16 bits of the id, so 0x00030005
        // releases index 5.
        const auto entry = project.m_assets.begin();
        m_assetIds.release(entry->first & 0xFFFFu);
        project.eraseAsset(entry);
    }
    while (!project.m_layers.empty())
        removeLayer(project.m_layers.begin()->second);
    // Layers took their own nodes with them, so what remains is filed under layer ids without a
    // layer record. removeNode searches from this same first map, so it finds the node here; an
    // emptied map is erased on the next pass.
    while (!project.m_nodes.empty())
    {
        const auto layer = project.m_nodes.begin();
        if (layer->second.empty())
            project.eraseLayerNodes(layer);
        else
            removeNode(layer->second.begin()->second);
    }
    project.clear();
    m_pendingAssetRemaps.clear();
    m_pendingLayerRemaps.clear();
    m_pendingNodeRemaps.clear();
    m_activeLayers.clear();
    // No track counts as loaded any more, so a next project whose track has the same asset id is
    // not mistaken for this one.
    m_loadedTrackId = 0xFFFFFFFFu;

    m_scene.clear();
    // The next project's clashing pairs of user code are told anew.
    Rendering::SnippetCheck::s_rejectedPairs.clear();

    // Released after the nodes are gone, since a destructor such as RootNode's still expires its
    // component in the compositing system.
    m_audioSystem.release();
    m_splineSystem.release();
    m_cloningSystem.release();
    m_shadingSystem.release();
    m_lightingSystem.release();
    m_geometrySystem.release();
    m_particleSystem.release();
    m_proceduralSystem.release();
    m_compositingSystem.release();
}


// Nodes are stored per layer, so an id alone means trying each layer's map. The result points at
// the stored record and dangles once that node is removed.
Node* APIBase::findNode(UInt32 id) const
{
    for (const auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        const auto entry = nodeMap.find(id);
        if (entry != nodeMap.end())
            return const_cast<Node*>(&entry->second);
    }
    return nullptr;
}

Layer* APIBase::findNodeLayer(const Node* node) const
{
    if (!node)
        return nullptr;
    for (const auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        // Matches by id, not by address.
        if (nodeMap.find(node->m_id) == nodeMap.end())
            continue;
        const auto layer = m_project.m_layers.find(layerId);
        // A node map can exist for a layer id that has no layer record; the result is then null,
        // as for an unknown node.
        return layer == m_project.m_layers.end() ? nullptr : const_cast<Layer*>(&layer->second);
    }
    return nullptr;
}

void APIBase::removeNode(const Node& node)
{
    // Copied because the argument is often a reference to the very record erased below. An id
    // found in no map changes nothing and releases no index.
    const UInt32 id = node.m_id;
    for (auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        const auto entry = nodeMap.find(id);
        if (entry == nodeMap.end())
            continue;
        m_nodeIds.release(id & 0xFFFFu);
        Internal::Project::eraseNode(nodeMap, entry);
        return;
    }
}

void APIBase::removeLayer(const Layer& layer)
{
    // Copied for the same reason as in removeNode: the last line erases the record the argument
    // may refer to.
    const UInt32 id = layer.m_id;
    const auto entry = m_project.m_layers.find(id);
    if (entry == m_project.m_layers.end())
        return;
    const auto nodes = m_project.m_nodes.find(id);
    if (nodes != m_project.m_nodes.end())
    {
        // removeNode erases inside a layer's map and leaves the outer map alone, so the iterator
        // stays valid through the loop.
        while (!nodes->second.empty())
        {
            // With 3 nodes here and the first id also in a lower layer, removeNode erases the
            // other record and the size stays 3; the direct erase then brings it to 2. It releases
            // no index, since removeNode has already done so.
            const size_t before = nodes->second.size();
            removeNode(nodes->second.begin()->second);
            // A record whose id sits in a lower layer's map too would be found there
            // instead; erase this one directly so the loop always ends.
            if (nodes->second.size() == before)
                Internal::Project::eraseNode(nodes->second, nodes->second.begin());
        }
        m_project.eraseLayerNodes(nodes);
    }
    m_layerIds.release(id & 0xFFFFu);
    m_project.eraseLayer(entry);
}

API::API() : APIBase(GetTypeRecord<API>()) {}

ErrorCode API::MinimizeCallback(void* userData)
{
    // The destructor unbinds with an APIBase pointer as user data, so the cast goes back to that
    // same type.
    APIBase& runtime = *static_cast<APIBase*>(userData);
    Audio::AudioSystem& audio = runtime.m_audioSystem;
    // The device is stopped only when a loaded track is playing, and the playing mark is cleared
    // only if the stop succeeds. The track id below is cleared in either case.
    if (audio.m_isPlaying && audio.isLoaded() && audio.stopDevice() == ERROR_CODE_NONE)
        audio.m_isPlaying = false;
    runtime.m_loadedTrackId = 0xFFFFFFFFu;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Runtime

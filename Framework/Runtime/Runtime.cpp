#include "Framework/Runtime/Runtime.h"

#include "Framework/Application.h"
#include "Framework/Audio/SoundImport.h"
#include "Framework/MediaPaths.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/RootNode.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <cstdint>
#include <cstring>

namespace Framework::Runtime
{
namespace Internal
{
constinit std::atomic<APIBase*> g_runtimeList{nullptr};

void ResetAllRuntimes()
{
    for (APIBase* runtime = g_runtimeList.load(std::memory_order_acquire); runtime; runtime = runtime->m_nextRuntime)
        runtime->reset();
}
} // namespace Internal

bool RuntimeCallback::operator<(const RuntimeCallback& other) const
{
    const auto function = reinterpret_cast<std::uintptr_t>(m_callback);
    const auto otherFunction = reinterpret_cast<std::uintptr_t>(other.m_callback);
    if (function != otherFunction)
        return function < otherFunction;
    return reinterpret_cast<std::uintptr_t>(m_userData) < reinterpret_cast<std::uintptr_t>(other.m_userData);
}

APIBase::APIBase(const TypeRecord& typeRecord) : m_typeRecord(&typeRecord)
{
    m_nextRuntime = Internal::g_runtimeList.exchange(this, std::memory_order_acq_rel);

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
    FW_WARN("%u %s callback%s not unregistered properly", unsigned(count), kind, count == 1 ? " was" : "s were");
}
} // namespace

APIBase::~APIBase()
{
    APIBase::reset();

    // Runtimes come and go on the main thread only; the list is walked there too.
    APIBase* head = Internal::g_runtimeList.load(std::memory_order_acquire);
    if (head == this)
        Internal::g_runtimeList.store(m_nextRuntime, std::memory_order_release);
    else
    {
        for (APIBase* runtime = head; runtime; runtime = runtime->m_nextRuntime)
            if (runtime->m_nextRuntime == this)
            {
                runtime->m_nextRuntime = m_nextRuntime;
                break;
            }
    }
    m_nextRuntime = nullptr;

    if (m_stateFlags & STATE_FLAG_MINIMIZE_CALLBACK_BOUND)
    {
        if (Application* application = Application::GetInstancePointer())
            application->unbindMinimizeWindowCallback(&API::MinimizeCallback, this);
    }

    WarnUnregisteredCallbacks(m_loadingCallbacks, "loading");
    WarnUnregisteredCallbacks(m_storingCallbacks, "storing");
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
        const auto entry = project.m_assets.begin();
        m_assetIds.release(entry->first & 0xFFFFu);
        project.eraseAsset(entry);
    }
    while (!project.m_layers.empty())
        removeLayer(project.m_layers.begin()->second);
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
    m_loadedTrackId = 0xFFFFFFFFu;

    m_scene.clear();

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

ErrorCode APIBase::loadFromFile(const char* path)
{
    reset();
    Archive archive;

    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* separator = slash > backslash ? slash : backslash;
    const char* file = separator ? separator : path;
    const size_t bufferSize = separator ? size_t(separator - path) : 0;
    if (bufferSize != 0)
    {
        // From now on the project's folder is where relative asset and script names are found.
        char* searchFolder = GetMediaPaths().m_searchFolder;
        const size_t length = bufferSize < MediaPaths::kCapacity - 1 ? bufferSize : MediaPaths::kCapacity - 1;
        std::memcpy(searchFolder, path, length);
        searchFolder[length] = '\0';
    }
    FW_TRY(archive.createFromJSONFile(file + (bufferSize ? 1 : 0)));
    FW_TRY(loadFromArchive(archive));
    m_playbackState = 0;
    m_currentFrame = m_project.m_start;
    return ERROR_CODE_NONE;
}

void APIBase::loadAssets()
{
    for (auto& [id, asset] : m_project.m_assets)
        asset.load(*this);
}

ErrorCode APIBase::loadFromArchive(const Archive& archive)
{
    return Internal::Project::read(m_project, archive, pendingRemaps());
}

ErrorCode APIBase::saveToArchive(Archive& archive) const
{
    return Internal::Project::write(m_project, archive);
}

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
        if (nodeMap.find(node->m_id) == nodeMap.end())
            continue;
        const auto layer = m_project.m_layers.find(layerId);
        return layer == m_project.m_layers.end() ? nullptr : const_cast<Layer*>(&layer->second);
    }
    return nullptr;
}

void APIBase::removeNode(const Node& node)
{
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
    const UInt32 id = layer.m_id;
    const auto entry = m_project.m_layers.find(id);
    if (entry == m_project.m_layers.end())
        return;
    const auto nodes = m_project.m_nodes.find(id);
    if (nodes != m_project.m_nodes.end())
    {
        while (!nodes->second.empty())
        {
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

ErrorCode API::loadFromFile(const char* path)
{
    if (!path)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "No project file given");
    char buffer[PATH_CAPACITY];
    const size_t length = strnlen(path, PATH_CAPACITY);
    // A cut path would name another file.
    if (length >= PATH_CAPACITY)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Project path is longer than %u characters", unsigned(PATH_CAPACITY - 1));
    for (size_t i = 0; i <= length; ++i)
        buffer[i] = path[i] == '\\' ? '/' : path[i];
    FW_TRY(APIBase::loadFromFile(buffer));
    for (const auto& [callback, count] : m_loadingCallbacks)
        callback.m_callback(callback.m_userData);
    return ERROR_CODE_NONE;
}

ErrorCode API::loadFromArchive(const Archive& archive)
{
    FW_TRY(APIBase::loadFromArchive(archive));
    if (remapResourceIds())
        return ERROR_CODE_NONE;
    reset();
    return ReportFailure(ERROR_CODE_INVALID_DATA, FW_SOURCE_FILE, __LINE__,
                         "Unable to remap resource ids; project file seems corrupted");
}

bool API::remapResourceIds()
{
    bool succeeded = true;
    const auto apply = [&succeeded](RemapMap& pending, ResourceIdTable& table) {
        for (auto entry = pending.begin(); entry != pending.end();)
        {
            if (entry->second != REMAP_STATE_RELEASE)
            {
                ++entry;
                continue;
            }
            table.release(entry->first & 0xFFFFu);
            entry = pending.erase(entry);
        }
        for (const auto& [id, state] : pending)
            succeeded = table.claim(id) && succeeded;
        pending.clear();
    };
    apply(m_pendingAssetRemaps, m_assetIds);
    apply(m_pendingLayerRemaps, m_layerIds);
    apply(m_pendingNodeRemaps, m_nodeIds);
    return succeeded;
}

void API::bindStoringCallback(void (*callback)(void*), void* userData)
{
    ++m_storingCallbacks[{callback, userData}];
}

void API::unbindStoringCallback(void (*callback)(void*), void* userData)
{
    const auto entry = m_storingCallbacks.find({callback, userData});
    if (entry != m_storingCallbacks.end() && --entry->second == 0)
        m_storingCallbacks.erase(entry);
}

ErrorCode API::MinimizeCallback(void* userData)
{
    APIBase& runtime = *static_cast<APIBase*>(userData);
    Audio::AudioSystem& audio = runtime.m_audioSystem;
    if (audio.m_isPlaying && audio.isLoaded() && audio.stopDevice() == ERROR_CODE_NONE)
        audio.m_isPlaying = false;
    runtime.m_loadedTrackId = 0xFFFFFFFFu;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Runtime

// The frame update and the render phases.
namespace Framework::Runtime
{
namespace
{
// Node-table indices are the low 16 bits of an id.
constexpr UInt32 kNodeIndexCount = 0x10000;
// Entity chains deeper than this come from a broken or hostile project; the node then updates
// without waiting for the rest of its chain instead of running the stack out.
constexpr UInt32 kMaxEntityDepth = 1024;

// Kept from one update to the next so that the node pass allocates nothing in the steady state.
struct FrameState
{
    Vector<Node*> m_entityNodes;
    Vector<Node*> m_componentNodes;
    Vector<Node*> m_generatorNodes;
    Vector<Node*> m_animatedNodes; // a keyframed or modifier-driven property
    Vector<Node*> m_modifiedNodes; // a modifier-driven property
    Vector<Node*> m_suspendedNodes; // m_isEnabled cleared for this frame
    Map<UInt64, Node*> m_exclusiveNodes; // type hash -> the node that holds the type's place
    Map<UInt32, UInt32> m_previousActiveLayers;
    Byte m_archiveStorage[32768];
    Archive m_frameArchive{m_archiveStorage, sizeof(m_archiveStorage)};
    // The dependency walk's states by node index, relative to the current layer pass's stamp:
    // below it not visited, equal being visited, one above done. A new pass only moves the stamp.
    UInt32 m_visitStates[kNodeIndexCount] = {};
    UInt32 m_visitStamp = 0;
    // Every node of the project by index, rebuilt each update: the walk follows thousands of
    // references a frame, and a lookup through every layer's map for each would dominate it.
    Node* m_nodeIndex[kNodeIndexCount] = {};
    Vector<UInt32> m_indexedSlots;

    void startLayerPass()
    {
        if (m_visitStamp >= 0xFFFFFFF0u)
        {
            std::memset(m_visitStates, 0, sizeof(m_visitStates));
            m_visitStamp = 0;
        }
        m_visitStamp += 2;
    }

    void indexNodes(Runtime::Internal::Project::LayerNodeMap& layers)
    {
        for (const UInt32 slot : m_indexedSlots)
            m_nodeIndex[slot] = nullptr;
        m_indexedSlots.clear();
        // Ascending layers, first one kept: the node findNode finds.
        for (auto& [layerId, nodes] : layers)
            for (auto& [id, node] : nodes)
                if (Node*& slot = m_nodeIndex[id & 0xFFFFu]; !slot)
                {
                    slot = &node;
                    m_indexedSlots.pushBack(id & 0xFFFFu);
                }
    }

    Node* findNode(UInt32 id) const
    {
        Node* node = m_nodeIndex[id & 0xFFFFu];
        return node && node->m_id == id ? node : nullptr;
    }

    void clearLists()
    {
        for (Vector<Node*>* list : {&m_entityNodes, &m_componentNodes, &m_generatorNodes, &m_animatedNodes,
                                    &m_modifiedNodes, &m_suspendedNodes})
            list->clear();
    }
};

FrameState& GetFrameState()
{
    static FrameState s_state; // made at the first update
    return s_state;
}

// Truncation toward zero, saturating instead of overflowing; NaN gives 0.
Int32 TruncateFrame(double frame)
{
    if (!(frame == frame))
        return 0;
    if (frame >= 2147483647.0)
        return 0x7FFFFFFF;
    if (frame <= -2147483648.0)
        return Int32(-0x7FFFFFFF - 1);
    return static_cast<Int32>(frame);
}

bool RangesHold(const ResourceBase& record, Int32 frame)
{
    for (UInt32 i = 0; i < record.m_rangeCount; ++i)
    {
        const ResourceRange& range = record.getRange(i);
        if (range.m_start <= frame && frame <= range.m_end)
            return true;
    }
    return false;
}

bool IsAnimated(const NodeProperty& record)
{
    return (record.m_flags & NODE_PROPERTY_FLAG_KEYFRAMED) || (record.m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT &&
                                                               record.m_modifierConnector &&
                                                               record.m_modifierConnector->m_idCount > 0);
}

template <typename T>
T* AsClass(NodeBase* instance)
{
    return instance && instance->m_typeRecord->isSameType(GetTypeRecord<T>()) ? static_cast<T*>(instance) : nullptr;
}

void Suspend(FrameState& frame, Node& node)
{
    node.m_instance->m_isEnabled = false;
    frame.m_suspendedNodes.pushBack(&node);
}

// Writes the current value of every animated property of the node into the frame archive,
// then applies its keyframes at `time`.
void SaveAndApplyKeyframes(Archive& archive, Node& node, float time)
{
    Archive::Value& entry = archive.m_root.createValueForKey(Archive::Key(node.m_id));
    for (auto& [hash, record] : node.m_instance->m_nodeProperties)
    {
        if (!record.m_data || !IsAnimated(record))
            continue;
        if (record.m_serializeFunction)
            record.m_serializeFunction(&record, &archive, &entry.createValueForKey(Archive::Key(record.m_name)));
        if (!(record.m_flags & NODE_PROPERTY_FLAG_KEYFRAMED))
            continue;
        float* components = static_cast<float*>(record.m_data);
        const UInt32 count = GetNumericComponentCount(record.m_type);
        for (UInt32 c = 0; c < count; ++c)
            if (record.m_keyframeCount[c] > 0)
                components[c] = NodeProperty::evaluateKeyframes(&record, c, time);
    }
}

void RestoreProperties(const Archive& archive, Node& node)
{
    const Archive::Value* entry = archive.m_root.findValueForKey(Archive::Key(node.m_id));
    if (!entry || !node.m_instance)
        return;
    for (auto& [hash, record] : node.m_instance->m_nodeProperties)
        if (record.m_deserializeFunction)
            if (const Archive::Value* saved = entry->findValueForKey(Archive::Key(record.m_name)))
                record.m_deserializeFunction(node.m_instance, &record, saved);
}
} // namespace

ErrorCode API::update()
{
    if (!(m_stateFlags & STATE_FLAG_MINIMIZE_CALLBACK_BOUND) && Application::GetInstancePointer())
    {
        Application& application = Application::GetInstance();
        FW_TRY(application.bindMinimizeWindowCallback(MinimizeCallback, this));
        m_stateFlags |= STATE_FLAG_MINIMIZE_CALLBACK_BOUND;
    }

    updateTimeAndMusic();
    m_presentFlags = Rendering::PRESENT_FLAG_COLOR_DITHERING | Rendering::PRESENT_FLAG_TONE_MAPPING;
    loadAssets();
    // A failed commit is reported and the frame still runs: returning here would stop every later
    // frame at the same place while nodes, systems and camera stand still.
    ErrorCode commitCode = flushTextureCache();

    m_lightingSystem.m_requirements = 0;
    // Only the cameras that a camera node drives in this frame clear this again.
    SlotMap<Camera>& cameras = m_scene.m_cameras;
    for (UInt32 i = 0; i < cameras.m_count; ++i)
        cameras.m_objects[i].m_flags |= 1u;

    updateActiveLayers();
    runDeactivatedLayers();
    GetFrameState().m_exclusiveNodes.clear();

    if (const ErrorCode code = flushTextureCache(); commitCode == ERROR_CODE_NONE)
        commitCode = code;
    Scene::UpdateSkinning();

    m_elapsedTime = static_cast<float>((m_currentFrame - m_previousFrame) / FRAMES_PER_SECOND);
    m_previousFrame = m_currentFrame;
    // The failing system's own call is the report; the helper adds none of its own.
    if (const ErrorCode code = updateSystems(); code != ERROR_CODE_NONE)
        return code;
    installActiveCamera();
    return commitCode;
}

void API::stopMusic()
{
    Audio::AudioSystem& audio = m_audioSystem;
    if (audio.m_isPlaying && audio.isLoaded() && audio.stopDevice() == ERROR_CODE_NONE)
        audio.m_isPlaying = false;
}

void API::updateTimeAndMusic()
{
    if (m_playbackState == 1)
    {
        stopMusic();
        m_loadedTrackId = INVALID_ID;
        return;
    }
    if (m_playbackState != 0)
        return;

    const Application* application = Application::GetInstancePointer();
    const double delta = (application ? application->m_deltaTime : 0.0) * FRAMES_PER_SECOND;
    m_currentFrame += delta;
    if (m_currentFrame > double(m_project.m_end) || m_currentFrame < double(m_project.m_start))
        m_currentFrame = m_project.m_start;
    m_audioSyncFrame += delta;

    Audio::AudioSystem& audio = m_audioSystem;
    const auto track = m_project.m_assets.find(m_project.m_track);
    if (track == m_project.m_assets.end())
    {
        stopMusic();
        m_loadedTrackId = INVALID_ID;
        return;
    }
    const Asset& asset = track->second;
    // A load state of 1 means the file was imported again since the last update.
    if (asset.m_id != m_loadedTrackId || asset.m_loadState == 1)
    {
        m_loadedTrackId = INVALID_ID;
        ObjectRef<Sound> sound;
        if (GetAssetType(asset) == ASSET_TYPE_AUDIO && asset.m_objectIdCount > 0)
            sound = GetComponentData<Sound>(asset, 0);
        const Sound* record = sound.get();
        const Vector<Byte>* bytes = record && record->m_id < SceneObjectKind<Sound>::COMBINED_CAPACITY
                                        ? &Framework::Internal::g_soundData[record->m_id]
                                        : nullptr;
        if (!bytes || bytes->isEmpty())
        {
            stopMusic();
            return;
        }
        // Tried again by the next playing update.
        if (!audio.load(bytes->data(), bytes->size()))
            return;
        m_trackDuration = audio.m_duration;
        if (audio.startDevice() == ERROR_CODE_NONE)
            audio.m_isPlaying = true;
        m_loadedTrackId = asset.m_id;
        m_audioSyncFrame = 0.0;
    }

    // Timeline and music advance together; they part on a wrap, a time set from outside, a new
    // track or a resume, and only then is the music sought. NaN counts as parted.
    if (!(m_currentFrame == m_audioSyncFrame))
    {
        audio.seekToTimelineFrame(m_currentFrame, m_trackDuration);
        m_audioSyncFrame = m_currentFrame;
    }
    if (!audio.m_isPlaying && audio.isLoaded() && audio.startDevice() == ERROR_CODE_NONE)
        audio.m_isPlaying = true;
}

ErrorCode API::flushTextureCache()
{
    if (!g_textureCacheDirty)
        return ERROR_CODE_NONE;
    // The flag goes either way: a commit that failed would fail the same way every frame.
    g_textureCacheDirty = 0;
    const ErrorCode code = Scene::CommitToTextureCache();
    if (code == ERROR_CODE_NONE)
        return ERROR_CODE_NONE;
    FW_CALL_FAILED(code, "Scene::CommitToTextureCache()");
    return FW_CALL_FAILED(code, "FlushTextureCache()");
}

void API::updateActiveLayers()
{
    FrameState& frame = GetFrameState();
    Map<UInt32, UInt32>& previous = frame.m_previousActiveLayers;
    previous.clear();
    previous.swap(m_activeLayers);
    m_hasRootNodeThisFrame = false;
    // Node updates leave the project's tables alone, so the index holds for the whole pass.
    frame.indexNodes(m_project.m_nodes);

    for (auto& [layerId, layer] : m_project.m_layers)
    {
        if (!layer.m_isEnabled || !RangesHold(layer, TruncateFrame(m_currentFrame)))
            continue;
        const UInt32 ordinal = static_cast<UInt32>(m_activeLayers.size());
        m_activeLayers[layerId] = ordinal;
        previous.erase(layerId);
        const auto nodes = m_project.m_nodes.find(layerId);
        if (nodes == m_project.m_nodes.end())
            continue;

        // The layer's nodes see the time from the start of its first range, whichever range holds it.
        const double globalFrame = m_currentFrame;
        m_currentFrame -= layer.getRange(0).m_start;
        runLayer(layer, nodes->second);
        m_currentFrame = globalFrame;
    }
}

void API::runLayer(const Layer&, Internal::Project::NodeMap& nodes)
{
    FrameState& frame = GetFrameState();
    frame.startLayerPass();
    for (auto& [id, node] : nodes)
        if (node.m_instance)
            classifyNode(node);

    const float time = static_cast<float>(m_currentFrame);
    for (Node* node : frame.m_animatedNodes)
        SaveAndApplyKeyframes(frame.m_frameArchive, *node, time);
    for (Node* node : frame.m_modifiedNodes)
        if (node->m_instance->m_nodeSystem != NODE_SYSTEM_MODIFIERS)
            EvaluateModifiers(*this, node->m_instance);
    for (Node* node : frame.m_generatorNodes)
        node->m_instance->update(*this);
    for (Node* node : frame.m_entityNodes)
        visitEntityNode(*node, 0);
    for (Node* node : frame.m_componentNodes)
        node->m_instance->update(*this);
    for (Node* node : frame.m_animatedNodes)
        RestoreProperties(frame.m_frameArchive, *node);
    for (Node* node : frame.m_suspendedNodes)
        if (node->m_instance)
            node->m_instance->m_isEnabled = true;

    frame.m_frameArchive.reset();
    frame.clearLists();
}

void API::classifyNode(Node& node)
{
    FrameState& frame = GetFrameState();
    NodeBase* instance = node.m_instance;

    if (instance->m_isEnabled)
    {
        if (!RangesHold(node, TruncateFrame(m_currentFrame)))
            Suspend(frame, node);
        else if (instance->m_isExclusive && instance->m_nodeRef && instance->m_nodeRef->m_idCount > 0)
        {
            // One node per exclusive type runs enabled: the lowest priority, the first met on a tie.
            const auto [entry, isFirst] = frame.m_exclusiveNodes.try_emplace(instance->m_typeRecord->m_hash, &node);
            if (!isFirst)
            {
                Node& holder = *entry->second;
                const float holderPriority = holder.m_instance ? holder.m_instance->m_priority : 0.0f;
                if (holderPriority <= instance->m_priority)
                    Suspend(frame, node);
                else
                {
                    // A holder of an earlier layer has run already; it stays off until this layer ends.
                    if (holder.m_instance && holder.m_instance->m_isEnabled)
                        Suspend(frame, holder);
                    entry->second = &node;
                }
            }
        }
    }

    bool isAnimated = false;
    for (auto& [hash, record] : instance->m_nodeProperties)
    {
        if (!record.m_data || !IsAnimated(record))
            continue;
        if (!isAnimated)
            frame.m_animatedNodes.pushBack(&node);
        isAnimated = true;
        if (record.m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT && record.m_modifierConnector &&
            record.m_modifierConnector->m_idCount > 0)
        {
            frame.m_modifiedNodes.pushBack(&node);
            break;
        }
    }

    if (instance->m_nodeSystem == NODE_SYSTEM_GENERATORS)
    {
        frame.m_generatorNodes.pushBack(&node);
        return;
    }
    if (instance->m_nodeSystem == NODE_SYSTEM_MODIFIERS)
    {
        if (CodeModifierNode* code = AsClass<CodeModifierNode>(instance))
            code->m_code.updateScript(*this, code->m_script);
        ResetModifier(*static_cast<ModifierNodeBase*>(instance));
        return;
    }
    switch (instance->m_nodeType)
    {
    case NODE_TYPE_ENTITY:
        frame.m_entityNodes.pushBack(&node);
        break;
    case NODE_TYPE_COMPONENT:
        if (instance->m_nodeSystem == NODE_SYSTEM_PROCEDURALS)
            Internal::CreateProceduralObject(*instance, *this);
        frame.m_componentNodes.pushBack(&node);
        break;
    case NODE_TYPE_LOGIC:
        instance->update(*this);
        break;
    case NODE_TYPE_ROOT:
    {
        RootNode* root = AsClass<RootNode>(instance);
        if (m_hasRootNodeThisFrame)
        {
            if (root)
                root->dropTAA();
            break;
        }
        // The first root node of the frame, over all layers, decides the frame's settings.
        m_hasRootNodeThisFrame = true;
        if (root)
        {
            root->updateTAA(*this);
            if (root->m_useTAA)
                m_presentFlags |= PRESENT_FLAG_TEMPORAL_JITTER;
        }
        break;
    }
    }
}

void API::visitEntityNode(Node& node, UInt32 depth)
{
    FrameState& frame = GetFrameState();
    UInt32& state = frame.m_visitStates[node.m_id & 0xFFFFu];
    // Being visited means a cycle: the node that closes it updates first.
    if (state >= frame.m_visitStamp)
        return;
    state = frame.m_visitStamp;
    NodeBase* instance = node.m_instance;
    if (depth < kMaxEntityDepth)
    {
        for (const auto& [hash, references] : instance->m_nodeRefs)
        {
            if (!references)
                continue;
            for (UInt32 i = 0; i < references->m_idCount; ++i)
            {
                // Nodes of other and of inactive layers are walked too.
                Node* target = frame.findNode(references->getId(i));
                if (target && target->m_instance && target->m_instance->m_nodeType == NODE_TYPE_ENTITY)
                    visitEntityNode(*target, depth + 1);
            }
        }
    }
    else
        FW_WARN("Entity node `%s' is more than %u references deep; it updates before the nodes it refers to",
                node.m_name, unsigned(kMaxEntityDepth));
    instance->update(*this);
    state = frame.m_visitStamp + 1;
}

void API::runDeactivatedLayers()
{
    // The global time: these layers hold no range of it any more.
    for (const auto& [layerId, ordinal] : GetFrameState().m_previousActiveLayers)
    {
        if (m_project.m_layers.find(layerId) == m_project.m_layers.end())
            continue;
        const auto nodes = m_project.m_nodes.find(layerId);
        if (nodes == m_project.m_nodes.end())
            continue;
        for (auto& [id, node] : nodes->second)
        {
            NodeBase* instance = node.m_instance;
            if (!instance)
                continue;
            if (instance->m_nodeSystem == NODE_SYSTEM_MODIFIERS)
                ResetModifier(*static_cast<ModifierNodeBase*>(instance));
            else if (RootNode* root = AsClass<RootNode>(instance))
                root->dropTAA();
            else
            {
                // One last update with the node disabled releases what it drives.
                const bool wasEnabled = instance->m_isEnabled;
                instance->m_isEnabled = false;
                instance->update(*this);
                instance->m_isEnabled = wasEnabled;
            }
        }
    }
}

ErrorCode API::updateSystems()
{
    FW_TRY(m_audioSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_splineSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_cloningSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_shadingSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_texturingSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_proceduralSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_lightingSystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_geometrySystem.update(m_scene, m_elapsedTime));
    FW_TRY(m_particleSystem.update(m_scene, m_elapsedTime));
    return ERROR_CODE_NONE;
}

void API::installActiveCamera()
{
    Camera& current = Rendering::s_currentCamera;
    const ObjectRef<Camera> active = m_scene.getActiveCamera();
    if (const Camera* camera = active.get())
    {
        current.m_type = camera->m_type;
        current.m_flags = camera->m_flags;
        current.m_eye = camera->m_eye;
        current.m_target = camera->m_target;
        current.m_up = camera->m_up;
        current.m_aspectRatio = camera->m_aspectRatio;
        current.m_fieldOfView = camera->m_fieldOfView;
        current.m_near = camera->m_near;
        current.m_far = camera->m_far;
        // The view below already carries the transform; a reference into this runtime's scene
        // would outlive it in the process-wide current camera.
        current.m_transform = ObjectRef<Transform>();
        if (const Transform* transform = camera->m_transform.get())
        {
            // The transform moves the camera from where its own look-at puts it.
            const glm::dmat4 view = glm::lookAtRH(glm::dvec3(camera->m_eye), glm::dvec3(camera->m_target),
                                                  glm::dvec3(camera->m_up));
            const glm::dmat4 world = glm::inverse(view) * glm::dmat4(transform->m_matrix);
            const glm::dmat4 worldToCamera = glm::inverse(world);
            const glm::dvec3 z = glm::normalize(glm::dvec3(worldToCamera[0][2], worldToCamera[1][2], worldToCamera[2][2]));
            const glm::dvec3 y = glm::normalize(glm::dvec3(worldToCamera[0][1], worldToCamera[1][1], worldToCamera[2][1]));
            const glm::dvec3 eye(world[3]);
            current.m_eye = glm::vec3(eye);
            current.m_target = glm::vec3(eye - z);
            current.m_up = glm::vec3(y);
        }
    }
    else
    {
        current.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        current.m_flags = Rendering::CAMERA_FLAG_JITTER;
        current.m_eye = glm::vec3(0.0f);
        current.m_target = glm::vec3(0.0f, 0.0f, -1.0f);
        current.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        current.m_aspectRatio = 16.0f / 9.0f;
        current.m_fieldOfView = 0.69813174f;
        current.m_near = 0.1f;
        current.m_far = 10000.0f;
        current.m_transform = ObjectRef<Transform>();
    }
    if (Application* application = Application::GetInstancePointer())
    {
        // The render area is fitted to the camera's aspect; the projection uses the window's.
        application->m_pendingViewRequest.m_aspectRatio = current.m_aspectRatio;
        if (application->m_windowHeight != 0)
            current.m_aspectRatio = float(application->m_windowWidth) / float(application->m_windowHeight);
    }
}

ErrorCode API::renderGBuffers()
{
    static const Rendering::GeometryBuffer::DrawCallbacks drawCallbacks = {nullptr, nullptr, nullptr, nullptr};
    FW_TRY(renderGBuffers(drawCallbacks));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderGBuffers(const Rendering::GeometryBuffer::DrawCallbacks& drawCallbacks)
{
    RenderPhaseContext context = {this, &drawCallbacks};
    const Rendering::GeometryBuffer::DrawCallbacks renderCallbacks = {&API::preDraw, &API::drawDeferred,
                                                                      &API::postProcess, &context};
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
    if (caller.m_preDrawCallback)
        caller.m_preDrawCallback(scene, caller.m_userData);
    FW_TRY(self.m_lightingSystem.preDraw(scene));
    FW_TRY(self.m_particleSystem.preDraw(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::drawDeferred(Scene& scene, void* userData)
{
    const RenderPhaseContext& context = *static_cast<const RenderPhaseContext*>(userData);
    API& self = *context.m_runtime;
    const Rendering::GeometryBuffer::DrawCallbacks& caller = *context.m_drawCallbacks;
    FW_TRY(self.m_compositingSystem.drawDeferred(scene));
    if (caller.m_drawDeferredCallback)
        caller.m_drawDeferredCallback(scene, caller.m_userData);
    FW_TRY(self.m_lightingSystem.drawDeferred(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::postProcess(Scene& scene, void* userData)
{
    const RenderPhaseContext& context = *static_cast<const RenderPhaseContext*>(userData);
    API& self = *context.m_runtime;
    const Rendering::GeometryBuffer::DrawCallbacks& caller = *context.m_drawCallbacks;
    if (caller.m_postProcessCallback)
        caller.m_postProcessCallback(scene, caller.m_userData);
    FW_TRY(self.m_lightingSystem.postProcess(scene));
    FW_TRY(self.m_compositingSystem.postProcess(scene));
    FW_TRY(self.m_particleSystem.postProcess(scene));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderCompositing()
{
    Rendering::RenderInterface::s_jitter[0] = Rendering::RenderInterface::s_jitter[1] = 0.0f;
    FW_TRY(m_compositingSystem.update(m_scene, m_elapsedTime));
    return ERROR_CODE_NONE;
}

ErrorCode API::renderPresent()
{
    Rendering::Texture2D& color = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR);
    const ErrorCode code =
        Rendering::RenderInterface::Present(color, m_presentFlags & ~UInt32(PRESENT_FLAG_TEMPORAL_JITTER));
    if (code != ERROR_CODE_NONE)
        FW_CALL_FAILED(code, "Rendering::RenderInterface::Present(Rendering::GeometryBuffer::Get(GBUFFER_COLOR), "
                             "m_presentFlags & ~4)");
    // The jitter stays in force through the next frame's update and fill, and is zero in compositing.
    if (m_presentFlags & PRESENT_FLAG_TEMPORAL_JITTER)
    {
        const Application* application = Application::GetInstancePointer();
        Rendering::Internal::CalculatePresentJitter(application ? application->m_frameIndex : 0, color.m_width,
                                                    color.m_height, Rendering::RenderInterface::s_jitter);
    }
    return code;
}
} // namespace Framework::Runtime

#include "Framework/Runtime/Runtime.h"

#include "Framework/Application.h"
#include "Framework/Audio/AudioSystem.h"
#include "Framework/Audio/SoundImport.h"
#include "Framework/Cloning/Cloning.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/LightingComponentNodes.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/PathtracerNode.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/RootNode.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Framework/Shading/Shading.h"
#include "Framework/Splines/Splines.h"
#include "Framework/Texturing/Texturing.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <cstring>

// The frame update: time and music, assets, the nodes of the active layers, the engine systems
// and, among them, the active camera.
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
    // Image generators updated this frame, over all layers: their texture index is written again
    // once the texture nodes ran and the texture cache is committed.
    Vector<ImageBasedGeneratorNode*> m_imageGenerators;
    Map<UInt64, Node*> m_exclusiveNodes; // type hash -> the node that holds the type's place
    Map<UInt32, UInt32> m_previousActiveLayers;
    Byte m_archiveStorage[32768];
    Archive m_frameArchive{m_archiveStorage, sizeof(m_archiveStorage)};
    // The dependency walk's states by node index, relative to the current layer pass's stamp:
    // below it not visited, equal being visited, one above done. A new pass only moves the stamp.
    UInt32 m_visitStates[kNodeIndexCount] = {};
    UInt32 m_visitStamp = 0;
    UInt32 m_modifierFrame = 0; // the current update's ModifierFrame stamp, never 0
    double m_globalFrame = 0.0; // the timeline's frame of the current update, whichever layer runs
    // Every node of the project by index, rebuilt each update: the walk follows thousands of
    // references a frame, and a lookup through every layer's map for each would dominate it.
    Node* m_nodeIndex[kNodeIndexCount] = {};
    Vector<UInt32> m_indexedSlots;

    // Every modifier is made ready again by the first layer pass of the update that reaches it.
    void startFrame(double globalFrame)
    {
        if (++m_modifierFrame == 0)
            m_modifierFrame = 1;
        m_globalFrame = globalFrame;
    }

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

bool IsModifierDriven(const NodeProperty& record)
{
    return record.m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT && record.m_modifierConnector &&
           record.m_modifierConnector->m_idCount > 0;
}

bool IsAnimated(const NodeProperty& record)
{
    return (record.m_flags & NODE_PROPERTY_FLAG_KEYFRAMED) || IsModifierDriven(record);
}

template <typename T>
T* AsClass(NodeBase* instance)
{
    return instance && instance->m_typeRecord->isSameType(GetTypeRecord<T>()) ? static_cast<T*>(instance) : nullptr;
}

// An enabled node of an exclusive class competes for its type while it is linked and in range.
bool IsLinkedExclusive(const NodeBase& instance)
{
    return instance.m_isExclusive && instance.m_nodeRef && instance.m_nodeRef->m_idCount > 0;
}

// One node of each exclusive type runs enabled: the smallest priority, and on a tie the smaller
// id, the order one layer meets its nodes in, so that which layer holds a node never decides.
// Chosen over all active layers before any runs: a winner met in a later layer would find the
// earlier holder already run, its components made.
template <typename IsActive>
void ChooseExclusiveNodes(Internal::Project& project, double currentFrame, const IsActive& isActive,
                          Map<UInt64, Node*>& winners)
{
    for (auto& [layerId, layer] : project.m_layers)
    {
        const auto nodes = project.m_nodes.find(layerId);
        if (nodes == project.m_nodes.end() || !isActive(layer))
            continue;
        // The time the layer's nodes see.
        const Int32 layerFrame = TruncateFrame(currentFrame - layer.getRange(0).m_start);
        for (auto& [id, node] : nodes->second)
        {
            const NodeBase* instance = node.m_instance;
            if (!instance || !instance->m_isEnabled || !IsLinkedExclusive(*instance) || !RangesHold(node, layerFrame))
                continue;
            const auto [entry, isFirst] = winners.try_emplace(instance->m_typeRecord->m_hash, &node);
            const Node& holder = *entry->second;
            const float holderPriority = holder.m_instance->m_priority, priority = instance->m_priority;
            if (!isFirst && !(holderPriority < priority || (holderPriority == priority && holder.m_id <= node.m_id)))
                entry->second = &node;
        }
    }
    // The path tracer and the ray-traced GI both write the frame's diffuse light and reflections,
    // and the one that ran last would show. Where both would run, the path tracer, which traces
    // both from the same paths, lights the frame alone and the GI runs disabled.
    if (winners.contains(GetTypeRecord<PathtracerNode>().m_hash))
        if (const auto gi = winners.find(GetTypeRecord<RaytracedGINode>().m_hash); gi != winners.end())
            gi->second = nullptr;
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
        // Modifiers blend into the keyed value and their walk checks the result.
        if (!IsModifierDriven(record))
            NodeProperty::keepFinite(&record, count, *node.m_instance);
    }
}

// A modifier's script upkeep and reset, for its layer's pass and for the pass that readies it.
void ResetModifierForFrame(APIBase& runtime, ModifierNodeBase& modifier)
{
    if (CodeModifierNode* code = AsClass<CodeModifierNode>(&modifier))
        code->m_code.updateScript(runtime, code->m_script);
    ResetModifier(modifier);
}

// Readies a modifier in the first layer pass of the frame that reaches it, whichever layer holds
// it: upkeep and reset, then its keyframes at the pass's time, its animated properties saved for
// the pass's end like those of the layer's own nodes. Later passes take the output it gives here.
// Outside its own ranges it is left out of the frame, whichever layer reaches it: they are tested
// at its own layer's time, as that layer's pass tests them when it runs.
void ReadyModifier(APIBase& runtime, Node& node)
{
    auto& modifier = *static_cast<ModifierNodeBase*>(node.m_instance);
    ResetModifierForFrame(runtime, modifier);
    FrameState& frame = GetFrameState();
    const Layer* layer = runtime.findNodeLayer(&node);
    if (!RangesHold(node, TruncateFrame(frame.m_globalFrame - (layer ? layer->getRange(0).m_start : 0))))
    {
        modifier.m_evaluationState = 2;
        modifier.m_isLeftOut = true;
        return;
    }
    for (auto& [hash, record] : modifier.m_nodeProperties)
        if (record.m_data && IsAnimated(record))
        {
            SaveAndApplyKeyframes(frame.m_frameArchive, node, static_cast<float>(runtime.m_currentFrame));
            frame.m_animatedNodes.pushBack(&node);
            return;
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
    ErrorCode commitCode = flushTextureCache(true);

    m_lightingSystem.m_requirements = 0;
    // Only the cameras that a camera node drives in this frame clear this again.
    SlotMap<Camera>& cameras = m_scene.m_cameras;
    for (UInt32 i = 0; i < cameras.m_count; ++i)
        cameras.m_objects[i].m_flags |= 1u;

    updateActiveLayers();
    runDeactivatedLayers();
    GetFrameState().m_exclusiveNodes.clear();

    if (const ErrorCode code = flushTextureCache(false); commitCode == ERROR_CODE_NONE)
        commitCode = code;
    Vector<ImageBasedGeneratorNode*>& imageGenerators = GetFrameState().m_imageGenerators;
    for (ImageBasedGeneratorNode* generator : imageGenerators)
        generator->writeImageSlot(*this);
    imageGenerators.clear();
    Scene::UpdateSkinning();

    m_elapsedTime = static_cast<float>((m_currentFrame - m_previousFrame) / FRAMES_PER_SECOND);
    m_previousFrame = m_currentFrame;
    // The failing system's own call is the report; the helper adds none of its own. The active
    // camera is installed among the systems' updates (see there).
    if (const ErrorCode code = updateSystems(); code != ERROR_CODE_NONE)
        return code;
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
        // Started below, once the seek is asked for: the device's first block is then already
        // the timeline's, not the track's first.
        m_loadedTrackId = asset.m_id;
        m_audioSyncFrame = 0.0;
    }

    // Timeline and music advance together; they part on a wrap, a time set from outside, a new
    // track or a resume, and only then is the music sought. NaN counts as parted.
    if (!(m_currentFrame == m_audioSyncFrame))
    {
        // The timeline stands here as of the end of the frame its step measured; it has gone on
        // with the clock since (through this frame's start and loading the track), and goes on
        // until the device plays the sought block. Without a main loop it stands here now.
        const double time = application && application->m_frameEndTime > 0.0 ? application->m_frameEndTime
                                                                             : audio.getClockTime();
        audio.seekToTimelineFrame(m_currentFrame, m_trackDuration, time);
        m_audioSyncFrame = m_currentFrame;
    }
    if (!audio.m_isPlaying && audio.isLoaded() && audio.startDevice() == ERROR_CODE_NONE)
        audio.m_isPlaying = true;
}

namespace
{
// Like the texture cache itself, one for the process.
bool s_textureCommitFailed = false;
} // namespace

ErrorCode API::flushTextureCache(bool frameStart)
{
    if (!g_textureCacheDirty)
        return ERROR_CODE_NONE;
    // A failed commit keeps the flag and is tried once more at the start of the next frame, so
    // textures left without a slot by a passing shortage get one. A lasting failure is reported
    // once and does not rebuild the arrays (and lose what the GPU wrote into them) every frame.
    const bool retrying = s_textureCommitFailed;
    if (retrying && !frameStart)
        return ERROR_CODE_NONE;
    const ErrorCode code = Scene::CommitToTextureCache();
    s_textureCommitFailed = code != ERROR_CODE_NONE && !retrying;
    if (!s_textureCommitFailed)
        g_textureCacheDirty = 0;
    if (code == ERROR_CODE_NONE || retrying)
        return code;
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
    frame.startFrame(m_currentFrame);
    // Node updates leave the project's tables alone, so the index holds for the whole pass.
    frame.indexNodes(m_project.m_nodes);
    const Int32 currentFrame = TruncateFrame(m_currentFrame);
    const auto isActive = [&](const Layer& layer) { return layer.m_isEnabled && RangesHold(layer, currentFrame); };

    // Filter nodes update after the texture nodes they filter and ask them for their textures
    // then. Asked first, a texture node makes its own texture in its own update, where the
    // readers after it and the texturing system find it: a filter takes effect in the frame
    // it appears, also over layers.
    for (auto& [layerId, layer] : m_project.m_layers)
        if (const auto nodes = m_project.m_nodes.find(layerId); nodes != m_project.m_nodes.end() && isActive(layer))
            for (auto& [id, node] : nodes->second)
                if (NodeBase* instance = node.m_instance;
                    instance && instance->m_nodeType == NODE_TYPE_COMPONENT && instance->m_nodeSystem == NODE_SYSTEM_TEXTURING)
                    static_cast<TexturingComponentNodeBase*>(instance)->requestTextures(*this);

    ChooseExclusiveNodes(m_project, m_currentFrame, isActive, frame.m_exclusiveNodes);

    for (auto& [layerId, layer] : m_project.m_layers)
    {
        if (!isActive(layer))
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
    const ModifierFrame modifierFrame{frame.m_modifierFrame, &ReadyModifier};
    for (Node* node : frame.m_modifiedNodes)
        EvaluateModifiers(*this, node->m_instance, modifierFrame);
    for (Node* node : frame.m_generatorNodes)
    {
        node->m_instance->update(*this);
        if (auto* image = AsClass<ImageBasedGeneratorNode>(node->m_instance))
            frame.m_imageGenerators.pushBack(image);
    }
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
        else if (IsLinkedExclusive(*instance))
        {
            // The winners were chosen over all active layers before any of them ran.
            const auto winner = frame.m_exclusiveNodes.find(instance->m_typeRecord->m_hash);
            if (winner == frame.m_exclusiveNodes.end() || winner->second != &node)
                Suspend(frame, node);
        }
    }

    // A modifier is readied by the first pass of the frame that reaches it (ReadyModifier), maybe
    // an earlier layer's; until then it holds no output, nor does one that no pass reaches.
    if (instance->m_nodeSystem == NODE_SYSTEM_MODIFIERS)
    {
        auto& modifier = *static_cast<ModifierNodeBase*>(instance);
        if (modifier.m_readyFrame != frame.m_modifierFrame)
            ResetModifierForFrame(*this, modifier);
        return;
    }

    bool isAnimated = false;
    for (auto& [hash, record] : instance->m_nodeProperties)
    {
        if (!record.m_data || !IsAnimated(record))
            continue;
        if (!isAnimated)
            frame.m_animatedNodes.pushBack(&node);
        isAnimated = true;
        if (IsModifierDriven(record))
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
    switch (instance->m_nodeType)
    {
    case NODE_TYPE_ENTITY:
        frame.m_entityNodes.pushBack(&node);
        break;
    case NODE_TYPE_COMPONENT:
        if (instance->m_nodeSystem == NODE_SYSTEM_PROCEDURALS)
            static_cast<ProceduralNodeBase*>(instance)->createObject(*this);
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
        visitReferencedEntities(*instance, depth, true);
    else
        FW_WARN("Entity node `%s' is more than %u references deep; it updates before the nodes it refers to",
                node.m_name, unsigned(kMaxEntityDepth));
    instance->update(*this);
    state = frame.m_visitStamp + 1;
}

void API::visitReferencedEntities(const NodeBase& instance, UInt32 depth, bool throughGenerators)
{
    FrameState& frame = GetFrameState();
    for (const auto& [hash, references] : instance.m_nodeRefs)
    {
        if (!references)
            continue;
        for (UInt32 i = 0; i < references->m_idCount; ++i)
        {
            // Nodes of other and of inactive layers are walked too.
            Node* target = frame.findNode(references->getId(i));
            if (!target || !target->m_instance)
                continue;
            if (target->m_instance->m_nodeType == NODE_TYPE_ENTITY)
                visitEntityNode(*target, depth + 1);
            // The entities a listed generator reads (an image generator's texture node) come
            // first as well: a texture that reads another is then queued after it.
            else if (throughGenerators && target->m_instance->m_nodeSystem == NODE_SYSTEM_GENERATORS)
                visitReferencedEntities(*target->m_instance, depth + 1, false);
        }
    }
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
    // The cameras are final once the clones stand in for theirs, and the systems after this point
    // work for this frame's view: the terrain refines around its eye, the particles sort back to
    // front for it. Installed later, they would follow the previous frame's, the old shot on a cut.
    installActiveCamera();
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
} // namespace Framework::Runtime

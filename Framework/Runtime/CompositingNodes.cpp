/*
 * Drives a scene camera from a node's settings, optionally moved by an animation that was imported
 * with one of the project's assets. Each update first makes sure the camera exists in the current
 * scene, then resolves the chosen name and asset id to an animation aimed at that camera,
 * evaluates it, and applies the node's own translation, rotation and scale on top. A key hashed
 * from the choice is remembered between updates, so an unchanged choice skips the search. The
 * editor and the project reader only alter the name and id; the next update notices the new key
 * and rebuilds the animation. Aspect ratio and field of view are written last, onto the camera the
 * earlier steps provided.
 */
#include "Framework/Runtime/CompositingNodes.h"

#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Framework::Runtime
{
namespace
{
// Writer and reader share these keys. Changing one makes projects saved earlier lose that value on
// load, because the reader leaves a member alone when its key is absent.
const Archive::Key kAnimationNameKey("m_animationName");
const Archive::Key kAnimationAssetIdKey("m_animationAssetId");

// The name an imported object is listed and matched by.
const char* GetObjectName(const ObjectMetadata* metadata)
{
    const char* name = metadata ? metadata->get(METADATA_KEY_NAME) : nullptr;
    // The placeholder is also what gets stored when an unnamed animation is picked, so later
    // lookups must compare through this function to find that animation again.
    return name && name[0] != '\0' ? name : "<untitled>";
}

// Whether the object was loaded from the file of that name (compared byte for byte: the
// project's names are matched as they were written).
bool IsFromFile(const ObjectMetadata* metadata, const char* filename)
{
    const char* file = metadata ? metadata->get(METADATA_KEY_ASSET_FILENAME) : nullptr;
    return file && std::strcmp(file, filename) == 0;
}

// Null when the id is not in the project. The pointer refers into the project's asset map, so use
// it at once rather than keeping it.
const Asset* FindAsset(const APIBase& runtime, UInt32 id)
{
    const auto entry = runtime.m_project.m_assets.find(id);
    return entry != runtime.m_project.m_assets.end() ? &entry->second : nullptr;
}

bool IsMissing(const Asset& asset)
{
    return (asset.m_loadFlags & Asset::LOAD_FLAG_FILE_NOT_FOUND) != 0;
}

// The camera of the file that the animation moves and that is re-targeted onto the node's: a
// named one before an unnamed one, the smallest name among named ones, the first unnamed one.
ObjectRef<Camera> FindSourceCamera(Scene& scene, const Animation& animation, const char* filename)
{
    ObjectRef<Camera> best;
    const char* bestName = nullptr;
    SlotMap<Camera>& cameras = scene.m_cameras;
    for (UInt32 i = 0; i < cameras.m_count; ++i)
    {
        const ObjectRef<Camera> camera(cameras.m_denseToHandle[i], &cameras);
        const ObjectMetadata* metadata = scene.getObjectMetadataMap(camera);
        if (!IsFromFile(metadata, filename) || !Scene::AnimationTargetsObject(animation.m_id, cameras.m_objects[i].m_id))
            continue;
        // The metadata cannot be null here, since IsFromFile has already rejected that case.
        const char* name = metadata->get(METADATA_KEY_NAME);
        const bool named = name && name[0] != '\0';
        // For cameras named "", "B", "A" in that order, the unnamed one is taken first, "B"
        // replaces it because no name is held yet, and "A" replaces "B". An unnamed camera met
        // later changes nothing, so the result depends on the storage order only among unnamed
        // cameras.
        if (!best.isValid() || (named && (!bestName || std::strcmp(name, bestName) < 0)))
        {
            best = camera;
            bestName = named ? name : nullptr;
        }
    }
    return best;
}
} // namespace

namespace Internal
{
// Hashes the id with FNV-1a, low byte first, and mixes it into the name's hash. The mix treats its
// two halves differently, so the name and the id do not simply cancel out as they could under a
// plain exclusive or.
UInt64 GetAnimationSourceKey(const std::string& animationName, UInt32 assetId)
{
    const UInt64 nameHash = HashName(animationName.c_str());
    UInt64 idHash = 0xcbf29ce484222325ull;
    for (UInt32 i = 0; i < 4; ++i)
    {
        idHash ^= (assetId >> (8 * i)) & 0xFFu;
        idHash *= 0x100000001b3ull;
    }
    return nameHash ^ (idHash + 0x9e3779b9ull + (nameHash << 6) + (nameHash >> 2));
}

// Wraps t into the range beginning at start, with end itself landing on start. For the range 1 to
// 3, t = 3 gives 1 and t = 3.5 gives 1.5. An empty, reversed or NaN range returns start, which
// also keeps a zero divisor out of fmod.
float LoopAnimationTime(float t, float start, float end)
{
    const float duration = end - start;
    if (!(duration > 0.0f))
        return start;
    float r = std::fmod(t - start, duration);
    // fmod keeps the sign of its first argument: with the range 1 to 3, t = 0.5 leaves -0.5, which
    // becomes 1.5 here and so returns 2.5.
    if (r < 0.0f)
        r += duration;
    return start + r;
}

// Returns false and leaves aspectRatio untouched for a mode outside the table, so the caller can
// pass the camera's field directly. The table is indexed by mode and must keep the order of the
// node's modes.
bool GetCameraModeAspectRatio(Int32 mode, float& aspectRatio)
{
    static constexpr float kAspectRatios[CameraNode::MODE_COUNT] = {1.0f, 0.75f, 4.0f / 3.0f, 16.0f / 9.0f, 7.0f / 3.0f, 3.2f};
    if (mode < 0 || mode >= Int32(CameraNode::MODE_COUNT))
        return false;
    aspectRatio = kAspectRatios[mode];
    return true;
}

// Rebuilds the list from the scene's animations, leaving out those without a file name, without
// targets, or whose file belongs to no project asset. Clearing the list invalidates entry pointers
// from an earlier call.
void GatherAnimationSources(APIBase& runtime, Vector<AnimationSourceEntry>& entries)
{
    entries.clear();
    Scene& scene = runtime.m_scene;
    SlotMap<Animation>& animations = scene.m_animations;
    for (UInt32 i = 0; i < animations.m_count; ++i)
    {
        const ObjectRef<Animation> animation(animations.m_denseToHandle[i], &animations);
        const ObjectMetadata* metadata = scene.getObjectMetadataMap(animation);
        const char* file = metadata ? metadata->get(METADATA_KEY_ASSET_FILENAME) : nullptr;
        if (!file || !Scene::AnimationHasTargets(animations.m_objects[i].m_id))
            continue;
        UInt32 assetId = INVALID_ID;
        // There is no early exit, so if several assets share the file name, the last one visited
        // supplies the id.
        for (const auto& [id, asset] : runtime.m_project.m_assets)
            if (asset.m_filename == file)
                assetId = id;
        if (assetId != INVALID_ID)
            entries.pushBack({GetObjectName(metadata), assetId});
    }
}

// Looks the source up by name and returns a pointer into entries, or null. An unmatched source is
// wiped only when its asset has left the project; while the asset is still there, the choice is
// kept so that it can resolve again later.
const AnimationSourceEntry* ResolveAnimationSourceEntry(APIBase& runtime, const Vector<AnimationSourceEntry>& entries,
                                                        CompositingEntityNodeBase::CameraAnimationSource& source)
{
    for (const AnimationSourceEntry& entry : entries)
        if (entry.m_name == source.m_animationName)
            return &entry;
    if (!FindAsset(runtime, source.m_animationAssetId))
    {
        source.m_animationName.clear();
        source.m_animationAssetId = INVALID_ID;
    }
    return nullptr;
}
} // namespace Internal

CompositingEntityNodeBase::CompositingEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_COMPOSITING)
{
}

// The cached scene must still be alive here, because the release calls into it.
CompositingEntityNodeBase::~CompositingEntityNodeBase() { releaseObjects(); }

// Destroys the camera and animation in the scene that made them and returns the node to its state
// before the first update. With no cached scene it only resets the members, so repeated calls do
// no harm.
void CompositingEntityNodeBase::releaseObjects()
{
    if (m_cachedScene)
    {
        m_cachedScene->destroyObject(m_camera);
        m_cachedScene->destroyObject(m_animation);
    }
    m_camera = ObjectRef<Camera>();
    m_animation = ObjectRef<Animation>();
    m_isCameraCreated = false;
    m_cachedScene = nullptr;
    // The animation went with the scene: the next scene resolves the source again rather than
    // taking the unchanged key for a source already in place.
    m_animationSource.m_sourceKey = 0;
}

namespace Internal
{
// Replaces target when the choice or its asset has changed, and otherwise returns early. The
// camera must already exist, as the new animation is aimed at it. Target stays empty if nothing is
// chosen, the asset is unknown or its file is missing, or no animation matches.
void ResolveAnimationSource(APIBase& runtime, CompositingEntityNodeBase::CameraAnimationSource& source,
                            ObjectRef<Animation>& target, const ObjectRef<Camera>& camera)
{
    const UInt64 key = GetAnimationSourceKey(source.m_animationName, source.m_animationAssetId);
    const Asset* asset = source.m_animationName.empty() ? nullptr : FindAsset(runtime, source.m_animationAssetId);
    // Loaded or reloaded in this update: the animations it made are new.
    if (asset && asset->m_loadState == 1)
        source.m_sourceKey = key + 1;
    // A load in this update stored key + 1 above, which can never equal key, so the search runs
    // even though the choice is the same.
    if (key == source.m_sourceKey)
        return;

    Scene& scene = runtime.m_scene;
    // The old animation goes before the outcome is known, so a choice that fails to resolve does
    // not leave the camera following the previous one.
    scene.destroyObject(target);
    target = ObjectRef<Animation>();
    if (!asset)
    {
        // Remembering the key for an empty result too stops this branch from repeating every
        // update.
        source.m_sourceKey = key;
        return;
    }
    // Tried again every update until the file turns up.
    if (IsMissing(*asset))
    {
        source.m_sourceKey = 0;
        return;
    }
    // Stored before the search: if no animation matches, the search is not repeated until the
    // choice changes, the asset loads again or the objects are released.
    source.m_sourceKey = key;

    const char* filename = asset->m_filename.c_str();
    SlotMap<Animation>& animations = scene.m_animations;
    for (UInt32 i = 0; i < animations.m_count; ++i)
    {
        const ObjectRef<Animation> animation(animations.m_denseToHandle[i], &animations);
        const ObjectMetadata* metadata = scene.getObjectMetadataMap(animation);
        // Both file and name must match, since different files may hold animations of the same
        // name.
        if (!IsFromFile(metadata, filename) || source.m_animationName != GetObjectName(metadata))
            continue;
        const ObjectRef<Camera> sourceCamera = FindSourceCamera(scene, animations.m_objects[i], filename);
        target = scene.createAnimationSource(animation, sourceCamera, camera);
        break;
    }
}
} // namespace Internal

void CompositingEntityNodeBase::resolveAnimationSource(APIBase& runtime)
{
    Internal::ResolveAnimationSource(runtime, m_animationSource, m_animation, m_camera);
}

void CompositingEntityNodeBase::updateCamera(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    if (m_cachedScene != &scene)
        releaseObjects();
    // Must follow the release above, which needs the old pointer to destroy objects in the scene
    // that owns them.
    m_cachedScene = &scene;
    if (!m_isCameraCreated)
    {
        m_camera = scene.createObject<Camera>();
        if (!m_camera.isValid())
            FW_NODE_CREATION_FAILED(*this, "camera object");
        m_isCameraCreated = true;
    }
    Camera* camera = m_camera.get();
    if (!camera)
        return;

    camera->m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    // Offered as the active camera only while enabled and linked; always with the jitter.
    const bool isLinked = m_nodeRef && m_nodeRef->m_idCount > 0;
    camera->m_flags = Rendering::CAMERA_FLAG_JITTER | (m_isEnabled && isLinked ? 0u : OBJECT_FLAG_HIDDEN);

    camera->m_transform = GetLinkedTransform(runtime, m_transform);

    // Runs after the camera is created, because the animation is bound to it, and before the pose
    // is computed from that animation.
    resolveAnimationSource(runtime);

    // Stays the identity without an animation, leaving the node's own transform as the whole pose.
    glm::dmat4 world(1.0);
    if (const Animation* animation = m_animation.get())
    {
        // The animation poses the camera from the rest pose.
        GetCameraLookAt(glm::dmat4(1.0), *camera);
        // The offset alone sets the time when playback is off. When it is on, frames count at 24
        // per unit of time: offset 0.5 at frame 48 gives 2.5.
        float t = m_animationTimeOffset;
        if (m_playAnimationSource)
            t += static_cast<float>(runtime.m_currentFrame) / 24.0f;
        if (m_loopAnimationSource)
            t = Internal::LoopAnimationTime(t, animation->getStartTime(), animation->getEndTime());
        Scene::EvaluateAnimation(animation->m_id, t);
        // Reads the evaluated pose back as a matrix so that the node's transform can be combined
        // with it below.
        GetCameraTransform(*camera, world);
    }
    glm::mat4 local(1.0f);
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, local);
    // With the animated pose on the left, the node's transform acts in the animated camera's own
    // space: a translation moves along the camera's current axes, not the world's.
    GetCameraLookAt(world * glm::dmat4(local), *camera);
}

// Draws the selection list and returns true only when the user picks something different. Entries
// are gathered afresh on each call, so the current pointer is valid for this call alone.
bool CompositingEntityNodeBase::EditAnimationSource(APIBase* runtime, void* value, void*)
{
    auto& source = *static_cast<CameraAnimationSource*>(value);
    // One list and one filter for the whole program: every camera's editor shares them.
    static Vector<Internal::AnimationSourceEntry> s_entries;
    static ImGuiTextFilter s_filter;
    Internal::GatherAnimationSources(*runtime, s_entries);
    const Internal::AnimationSourceEntry* current = Internal::ResolveAnimationSourceEntry(*runtime, s_entries, source);

    // A value kept for an asset that does not resolve now is shown as such.
    char unresolved[128];
    const char* preview = "<none>";
    if (current)
        preview = current->m_name.c_str();
    else if (!source.m_animationName.empty())
    {
        // A long name is cut to fit the buffer, which is declared outside this branch because
        // preview still points at it when the combo is drawn.
        std::snprintf(unresolved, sizeof(unresolved), "%s (unresolved)", source.m_animationName.c_str());
        preview = unresolved;
    }

    bool changed = false;
    ImGui::SetNextItemWidth(-1.0f);
    // ImGui wants EndCombo only after BeginCombo returned true, so a closed list leaves here.
    if (!ImGui::BeginCombo("##AnimationSource", preview))
        return false;
    const float clearWidth = ImGui::CalcTextSize("Clear").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    s_filter.Draw("##Filter", ImGui::GetContentRegionAvail().x - clearWidth - ImGui::GetStyle().ItemSpacing.x);
    ImGui::SameLine();
    if (ImGui::Button("Clear"))
        s_filter.Clear();
    ImGui::Separator();
    // The row also shows as selected for an unresolved choice, and clicking it then counts as a
    // change because there is still a name or id to clear.
    if (ImGui::Selectable("<none>", current == nullptr) && (!source.m_animationName.empty() || source.m_animationAssetId != INVALID_ID))
    {
        source.m_animationName.clear();
        source.m_animationAssetId = INVALID_ID;
        changed = true;
    }
    if (!s_entries.isEmpty())
        ImGui::Separator();
    for (const Internal::AnimationSourceEntry& entry : s_entries)
    {
        if (!s_filter.PassFilter(entry.m_name.c_str()))
            continue;
        // Names can repeat, for instance several untitled animations, so the entry's address gives
        // each row its own ImGui identity.
        ImGui::PushID(&entry);
        if (ImGui::Selectable(entry.m_name.c_str(), &entry == current) && &entry != current)
        {
            source.m_animationName = entry.m_name;
            source.m_animationAssetId = entry.m_assetId;
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return changed;
}

void CompositingEntityNodeBase::SerializeAnimationSource(const void* value, Archive* archive, Archive::Value* data, void*)
{
    const auto& source = *static_cast<const CameraAnimationSource*>(value);
    WriteLiteral(archive, &data->createValueForKey(kAnimationNameKey), source.m_animationName.c_str());
    // Large enough for any 32-bit value: ten digits and the terminator.
    char id[16];
    std::snprintf(id, sizeof(id), "%u", source.m_animationAssetId);
    WriteLiteral(archive, &data->createValueForKey(kAnimationAssetIdKey), id);
}

// Does not touch the remembered key; a name or id read here is noticed by the next update when it
// compares keys.
void CompositingEntityNodeBase::DeserializeAnimationSource(void* value, const Archive::Value* data, void*)
{
    auto& source = *static_cast<CameraAnimationSource*>(value);
    if (const Archive::Value* name = data->findValueForKey(kAnimationNameKey))
        source.m_animationName = name->asString();
    if (const Archive::Value* id = data->findValueForKey(kAnimationAssetIdKey))
        source.m_animationAssetId = id->asUint();
}

CameraNode::CameraNode() : CompositingEntityNodeBase(GetTypeRecord<CameraNode>())
{
    m_title = "Camera";
    m_description = "The camera node can be used to animate the viewpoint.\r\n\r\n"
                    "Additionally, compositing nodes can be linked to the camera\r\n"
                    "to add various post-processing effects (DoF, glare, etc.).";
    m_isExclusive = true;
    FW_NODE_PROPERTY(m_transform).help("The transform operation to be applied to this camera.");
    FW_NODE_PROPERTY(m_playAnimationSource).help("Whether to play back the animation source.");
    FW_NODE_PROPERTY(m_loopAnimationSource).help("Whether to loop the animation source.");
    // The name and id are edited and stored as one property, hence its own editor and its own pair
    // of file functions.
    FW_NODE_PROPERTY(m_animationSource)
        .help("The animation source to be used.")
        .editor(&EditAnimationSource)
        .fileForm(&SerializeAnimationSource, &DeserializeAnimationSource);
    FW_NODE_PROPERTY(m_animationTimeOffset).help("The offset to apply to the animation timeline.");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this camera.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) for this camera.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this camera.");
    FW_NODE_PROPERTY(m_mode)
        .group("Projection properties")
        .help("The mode to be used for rendering.")
        .combo(Enumerations::CameraNodeMode);
    // These limits match the range check in update, which still has to run because a value may
    // arrive without passing through the panel.
    FW_NODE_PROPERTY(m_fovY, 1e1f, 1e2f).group("Projection properties").help("The vertical field-of-view (in degrees).");
}

// Adds the projection to the posed camera. The field of view is held to 10 to 100 degrees and
// stored in radians, so 60 becomes about 1.047.
void CameraNode::update(APIBase& runtime)
{
    updateCamera(runtime);
    // Fetched again after the base step, which may have just created or replaced the camera; it is
    // null if creation failed.
    Camera* camera = m_camera.get();
    if (!camera)
        return;
    // A mode from a project that names no aspect ratio leaves the camera's as it is.
    Internal::GetCameraModeAspectRatio(static_cast<Int32>(m_mode), camera->m_aspectRatio);
    // A NaN field of view becomes the widest.
    camera->m_fieldOfView = CheckRange(m_fovY, 10.0f, 100.0f, "Runtime::CameraNode::m_fovY") * 3.1415927f / 180.0f;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::CameraNode);
} // namespace Framework

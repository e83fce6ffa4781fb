/*
 * Copies the selected meshes of a model asset into the scene and, if an animation is named, binds
 * an animation source to the copies. An update compares the model id and the hashes of the
 * selection and the animation name with the values last used, and releases the copies when one
 * differs, so that the creation step run by updateObjects can build them anew. The panel editors
 * and file readers change the stored selection or name and leave the scene alone; the next update
 * notices the change through the hashes.
 */
#include "Framework/Runtime/ModelNodes.h"

#include "Framework/Archive.h"
#include "Framework/Hash.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace Framework::Runtime
{
namespace
{
constexpr UInt64 kFnvOffset = 0xcbf29ce484222325ull;
constexpr UInt64 kFnvPrime = 0x100000001b3ull;
const Archive::Key kFlagsKey("m_flags");
const Archive::Key kMeshesKey("m_meshes");

// Takes the bytes from the lowest up by shifting, so the result does not depend on the machine's
// byte order. At most 8 bytes may be asked for, since a shift by 64 or more is undefined.
UInt64 Fnv1a(UInt64 value, UInt32 byteCount)
{
    UInt64 hash = kFnvOffset;
    for (UInt32 i = 0; i < byteCount; ++i)
        hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * kFnvPrime;
    return hash;
}

const char* NameOrUntitled(const char* name) { return name != nullptr && name[0] != '\0' ? name : "<untitled>"; }

const Asset* FindAsset(const APIBase& runtime, Int32 id)
{
    const auto entry = runtime.m_project.m_assets.find(id);
    return entry != runtime.m_project.m_assets.end() ? &entry->second : nullptr;
}

// The live animations loaded from the asset's file, with their names, in pool order.
template <typename Visit>
void ForEachAnimationOf(Scene& scene, const Asset& asset, Visit&& visit)
{
    // The visitor returns false to stop the walk. It must not create or destroy animations,
    // because the loop indexes the pool's dense array while it runs.
    SlotMap<Animation>& animations = scene.m_animations;
    for (UInt32 i = 0; i < animations.m_count; ++i)
    {
        const ObjectRef<Animation> animation(animations.m_denseToHandle[i], &animations);
        const ObjectMetadata* metadata = scene.getObjectMetadataMap(animation);
        const char* file = metadata ? metadata->get(METADATA_KEY_ASSET_FILENAME) : nullptr;
        // Byte for byte: the project's names are matched as they were written.
        if (file == nullptr || asset.m_filename != file)
            continue;
        if (!visit(animation, NameOrUntitled(metadata->get(METADATA_KEY_NAME))))
            return;
    }
}

// The names of the model's loaded objects in load order; empty for an asset that is not a
// model or loaded nothing.
std::vector<std::string> GetModelMeshNames(Scene& scene, const Asset* asset)
{
    std::vector<std::string> names;
    if (asset == nullptr || GetAssetType(*asset) != ASSET_TYPE_3D_MODEL)
        return names;
    for (UInt32 i = 0; i < asset->m_objectIdCount; ++i)
    {
        const ObjectRef<Mesh> mesh = GetComponentData<Mesh>(*asset, i);
        // A mesh that is gone still gets an entry, so the list keeps one name per object id.
        // Selection goes by name: meshes that share one, "<untitled>" included, are picked and
        // dropped together.
        names.emplace_back(NameOrUntitled(mesh.isValid() ? scene.getObjectMetadata(mesh, METADATA_KEY_NAME) : nullptr));
    }
    return names;
}

bool AnimationMovesGeometry(const Animation& animation)
{
    // An animation without data counts as moving nothing, so EditAnimationSource leaves it out of
    // its list.
    const AnimationData* data = g_animationData.find(animation.m_id);
    if (data == nullptr)
        return false;
    for (UInt32 root : data->m_rootNodes)
        if (Scene::AnimationNodeHasGeometry(root))
            return true;
    return false;
}

// The source meshes of the running creation step, paired 1:1 with the node's copies.
Vector<ObjectRef<Mesh>> s_sourceMeshes;
} // namespace

ModelNode::ModelNode() : GeometryEntityNodeBase(GetTypeRecord<ModelNode>())
{
    m_title = "3D model";
    m_description = "The 3D model node represents a link to an imported piece of geometry.";
    FW_NODE_PROPERTY(m_playAnimationSource).help("Whether to play back the animation source.");
    FW_NODE_PROPERTY(m_loopAnimationSource).help("Whether to loop the animation source.");
    FW_NODE_PROPERTY(m_model).help("The 3D model to be used.");
    // The node passes itself as user data, which the two editors cast back to ModelNode, so it
    // must stay at this address while the properties are in use.
    FW_NODE_PROPERTY(m_animationSource)
        .help("The animation source to be used.")
        .editor(&EditAnimationSource, this)
        .fileForm(&SerializeAnimationSource, &DeserializeAnimationSource);
    FW_NODE_PROPERTY(m_animationTimeOffset).help("The offset to apply to the animation timeline.");
    FW_NODE_PROPERTY(m_meshes)
        .help("The list of meshes to be drawn.")
        .editor(&EditMeshes, this)
        .fileForm(&SerializeMeshes, &DeserializeMeshes);
}

// EditMeshes makes the filter when it first lists meshes; until then this deletes null, which does
// nothing.
ModelNode::~ModelNode() { delete m_meshFilter; }

UInt64 ModelNode::GetSelectionHash(const Meshes& meshes)
{
    UInt64 hash = Fnv1a(meshes.m_flags, 4);
    // The names need no hashing, as the keys are their hashes already. The mix depends on the
    // order of the entries: the same set walked in another order gives another value, and update
    // then rebuilds the copies.
    for (const auto& [key, name] : meshes.m_meshes)
        hash ^= Fnv1a(key, 8) + (hash << 6) + (hash >> 2) + 0x9e3779b9ull;
    return hash;
}

bool ModelNode::DrawsMesh(const Meshes& meshes, const char* name)
{
    return (meshes.m_flags & (MESHES_DRAW_ALL | MESHES_ALL_SELECTED)) != 0 ||
           meshes.m_meshes.count(HashName(name)) != 0;
}

void ModelNode::update(APIBase& runtime)
{
    if (Int32(m_model.m_assetId) != m_cachedModelId)
        releaseObjects();
    m_cachedModelId = Int32(m_model.m_assetId);

    const UInt64 selectionHash = GetSelectionHash(m_meshes);
    // An empty name gives 0, the value CreateMeshObjects resets m_nameHash to, so a node without
    // an animation shows no mismatch.
    m_animationHash = m_animationSource.m_name.empty() ? 0 : HashName(m_animationSource.m_name.c_str());
    const Asset* asset = FindAsset(runtime, m_model.m_assetId);
    // A reload (load state 1 for one update) remakes the copies in the same update.
    if (asset == nullptr || asset->m_loadState == 1 || selectionHash != m_meshSelectionHash ||
        m_animationHash != m_animationSource.m_nameHash)
        releaseObjects();

    // Taken after the releases above and before updateObjects, so that CreateMeshObjects can tell
    // whether the scene changed in between.
    m_sceneBeforeUpkeep = m_objectScene;
    m_meshSelectionHash = selectionHash;
    updateAnimationTime(runtime);
    // CreateMeshObjects is a static callback that gets just the node and the scene, so it reaches
    // the runtime through this pointer, which is null again after the call.
    m_runtime = &runtime;
    updateObjects(runtime, &CreateMeshObjects);
    m_runtime = nullptr;
}

void ModelNode::CreateMeshObjects(GeometryEntityNodeBase& base, Scene& scene)
{
    auto& node = static_cast<ModelNode&>(base);
    const Asset* asset = FindAsset(*node.m_runtime, node.m_model.m_assetId);
    if (asset == nullptr)
        return;

    AnimationSource& source = node.m_animationSource;
    // In a new scene, or with no live animation, the stored hash stands for nothing. Zeroing it
    // makes the test below fail to match for a named animation and so forces a new search; an
    // empty name has hash 0 too and needs none.
    if (node.m_objectScene != node.m_sceneBeforeUpkeep || !node.m_animation.isValid())
        source.m_nameHash = 0;
    ObjectRef<Animation> sourceAnimation;
    if (node.m_animationHash != source.m_nameHash)
    {
        if (!source.m_name.empty())
            ForEachAnimationOf(scene, *asset, [&](const ObjectRef<Animation>& animation, const char* name) {
                if (source.m_name != name)
                    return true;
                sourceAnimation = animation;
                return false;
            });
        // Stored even if the search found nothing, and before the asset type is checked. Otherwise
        // update would see a mismatch each time and release the copies over and over while a name
        // stays unresolved.
        source.m_nameHash = node.m_animationHash;
    }

    if (GetAssetType(*asset) != ASSET_TYPE_3D_MODEL)
        return;
    const bool retarget = sourceAnimation.isValid();
    if (retarget)
        s_sourceMeshes.clear();
    for (UInt32 i = 0; i < asset->m_objectIdCount; ++i)
    {
        const ObjectRef<Mesh> mesh = GetComponentData<Mesh>(*asset, i);
        const Mesh* record = mesh.get();
        if (record == nullptr)
            continue;
        // Uses the same "<untitled>" fallback as the editor's list, so that an unnamed mesh can be
        // selected there and found here.
        if (!DrawsMesh(node.m_meshes, NameOrUntitled(scene.getObjectMetadata(mesh, METADATA_KEY_NAME))))
            continue;
        // Source and copy are pushed in the same pass, after the same skips, because the animation
        // source pairs the two lists by index. A skip placed between the two pushes would shift
        // the pairs that follow.
        if (retarget)
            s_sourceMeshes.pushBack(mesh);
        node.m_meshObjects.pushBack(scene.createObject<Mesh>(record));
    }

    if (retarget && sourceAnimation.isValid() && !s_sourceMeshes.isEmpty())
    {
        node.m_animation = scene.createAnimationSource<Mesh>(sourceAnimation, s_sourceMeshes.data(),
                                                             node.m_meshObjects.data(), s_sourceMeshes.size());
        // update set the time before this animation existed, so it is set again here; otherwise
        // the new animation would start with an old value.
        node.updateAnimationTime(*node.m_runtime);
    }
}

void ModelNode::updateAnimationTime(const APIBase& runtime)
{
    const Animation* animation = m_animation.get();
    if (animation == nullptr)
        return;
    // With playback on, frame 48 adds 2.0, so an offset of 0.5 gives 2.5 before looping. With
    // playback off the offset alone picks the time. Without looping the result is stored as it is,
    // even outside the animation's start and end.
    float t = m_animationTimeOffset;
    if (m_playAnimationSource)
        t += static_cast<float>(runtime.m_currentFrame) / 24.0f;
    if (m_loopAnimationSource)
        t = Internal::LoopAnimationTime(t, animation->getStartTime(), animation->getEndTime());
    m_animationTime = t;
}

// --- Mesh selection ----------------------------------------------------------------------------

bool ModelNode::SetDrawAll(Meshes& meshes, bool drawAll)
{
    // Touches just the one bit: the list and the all-selected bit stay, so switching "Draw all"
    // off brings the former selection back.
    const UInt32 flags = drawAll ? meshes.m_flags | MESHES_DRAW_ALL : meshes.m_flags & ~MESHES_DRAW_ALL;
    const bool changed = flags != meshes.m_flags;
    meshes.m_flags = flags;
    return changed;
}

bool ModelNode::SelectAll(Meshes& meshes, bool modelHasMeshes)
{
    if ((meshes.m_flags & (MESHES_DRAW_ALL | MESHES_ALL_SELECTED)) != 0 || !modelHasMeshes)
        return false;
    meshes.m_flags |= MESHES_ALL_SELECTED;
    // The all-selected bit stands for the whole model, so the list is kept empty while it is set.
    meshes.m_meshes.clear();
    return true;
}

bool ModelNode::SelectNone(Meshes& meshes, bool modelHasMeshes)
{
    const bool allSelected = (meshes.m_flags & MESHES_ALL_SELECTED) != 0;
    // Listed names can be cleared even when the model has no meshes loaded, but the all-selected
    // bit can be cleared only when it has some. False means that nothing changed.
    if ((meshes.m_flags & MESHES_DRAW_ALL) != 0 || (meshes.m_meshes.empty() && !(modelHasMeshes && allSelected)))
        return false;
    meshes.m_flags &= ~MESHES_ALL_SELECTED;
    meshes.m_meshes.clear();
    return true;
}

bool ModelNode::ClickMesh(Meshes& meshes, const std::string& name, const std::vector<std::string>& modelNames)
{
    const UInt64 hash = HashName(name.c_str());
    // For a model with A, B and C all selected, a click on B clears the bit and lists A and C. A
    // second click finds no B to erase and adds it, after which CollapseSelection turns the full
    // list back into the bit.
    if ((meshes.m_flags & MESHES_ALL_SELECTED) != 0)
    {
        // Deselecting one of "all" lists every other mesh.
        meshes.m_flags &= ~MESHES_ALL_SELECTED;
        meshes.m_meshes.clear();
        for (const std::string& other : modelNames)
            if (const UInt64 otherHash = HashName(other.c_str()); otherHash != hash)
                meshes.m_meshes.emplace(otherHash, other);
    }
    else if (!meshes.m_meshes.erase(hash))
        meshes.m_meshes.emplace(hash, name);
    return true;
}

void ModelNode::CollapseSelection(Meshes& meshes, const std::vector<std::string>& modelNames)
{
    if ((meshes.m_flags & MESHES_ALL_SELECTED) != 0)
        return;
    // One unlisted mesh is enough to keep the list. Listed names that the model does not have do
    // not prevent the collapse and are dropped by it.
    for (const std::string& name : modelNames)
        if (meshes.m_meshes.count(HashName(name.c_str())) == 0)
            return;
    meshes.m_flags |= MESHES_ALL_SELECTED;
    meshes.m_meshes.clear();
}

bool ModelNode::EditMeshes(APIBase* runtime, void* value, void* userData)
{
    auto& meshes = *static_cast<Meshes*>(value);
    auto& node = *static_cast<ModelNode*>(userData);
    const Asset* asset = FindAsset(*runtime, node.m_model.m_assetId);
    const std::vector<std::string> names = GetModelMeshNames(runtime->m_scene, asset);
    const bool hasMeshes = !names.empty();
    bool changed = false;

    bool drawAll = (meshes.m_flags & MESHES_DRAW_ALL) != 0;
    if (ImGui::Checkbox("Draw all", &drawAll))
        changed |= SetDrawAll(meshes, drawAll);
    // A disabled button is still drawn, but faded and without hover or press colours, and a press
    // on it is discarded. The pops must match the pushes, two colours and one variable, or ImGui's
    // style stacks end up unbalanced.
    const auto button = [](const char* label, float fromRight, bool enabled) {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - fromRight);
        if (!enabled)
        {
            const ImVec4 color = ImGui::GetStyleColorVec4(ImGuiCol_Button);
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, color);
        }
        const bool pressed = ImGui::SmallButton(label) && enabled;
        if (!enabled)
        {
            ImGui::PopStyleColor(2);
            ImGui::PopStyleVar();
        }
        return pressed;
    };
    const bool allSelected = (meshes.m_flags & MESHES_ALL_SELECTED) != 0;
    if (button("All", 68.0f, !drawAll && !allSelected && hasMeshes))
        changed |= SelectAll(meshes, hasMeshes);
    if (button("None", 40.0f, !drawAll && (!meshes.m_meshes.empty() || (hasMeshes && allSelected))))
        changed |= SelectNone(meshes, hasMeshes);
    if (drawAll)
        return changed;

    if (node.m_meshFilter == nullptr)
        node.m_meshFilter = new ImGuiTextFilter();
    ImGuiTextFilter& filter = *node.m_meshFilter;
    ImGui::BeginChild("MeshList", ImVec2(0.0f, 420.0f), true);
    filter.Draw("Filter", -80.0f);
    ImGui::SameLine();
    if (ImGui::Button("Clear"))
        filter.Clear();
    ImGui::Separator();
    ImGui::BeginChild("MeshSelection", ImVec2(0.0f, 0.0f), false);
    UInt32 listed = 0;
    for (const std::string& name : names)
    {
        if (!filter.PassFilter(name.c_str()))
            continue;
        char id[32];
        // A running number gives each row its own ID, since rows with equal names would otherwise
        // clash in ImGui. It counts the rows that pass the filter, not the model's meshes.
        std::snprintf(id, sizeof(id), "Mesh.%u", listed++);
        ImGui::PushID(id);
        // Read afresh for each row, because a click on an earlier row may have changed the
        // selection during this loop.
        const bool selected = (meshes.m_flags & MESHES_ALL_SELECTED) != 0 || meshes.m_meshes.count(HashName(name.c_str()));
        if (ImGui::Selectable((" " + name).c_str(), selected))
            changed |= ClickMesh(meshes, name, names);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
    // Collapsing only after a change keeps the mere drawing of the panel from rewriting the
    // selection.
    if (changed && asset != nullptr)
        CollapseSelection(meshes, names);
    return changed;
}

void ModelNode::SerializeMeshes(const void* value, Archive* archive, Archive::Value* data, void*)
{
    const auto& meshes = *static_cast<const Meshes*>(value);
    char text[16];
    std::snprintf(text, sizeof(text), "%u", meshes.m_flags);
    WriteLiteral(archive, &data->createValueForKey(kFlagsKey), text);
    Archive::Value& list = data->createValueForKey(kMeshesKey);
    UInt32 index = 0;
    // Just the names are written, under the indices 0, 1, 2 and so on; the hashes are computed
    // again on loading.
    for (const auto& [hash, name] : meshes.m_meshes)
        WriteLiteral(archive, &list.createValueForKey(index++), name.c_str());
}

void ModelNode::DeserializeMeshes(void* value, const Archive::Value* data, void*)
{
    auto& meshes = *static_cast<Meshes*>(value);
    if (const Archive::Value* flags = data->findValueForKey(kFlagsKey))
        meshes.m_flags = flags->asUint();
    const Archive::Value* list = data->findValueForKey(kMeshesKey);
    if (list == nullptr)
        return;
    // A missing list leaves the present selection alone, while one that is there replaces it, with
    // nothing if its kind is not 0. The member keys are ignored and a repeated name is stored
    // once.
    meshes.m_meshes.clear();
    if (list->m_kind != 0)
        return;
    for (const auto& [key, member] : list->members())
    {
        const char* name = member.m_value.asString();
        meshes.m_meshes.emplace(HashName(name), name);
    }
}

// --- Animation source --------------------------------------------------------------------------

bool ModelNode::EditAnimationSource(APIBase* runtime, void* value, void* userData)
{
    auto& source = *static_cast<AnimationSource*>(value);
    auto& node = *static_cast<ModelNode*>(userData);
    // One list and one filter for the whole program.
    static std::vector<std::string> s_names;
    static ImGuiTextFilter s_filter;
    s_names.clear();
    const Asset* asset = FindAsset(*runtime, node.m_model.m_assetId);
    Int32 selection = -1;
    if (asset != nullptr)
        ForEachAnimationOf(runtime->m_scene, *asset, [&](const ObjectRef<Animation>& animation, const char* name) {
            if (AnimationMovesGeometry(*animation.get()))
            {
                // The first match wins when names repeat; the search in CreateMeshObjects stops at
                // its first match too.
                if (selection < 0 && source.m_name == name)
                    selection = static_cast<Int32>(s_names.size());
                s_names.emplace_back(name);
            }
            return true;
        });
    // Drawing the panel never rewrites the stored name: one that resolves to no animation now
    // (asset missing, failed or reloading) is shown as such and kept until the user picks.
    std::string preview = selection >= 0 ? s_names[selection] : "<none>";
    if (selection < 0 && !source.m_name.empty())
        preview = "<unresolved: " + source.m_name + ">";

    bool changed = false;
    // EndCombo may be called only after BeginCombo returned true, so a closed combo leaves here.
    if (!ImGui::BeginCombo("", preview.c_str()))
        return changed;
    s_filter.Draw("", 256.0f);
    ImGui::SameLine();
    if (ImGui::Button("Clear"))
        s_filter.Clear();
    // Shown as selected for an unresolved name as well, yet a click still counts then, because the
    // stored name is not empty. This is how such a name is removed.
    if (ImGui::Selectable("<none>", selection < 0) && !source.m_name.empty())
    {
        source.m_name.clear();
        changed = true;
    }
    if (!s_names.empty())
        ImGui::Separator();
    for (UInt32 i = 0; i < s_names.size(); ++i)
    {
        if (!s_filter.PassFilter(s_names[i].c_str()))
            continue;
        // The index serves as ID, so that animations with equal names stay separate rows.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(s_names[i].c_str(), static_cast<Int32>(i) == selection) && static_cast<Int32>(i) != selection)
        {
            source.m_name = s_names[i];
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return changed;
}

void ModelNode::SerializeAnimationSource(const void* value, Archive* archive, Archive::Value* data, void*)
{
    WriteLiteral(archive, data, static_cast<const AnimationSource*>(value)->m_name.c_str());
}

void ModelNode::DeserializeAnimationSource(void* value, const Archive::Value* data, void*)
{
    // Sets the name and leaves m_nameHash alone; the next update finds that the two disagree and
    // rebuilds the copies with the loaded animation name.
    static_cast<AnimationSource*>(value)->m_name = data->asString();
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::ModelNode);
} // namespace Framework

#pragma once

// The model node: copies of an imported model's meshes (all of them, or those selected by name),
// each with its instance through the geometry entity base, and optionally one of the model's
// animations re-targeted onto the copies, played on the timeline or at a fixed time.

#include "Framework/Archive.h"
#include "Framework/Runtime/GeometryNodes.h"

#include <map>
#include <string>

struct ImGuiTextFilter;

namespace Framework::Runtime
{
class ModelNode : public GeometryEntityNodeBase
{
public:
    enum : UInt32
    {
        MESHES_DRAW_ALL = 1u << 0,     // every mesh is drawn, whatever the names
        MESHES_ALL_SELECTED = 1u << 1, // the selection holds every mesh; the name map stays empty
    };

    // The mesh selection: while neither flag is set, the meshes whose names are in the map.
    struct Meshes
    {
        UInt32 m_flags = MESHES_DRAW_ALL | MESHES_ALL_SELECTED;
        std::map<UInt64, std::string> m_meshes; // by HashName of the name
    };

    struct AnimationSource
    {
        std::string m_name; // empty for none
        UInt64 m_nameHash = 0; // the name's hash at the last search; 0 forces one; never stored
    };

    ModelNode();
    ~ModelNode();
    void update(APIBase& runtime) override;

    // Seconds on the animation: the offset, plus the timeline while playing, wrapped into the
    // animation's range while looping.
    void updateAnimationTime(const APIBase& runtime);

    // The hash the objects are made for: FNV-1a over the flags, combined with each selected key.
    static UInt64 GetSelectionHash(const Meshes& meshes);
    static bool DrawsMesh(const Meshes& meshes, const char* name);

    // The editor's transitions, each returning whether the selection changed. `modelNames` are
    // the names of the model's meshes in load order ("<untitled>" for unnamed ones).
    static bool SetDrawAll(Meshes& meshes, bool drawAll);
    static bool SelectAll(Meshes& meshes, bool modelHasMeshes);
    static bool SelectNone(Meshes& meshes, bool modelHasMeshes);
    static bool ClickMesh(Meshes& meshes, const std::string& name, const std::vector<std::string>& modelNames);
    // After a change: a list that names every mesh of the model becomes "all selected".
    static void CollapseSelection(Meshes& meshes, const std::vector<std::string>& modelNames);

    static bool EditMeshes(APIBase* runtime, void* value, void* userData);
    static void SerializeMeshes(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void DeserializeMeshes(void* value, const Archive::Value* data, void* userData);
    static bool EditAnimationSource(APIBase* runtime, void* value, void* userData);
    static void SerializeAnimationSource(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void DeserializeAnimationSource(void* value, const Archive::Value* data, void* userData);

    Int32 m_cachedModelId = -1;
    Meshes m_meshes;
    UInt64 m_meshSelectionHash = 0;
    AnimationSource m_animationSource;
    bool m_playAnimationSource = true;
    bool m_loopAnimationSource = true;
    float m_animationTimeOffset = 0.0f; // seconds
    ImGuiTextFilter* m_meshFilter = nullptr; // the mesh list's filter; made when first drawn
    AssetRef<ASSET_TYPE_3D_MODEL> m_model;

private:
    static void CreateMeshObjects(GeometryEntityNodeBase& node, Scene& scene);

    // What the running update's creation step needs.
    APIBase* m_runtime = nullptr;
    Scene* m_sceneBeforeUpkeep = nullptr;
    UInt64 m_animationHash = 0;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ModelNode);
FW_TYPE_RECORD(Runtime::ModelNode::Meshes);
FW_TYPE_RECORD(Runtime::ModelNode::AnimationSource);
} // namespace Framework

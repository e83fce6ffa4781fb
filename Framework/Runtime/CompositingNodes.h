#pragma once

#include "Framework/Archive.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

#include <string>

namespace Framework
{
class Scene;
} // namespace Framework

namespace Framework::Runtime
{
// A compositing entity: owns one Camera in the runtime's scene and poses it every frame from an
// optional animation of an imported model, its own transform and a linked transform node. It
// offers the camera as the active one only while it is enabled and linked.
class CompositingEntityNodeBase : public NodeBase
{
public:
    // An animation of a model asset, by name, re-targeted onto the node's camera.
    struct CameraAnimationSource
    {
        std::string m_animationName;
        UInt32 m_animationAssetId = INVALID_ID;
        UInt64 m_sourceKey = 0; // the name and id last resolved; never stored
    };

    explicit CompositingEntityNodeBase(const TypeRecord& typeRecord);
    ~CompositingEntityNodeBase();

    // Creates, flags and poses the Camera; runs whatever the node's enabled state.
    void updateCamera(APIBase& runtime);
    void releaseObjects();

    // The property's editor and file form ("m_animationName", "m_animationAssetId" as "%u").
    static bool EditAnimationSource(APIBase* runtime, void* value, void* userData);
    static void SerializeAnimationSource(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void DeserializeAnimationSource(void* value, const Archive::Value* data, void* userData);

    bool m_isCameraCreated = false;
    Scene* m_cachedScene = nullptr;
    ObjectRef<Camera> m_camera;
    ObjectRef<Animation> m_animation;
    NodeRef<NODE_SYSTEM_SCENE> m_transform{CONNECTOR_MODE_SINGLE};
    CameraAnimationSource m_animationSource;
    bool m_playAnimationSource = true;
    bool m_loopAnimationSource = false;
    float m_animationTimeOffset = 0.0f; // seconds
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};

private:
    // Rebuilds m_animation when the source changed or its asset was (re)loaded.
    void resolveAnimationSource(APIBase& runtime);
};

class CameraNode : public CompositingEntityNodeBase
{
public:
    // The aspect ratio of the projection.
    enum Mode : UInt32
    {
        MODE_1_1 = 0,
        MODE_3_4 = 1,
        MODE_4_3 = 2,
        MODE_16_9 = 3,
        MODE_21_9 = 4,
        MODE_32_10 = 5,
        MODE_COUNT = 6,
    };

    CameraNode();
    void update(APIBase& runtime) override;

    Mode m_mode = MODE_21_9;
    float m_fovY = 40.0f; // degrees, vertical
};

namespace Internal
{
// The 64-bit key of an animation source: the name's hash combined with the FNV-1a hash of the
// asset id's four little-endian bytes.
UInt64 GetAnimationSourceKey(const std::string& animationName, UInt32 assetId);

// Time t (seconds) wrapped into [start, end); an animation without duration stays at its start.
float LoopAnimationTime(float t, float start, float end);

// Width over height of a camera mode; false for a value outside the modes.
bool GetCameraModeAspectRatio(Int32 mode, float& aspectRatio);

// One animation the editor offers: one that drives a camera and was loaded from a model asset.
struct AnimationSourceEntry
{
    std::string m_name;
    UInt32 m_assetId;
};

// The animations of the runtime's scene that drive a camera and came from a file that a project
// asset names (the asset of the highest id giving the entry's id), in scene order.
void GatherAnimationSources(APIBase& runtime, Vector<AnimationSourceEntry>& entries);

// The entry that is the source's current choice (the first of its name), or null. With none,
// a source whose asset the project no longer holds is cleared; one whose asset is still there
// (missing, failed or without the animation for now) keeps its value, so drawing the panel
// never loses what a later load may resolve.
// Rebuilds `target`, the source's animation re-targeted onto `camera`, when the name or asset id
// changed since the last call or the asset was (re)loaded in this update; retried every update
// while the asset's file is missing.
void ResolveAnimationSource(APIBase& runtime, CompositingEntityNodeBase::CameraAnimationSource& source,
                            ObjectRef<Animation>& target, const ObjectRef<Camera>& camera);

const AnimationSourceEntry* ResolveAnimationSourceEntry(APIBase& runtime, const Vector<AnimationSourceEntry>& entries,
                                                        CompositingEntityNodeBase::CameraAnimationSource& source);
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::CompositingEntityNodeBase);
FW_TYPE_RECORD(Runtime::CompositingEntityNodeBase::CameraAnimationSource);
FW_TYPE_RECORD(Runtime::CameraNode);
FW_ENUM_TYPE_RECORD(Runtime::CameraNode::Mode);
} // namespace Framework

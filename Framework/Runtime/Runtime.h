#pragma once

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Runtime/Internal/Project.h"
#include "Framework/Runtime/Resources.h"
#include "Framework/Scene/Scene.h"

#include <atomic>
#include <memory>

namespace Framework::Audio
{
class AudioSystem;
}
namespace Framework::Splines
{
class SplineSystem;
}
namespace Framework::Cloning
{
class CloningSystem;
}
namespace Framework::Shading
{
class ShadingSystem;
}
namespace Framework::Lighting
{
class LightingSystem;
}
namespace Framework::Geometry
{
class GeometrySystem;
}
namespace Framework::Particles
{
class ParticleSystem;
}
namespace Framework::Texturing
{
class TexturingSystem;
}
namespace Framework::Procedurals
{
class ProceduralSystem;
}
namespace Framework::Compositing
{
class CompositingSystem;
}

namespace Framework::Runtime
{
class APIBase;

namespace Internal
{
struct EngineSystems;
}

// A function with its user data, called when a project was loaded or is about to be stored.
struct RuntimeCallback
{
    void (*m_callback)(void* userData);
    void* m_userData;

    // By function address, then by user-data address.
    bool operator<(const RuntimeCallback& other) const;
};

using RuntimeCallbackMap = Map<RuntimeCallback, UInt32>; // registration counts

// The object that plays one project: the project data, the scene its nodes fill and one
// instance of every engine system. Main thread only.
class APIBase
{
public:
    using RemapState = Runtime::RemapState;

    enum : UInt32
    {
        STATE_FLAG_MINIMIZE_CALLBACK_BOUND = 1u << 0,
    };

    explicit APIBase(const TypeRecord& typeRecord);
    virtual ~APIBase();
    APIBase(const APIBase&) = delete;
    APIBase& operator=(const APIBase&) = delete;

    // Empties the project, returns its ids to the tables, clears the scene and releases what the
    // systems hold (all but the texturing system, which only the application's shut-down
    // releases). Timeline, playback state and callbacks stay.
    virtual void reset();
    virtual ErrorCode loadFromArchive(const Archive& archive);
    virtual ErrorCode saveToArchive(Archive& archive) const;

    // Resets, makes the project file's folder the search folder (when the path has one), reads
    // the file and plays from the project's start. 11 not found, 8 not opened, 4 malformed, or
    // the code of loadFromArchive.
    ErrorCode loadFromFile(const char* path);
    // The frame update's asset step: Asset::load on every asset, in id order.
    void loadAssets();

    // Counted registrations: the same pair twice needs two unbinds. Here rather than in API because
    // code nodes unbind while the runtime's base destructor empties the project.
    void bindStoringCallback(void (*callback)(void* userData), void* userData);
    void unbindStoringCallback(void (*callback)(void* userData), void* userData);

    Node* findNode(UInt32 id) const;
    // Null for a null node.
    Layer* findNodeLayer(const Node* node) const;
    void removeNode(const Node& node);
    void removeLayer(const Layer& layer);

    const TypeRecord* m_typeRecord;
    double m_currentFrame = 0.0;   // timeline position in frames, 24 per second
    double m_audioSyncFrame = 0.0; // timeline position the audio was last positioned for
    double m_trackDuration = 0.0;  // seconds of the track the audio system holds
    float m_elapsedTime = 0.0f;    // seconds of timeline since the previous update
    double m_previousFrame = 0.0;
    UInt32 m_stateFlags = 0;
    UInt32 m_loadedTrackId = 0xFFFFFFFFu; // asset id of the track the audio system holds
    Map<UInt32, UInt32> m_activeLayers; // layer id -> activation ordinal, as of the last update
    UInt32 m_playbackState = 1;         // 0 playing, 1 paused
    Scene m_scene;
    Internal::Project m_project;
    RemapMap m_pendingAssetRemaps;
    RemapMap m_pendingLayerRemaps;
    RemapMap m_pendingNodeRemaps;
    UInt32 m_presentFlags = 10;

private:
    // One instance of every engine system, in a block of their own so that this header only
    // names them; the members below are that block's systems.
    std::unique_ptr<Internal::EngineSystems> m_systems;

public:
    Audio::AudioSystem& m_audioSystem;
    Splines::SplineSystem& m_splineSystem;
    Cloning::CloningSystem& m_cloningSystem;
    Shading::ShadingSystem& m_shadingSystem;
    Lighting::LightingSystem& m_lightingSystem;
    Geometry::GeometrySystem& m_geometrySystem;
    Particles::ParticleSystem& m_particleSystem;
    Texturing::TexturingSystem& m_texturingSystem;
    Procedurals::ProceduralSystem& m_proceduralSystem;
    Compositing::CompositingSystem& m_compositingSystem;
    RuntimeCallbackMap m_loadingCallbacks;
    RuntimeCallbackMap m_storingCallbacks;
    ResourceIdTable m_nodeIds{32768};
    ResourceIdTable m_assetIds{8192};
    ResourceIdTable m_layerIds{512};
    APIBase* m_nextRuntime = nullptr; // the global runtime list

protected:
    Internal::PendingRemaps pendingRemaps()
    {
        return {m_pendingAssetRemaps, m_pendingLayerRemaps, m_pendingNodeRemaps};
    }
};

class API : public APIBase
{
public:
    // Room for the path and its terminator.
    static constexpr size_t PATH_CAPACITY = 4096;

    API();

    // Turns every '\\' into '/', loads, then calls every loading callback. A path that does not
    // fit the buffer is refused with 2.
    ErrorCode loadFromFile(const char* path);
    // Reads the project, then claims and releases the ids the read recorded; a failed
    // claim empties the project and fails with 4.
    ErrorCode loadFromArchive(const Archive& archive) override;
    bool remapResourceIds();

    // The application's minimise callback: stops the music and makes the next playing update
    // load the track again. userData is the runtime.
    static ErrorCode MinimizeCallback(void* userData);

    // One frame of the timeline: time and music, assets, the nodes of the active layers (with
    // keyframes and modifiers for this frame only), the engine systems and the active camera,
    // installed once the cloning system has run so that the systems after it see this frame's.
    ErrorCode update();

    // The frame fill with the systems' render phases; a caller's own callbacks run around them.
    ErrorCode renderGBuffers();
    ErrorCode renderGBuffers(const Rendering::GeometryBuffer::DrawCallbacks& drawCallbacks);
    // The phases the frame fill calls; userData is a RenderPhaseContext.
    static ErrorCode preDraw(Scene& scene, void* userData);
    static ErrorCode drawDeferred(Scene& scene, void* userData);
    static ErrorCode postProcess(Scene& scene, void* userData);
    ErrorCode renderCompositing();
    // Presents the colour image and, for temporal anti-aliasing, sets the next frame's jitter.
    ErrorCode renderPresent();

    // What the render phases get as user data.
    struct RenderPhaseContext
    {
        API* m_runtime;
        const Rendering::GeometryBuffer::DrawCallbacks* m_drawCallbacks;
    };

    enum : UInt32
    {
        PRESENT_FLAG_TEMPORAL_JITTER = 1u << 2, // asks renderPresent for a sub-pixel jitter; never presented
    };
    static constexpr double FRAMES_PER_SECOND = 24.0;

private:
    void updateTimeAndMusic();
    void stopMusic();
    // `frameStart`: the first flush of a frame, where a commit that failed in the frame before
    // is tried once more.
    ErrorCode flushTextureCache(bool frameStart);
    void updateActiveLayers();
    void runLayer(const Layer& layer, Internal::Project::NodeMap& nodes);
    void classifyNode(Node& node);
    void visitEntityNode(Node& node, UInt32 depth);
    // Visits the entity nodes `instance` refers to, and with `throughGenerators` those that its
    // generator nodes refer to.
    void visitReferencedEntities(const NodeBase& instance, UInt32 depth, bool throughGenerators);
    void runDeactivatedLayers();
    ErrorCode updateSystems();
    void installActiveCamera();

    bool m_hasRootNodeThisFrame = false;
};


namespace Internal
{
// Newest runtime first; every runtime links itself in when constructed.
extern std::atomic<APIBase*> g_runtimeList;
// Shut-down: reset() on every runtime of the list.
void ResetAllRuntimes();
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::APIBase);
FW_TYPE_RECORD(Runtime::API);
} // namespace Framework

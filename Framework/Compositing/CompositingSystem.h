#pragma once

// The engine system that owns every post-processing component and runs them at three points of
// a frame:
//   drawDeferred  the scene-wide components' composite (the background fills the empty pixels);
//   postProcess   the per-camera effects' postProcess (depth of field), then the scene-wide
//                 components' postProcess (temporal anti-aliasing), before particles are drawn;
//   update        after the frame fill, each camera's chain of composite effects over the main
//                 colour image and two scratch images, before the image is presented.
//
// An effect plugs in by deriving from CameraComponentBase (a composite or postProcess of its
// own) or CompositeComponentBase, and is created through createComponent<T>; its node gives it
// up by zeroing its camera reference (per camera) or setting m_expired (scene-wide), and the
// system frees it at its next purge. Main thread only.

#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

#include <string>

namespace Framework::Rendering
{
struct BufferRange;
class Kernel;
class Program;
class Shader;
class Texture2D;
} // namespace Framework::Rendering

namespace Framework::Compositing
{
class CompositingSystem;

namespace Internal
{
// How an effect lays its result over its input; the effects' shaders apply it.
enum BlendMode : UInt32
{
    BLEND_MODE_MULTIPLY = 0,
    BLEND_MODE_SCREEN = 1,
    BLEND_MODE_ADD = 2,
    BLEND_MODE_SUBTRACT = 3,
    BLEND_MODE_REPLACE = 4,
    BLEND_MODE_DARKEN = 5,
    BLEND_MODE_LIGHTEN = 6,
    BLEND_MODE_DIFFERENCE = 7,
    BLEND_MODE_NEGATION = 8,
    BLEND_MODE_EXCLUSION = 9,
    BLEND_MODE_OVERLAY = 10,
    BLEND_MODE_HARD_LIGHT = 11,
    BLEND_MODE_SOFT_LIGHT = 12,
    BLEND_MODE_DODGE = 13,
    BLEND_MODE_BURN = 14,
    BLEND_MODE_COUNT = 15,
};

// Copies the whole of `source` into `destination` (same size and format), after a barrier when a
// shader wrote it.
void CopyImage(const Rendering::Texture2D& source, const Rendering::Texture2D& destination);
} // namespace Internal

// The head of every compositing component.
class CompositingComponentBase : public System::ComponentBase
{
public:
    CompositingComponentBase(const TypeRecord* typeRecord, CompositingSystem* system)
        : ComponentBase(typeRecord), m_system(system)
    {
    }

    // The pixel shader of the overlay and the background: merges the live generators with their
    // parameter values in this frame's constant ring (whose range `constants` receives), writes
    // the snippet calling them (Procedurals::Internal::MergedGenerators) into `source`, creates
    // `shader` from it, which keeps an unchanged text, and with it the compiled programs, and binds
    // it at `slot` of `program`. Generators holding a user's code that the kernel's variant does
    // not compile with are left out (told once, the component named as a `kind'); `generatorCount`
    // receives how many the snippet calls.
    ErrorCode updatePixelShader(Rendering::Program& program, UInt32 slot, const Rendering::Kernel* kernel,
                                const char* kind, Rendering::Shader& shader, std::string& source,
                                Rendering::BufferRange& constants, UInt32& generatorCount);

    CompositingSystem* m_system;
    // Emptied and refilled by the owning node every frame; only the overlay and the background read it.
    Vector<Procedurals::Internal::GeneratorSlot> m_generators;
    // The node's name, for reports about the component.
    std::string m_nodeName;
    // The pixel shaders whose generators did not compile.
    Rendering::SnippetCheck m_snippetCheck;
};

// An effect on one camera's image. It runs while its camera resolves, its blend amount is above
// 0 and its channel mask is not 0.
class CameraComponentBase : public CompositingComponentBase
{
public:
    CameraComponentBase(const TypeRecord* typeRecord, const ObjectRef<Camera>& camera, CompositingSystem* system);

    // A link of the camera's chain: reads `inputBuffer`, writes `outputBuffer` (the same image
    // when m_separateOutput is 0).
    virtual ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                                float elapsedTime);
    // Works on the main colour image in the frame fill's post-process point.
    virtual ErrorCode postProcess(Scene& scene);

    bool isActive() const { return m_blendAmount > 0.0f && m_blendChannels != 0 && m_object.isValid(); }

    ObjectRef<Camera> m_object; // the camera; its node zeroes it to give the component up
    Scene* m_scene;             // the scene that holds the camera, or null
    Internal::BlendMode m_blendMode = Internal::BLEND_MODE_ADD;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7;
    // 1: the chain gives the effect an output apart from its input; 0: it works in place.
    UInt8 m_separateOutput = 1;
};

// A scene-wide component. Every entry runs; its owner sets m_expired instead of deleting it.
class CompositeComponentBase : public CompositingComponentBase
{
public:
    using CompositingComponentBase::CompositingComponentBase;

    virtual ErrorCode composite(Scene& scene);
    virtual ErrorCode postProcess(Scene& scene);

    UInt8 m_expired = 0;
};

class CompositingSystem : public System::SystemBase
{
public:
    // Room for the camera ids 0 to 2047 before the first component.
    static constexpr UInt32 kReservedCameraCount = 2048;

    CompositingSystem();
    ~CompositingSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    ErrorCode drawDeferred(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override;
    void release() override;

    // A new T(camera, this) in the camera's list; null (nothing reported) when the camera does
    // not resolve or has no id, or when the pool or the list cannot grow.
    template <typename T>
    T* createComponent(const ObjectRef<Camera>& camera)
    {
        return System::CreateComponent<T>(m_cameraComponents, camera, this);
    }
    // A new scene-wide T(this), appended to m_compositeComponents.
    template <typename T>
    T* createComponent()
    {
        return System::AppendComponent<T>(m_compositeComponents, this);
    }

    SparseSet<ComponentList> m_cameraComponents; // by camera id
    ComponentList m_compositeComponents;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::CompositingSystem);
FW_TYPE_RECORD(Compositing::CompositingComponentBase);
FW_TYPE_RECORD(Compositing::CameraComponentBase);
FW_TYPE_RECORD(Compositing::CompositeComponentBase);
FW_ENUM_TYPE_RECORD(Compositing::Internal::BlendMode);
} // namespace Framework

#pragma once

#include "Framework/Procedurals/Internal/ConstantBlock.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Procedurals/Internal/SnippetSlots.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <initializer_list>
#include <string>
#include <utility>

namespace Framework
{
struct MaterialShaderEntry;

namespace Rendering
{
class BufferBase;
class Texture3D;
} // namespace Rendering

namespace Shading
{
class ShadingSystem;

// A shading layer of a material: a snippet that computes a colour from a coordinate of the
// shaded surface and blends it into chosen channels of the material. Every snippet but the code
// layer's starts with the common prologue and reads the nine common parameters; the layer's
// own parameters follow them in m_bindings. m_object is the material.
class MaterialComponentBase : public System::ObserverComponent<Material>
{
public:
    // The surface coordinate that feeds the snippet; other values make the snippet do nothing.
    enum Mode : UInt32
    {
        MODE_LOCAL = 0,
        MODE_VIEW = 1,
        MODE_WORLD = 2,
        MODE_NORMAL = 3,
        MODE_TEXCOORDS = 4,
        MODE_SHADING_LAYER = 5,
    };

    // Bit i of m_outputChannels blends into output channel i.
    enum OutputChannel : UInt32
    {
        OUTPUT_CHANNEL_ALBEDO = 0,
        OUTPUT_CHANNEL_EMISSIVITY = 1,
        OUTPUT_CHANNEL_METALLICITY = 2,
        OUTPUT_CHANNEL_ROUGHNESS = 3,
        OUTPUT_CHANNEL_AO = 4,
        OUTPUT_CHANNEL_SHADING_LAYER = 5,
        OUTPUT_CHANNEL_COUNT = 6,
    };

    static constexpr UInt32 kCommonBindingCount = 9;

    MaterialComponentBase(const ObjectRef<Material>& entity, ShadingSystem* system, const TypeRecord* typeRecord);

    // Refreshes the parameter values and, where the layer needs it, rebuilds m_shader.
    virtual ErrorCode compile(Scene& scene) = 0;

    void writeBaseUniforms();
    // The rebuild key of a snippet that calls generators: their identities and numbering.
    UInt64 hashGenerators() const;
    void writeGeneratorCalls(std::string& text) const;
    UInt32 getLiveGeneratorCount() const;

    // Appends the layer's own parameters after the common ones; does nothing when the common
    // ones are missing, so a snippet never reads a parameter that has no place.
    void addOwnBindings(std::initializer_list<std::pair<const char*, UInt32>> bindings);
    // Entry m_ownBindings + i, or null when the layer's parameters could not be allocated.
    Procedurals::Internal::Binding* getOwnBinding(UInt32 i);

    ShadingSystem* m_system;
    Scene* m_scene;
    UInt32 m_mode = MODE_LOCAL;
    UInt32 m_blendMode = 4; // Replace
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7;
    UInt32 m_outputChannels = 1u << OUTPUT_CHANNEL_ALBEDO;
    bool m_useShadingLayerAsBlendMask = false;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y, Z
    glm::vec3 m_scale{1.0f};
    Rendering::Shader m_shader;
    Procedurals::Internal::Bindings m_bindings;
    // Refilled by the node every frame.
    Vector<Procedurals::Internal::GeneratorSlot> m_generators;
    // Number of the first live generator within the material, set before every compile.
    UInt32 m_generatorBase = 0;
    // Index of the first own parameter; 0 when the common ones could not be allocated.
    UInt32 m_ownBindings = 0;
    // The layer node's name, for reports about the layer.
    std::string m_nodeName;
    // Whether the layer was left out of the material's constant block, which has no room for it.
    Procedurals::Internal::ConstantBlockPlace m_constantBlock;
};

namespace Internal
{
// A layer's blend mode, output channels and coordinate mode, written into its text as literals:
// the compiler then keeps only the blend, channels and coordinate taken, where a software
// rasteriser would run every branch of the switches.
struct SnippetSwitches
{
    UInt32 m_mode;
    UInt32 m_blendMode;
    UInt32 m_outputChannels;
};

// The common start of a layer snippet: the ShaderBlend overloads (once per merged material)
// and the opening of main up to the transformed coordinate uvw. Without `switches` the snippet
// reads them from its parameters.
void WriteSnippetPrologue(std::string& text, const SnippetSwitches* switches = nullptr);
// The line that blends `color` into output channel `channel` when its bit is set.
void WriteChannelBlend(std::string& text, UInt32 channel);

// The generation state of one material, reused from frame to frame.
struct MaterialEntry
{
    MaterialEntry() = default;
    MaterialEntry(MaterialEntry&& other) noexcept = default;
    MaterialEntry& operator=(MaterialEntry&& other) noexcept = default;

    // Generates the material shader's text (m_source) and its constants and resources from
    // m_activeComponents; m_composed tells it worked. Nothing of m_target's is touched: the text
    // replaces the material's shader only once it is known to compile.
    ErrorCode compile(const Material& material);
    // Takes the code layers out of m_activeComponents; false when there were none.
    bool dropCodeLayers();

    // The snippets taking part, their parameters, their merged copies.
    Procedurals::Internal::SnippetSlots m_slots;
    Vector<MaterialComponentBase*> m_activeComponents;
    std::string m_source;
    // The material's own registry entry, chosen on the main thread before the jobs run; null
    // when the material draws with another material's shader, which it must not overwrite.
    MaterialShaderEntry* m_target = nullptr;
    // Merged resource handles before they become the entry's pointer lists.
    Vector<UInt64> m_resourceHandles;
    // What m_source needs, moved into m_target with it.
    Vector<glm::vec4> m_constants;
    Vector<Rendering::BufferBase*> m_buffers;
    Vector<Rendering::Texture3D*> m_volumes;
    bool m_composed = false;
    // The latest texts that did not compile, with the program that refused each (each reported
    // once); forgotten when a new text with all the layers compiles.
    Rendering::SnippetCheck m_rejected;
    // Whether the text in m_target was weighed in the lights' reflective shadow maps, or holds no
    // user code and needs no weighing there.
    bool m_weighedInMaps = false;
};
} // namespace Internal

// Once per frame: every layer refreshes itself, then every material with at least one layer
// whose snippet exists gets one generated material shader ("main(in Surface, inout Material)"
// calling the layers in priority order) in the scene's material shader registry.
class ShadingSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 0x8000;

    ShadingSystem();
    ~ShadingSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    // A new layer T(material, this) at the end of the material's list; null (nothing reported)
    // when the material does not resolve or has no id, or when the pool or the list cannot grow.
    template <typename T>
    T* createComponent(const ObjectRef<Material>& material)
    {
        return System::CreateComponent<T>(m_components, material, this);
    }

    // The per-material job of the parallel step.
    void compileMaterial(UInt32 listIndex);

    // Materials that had a layer with a snippet in the previous frame (current) and this one.
    SparseSet<ObjectRef<Material>> m_materials[2];
    UInt32 m_currentMaterials = 0;
    SparseSet<Internal::MaterialEntry> m_entries;
    // Per material id, its layers {component, pooled deleter}.
    SparseSet<ComponentList> m_components;

private:
    // Refreshes the layers of one material and lists those with a snippet; false when a layer
    // failed (reported), in which case the material keeps last frame's shader.
    bool compileComponents(Scene& scene, UInt32 materialId, ComponentList& list, Internal::MaterialEntry& entry);
    // Moves the material from the current set to the other one, so it is not detached.
    void keepMaterial(UInt32 materialId, const ObjectRef<Material>& material, UInt32 other);
    // Main thread, after the jobs: the composed shader replaces the material's own once the
    // passes' program compiles with it. A text that does not is reported once; the material then
    // keeps its last shader, or, having none yet, is drawn without its code layers.
    void commitMaterial(UInt32 materialId, Internal::MaterialEntry& entry);
    // Whether the composed text of `entry` compiles in every program that draws with it (the
    // reflective shadow maps' weighed only for a user's code); reports it, once, when not.
    bool checkComposed(UInt32 materialId, Internal::MaterialEntry& entry, UInt64 identifier);
    void detachMaterials();
};
} // namespace Shading

FW_TYPE_RECORD(Shading::MaterialComponentBase);
FW_ENUM_TYPE_RECORD(Shading::MaterialComponentBase::Mode);
FW_ENUM_TYPE_RECORD(Shading::MaterialComponentBase::OutputChannel);
FW_TYPE_RECORD(Shading::ShadingSystem);
} // namespace Framework

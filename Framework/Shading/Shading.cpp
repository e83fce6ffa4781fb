#include "Framework/Shading/Shading.h"

#include "Framework/Application.h"
#include "Framework/Lighting/Internal/RSMRenderer.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Shading/MaterialComponents.h"
#include "Framework/StringFormat.h"
#include "Framework/ThreadPool.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

namespace Framework::Shading
{
namespace
{
using Procedurals::Internal::Binding;
using Procedurals::Internal::BINDING_NUMBER;
using Procedurals::Internal::BINDING_VECTOR;

// Whether a layer holds a user's code: a code layer's, or a code generator's among its generators.
bool HoldsUserCode(const MaterialComponentBase* component)
{
    if (component->m_typeRecord == &GetTypeRecord<CodeMaterialComponent>())
        return true;
    return std::any_of(component->m_generators.begin(), component->m_generators.end(),
                       [](const Procedurals::Internal::GeneratorSlot& slot) {
                           return slot.isLive() && slot.m_codeName != nullptr;
                       });
}

// Whether a light may draw reflective shadow maps this frame, and weigh user code there.
bool DrawsMaps() { return Lighting::Internal::RSMRenderer::s_rendererCount != 0; }

// Whether a material whose new text is refused keeps the one it draws with: one that was weighed
// wherever it draws now.
bool KeepsLastShader(const Internal::MaterialEntry& entry)
{
    return !entry.m_target->m_shader.isEmpty() && (entry.m_weighedInMaps || !DrawsMaps());
}

// The nodes of the user code that the layers bring into the material's text: its code layers,
// then the code generators among the layers' generators. Empty without user code.
std::string NameUserCode(const Vector<MaterialComponentBase*>& components)
{
    std::string layers;
    std::string generators;
    UInt32 layerCount = 0;
    for (const MaterialComponentBase* component : components)
    {
        if (component->m_constantBlock.m_leftOut)
            continue;
        if (component->m_typeRecord == &GetTypeRecord<CodeMaterialComponent>())
            AppendFormat(layers, "%s`%s'", layerCount++ == 0 ? "" : ", ",
                         component->m_nodeName.empty() ? "Code" : component->m_nodeName.c_str());
        Procedurals::Internal::AppendCodeGeneratorNames(generators, component->m_generators);
    }
    if (layerCount != 0)
        layers.insert(0, layerCount == 1 ? "code layer " : "code layers ");
    if (!layers.empty() && !generators.empty())
        layers += ", ";
    return layers + generators;
}

constexpr const char* kChannelTargets[MaterialComponentBase::OUTPUT_CHANNEL_COUNT] = {
    "material.m_albedo",    "material.m_emissivity", "material.m_metallicity",
    "material.m_roughness", "material.m_ao",         "surface.m_shadingLayer",
};

constexpr const char kSnippetPrologue[] =
    "#ifndef SHADER_BLEND_H\r\n"
    "#define SHADER_BLEND_H\r\n"
    "void ShaderBlend(inout float dst, in vec4 src, in uint blendMode, in float blendAmount, in uint blendChannels)\r\n"
    "{\r\n"
    "    dst = Blend(vec4(dst), src, blendMode, blendAmount, blendChannels).x;\r\n"
    "}\r\n"
    "\r\n"
    "void ShaderBlend(inout vec3 dst, in vec4 src, in uint blendMode, in float blendAmount, in uint blendChannels)\r\n"
    "{\r\n"
    "    dst = Blend(vec4(dst, 1.0f), src, blendMode, blendAmount, blendChannels).xyz;\r\n"
    "}\r\n"
    "#endif //! SHADER_BLEND_H\r\n"
    "\r\n"
    "void main(inout Surface surface, inout Material material)\r\n"
    "{\r\n"
    "    vec3 uvw;\r\n"
    "    float blendAmount = BlendAmount;\r\n"
    "    vec4 color = vec4(0.0f, 0.0f, 0.0f, 1.0f);\r\n"
    "    uint blendChannels = floatBitsToUint(BlendChannels);\r\n";

// The blend mode, output channels and coordinate, from the parameters or as literals.
constexpr const char kSnippetSwitchesRead[] = "    uint blendMode = floatBitsToUint(BlendMode);\r\n"
                                              "    uint outputChannels = floatBitsToUint(OutputChannels);\r\n"
                                              "    switch(floatBitsToUint(Mode))\r\n";
constexpr const char kSnippetSwitchesLiteral[] = "    uint blendMode = %uu;\r\n"
                                                 "    uint outputChannels = %uu;\r\n"
                                                 "    switch(%uu)\r\n";

constexpr const char kSnippetCoordinate[] =
    "    {\r\n"
    "    case 0u: // MODE_LOCAL\r\n"
    "        uvw = surface.m_objectPosition;\r\n"
    "        break;\r\n"
    "    case 1u: // MODE_VIEW\r\n"
    "        uvw = (View * vec4(surface.m_worldPosition, 1.0f)).xyz;\r\n"
    "        break;\r\n"
    "    case 2u: // MODE_WORLD\r\n"
    "        uvw = surface.m_worldPosition;\r\n"
    "        break;\r\n"
    "    case 3u: // MODE_NORMAL\r\n"
    "        uvw = surface.m_normal;\r\n"
    "        break;\r\n"
    "    case 4u: // MODE_TEXCOORDS\r\n"
    "        uvw = vec3(surface.m_texcoords, 0.0f);\r\n"
    "        break;\r\n"
    "    case 5u: // MODE_SHADING_LAYER\r\n"
    "        uvw = surface.m_shadingLayer;\r\n"
    "        break;\r\n"
    "    default:\r\n"
    "        return;\r\n"
    "    }\r\n"
    "    if(ShadingLayerAsBlendMask != 0.0f)\r\n"
    "        blendAmount *= clamp(GetLuminance(surface.m_shadingLayer), 0.0f, 1.0f);\r\n"
    "    uvw = (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), vec4(Transform3.xyz, 0.0f), "
    "vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(uvw, 1.0f)).xyz;\r\n";

// The material without layers of its own: keeps the material shader well formed when a
// layer's merged snippet could not be made.
constexpr const char kLayerStub[] = "void _mat_%u(in Surface surface, inout Material material)\r\n{\r\n}\r\n";
constexpr const char kGeneratorStub[] = "void _gen_%u(in vec3 uvw, inout vec4 color)\r\n{\r\n}\r\n";
} // namespace

// ---------------------------------------------------------------------------------------------
// MaterialComponentBase

MaterialComponentBase::MaterialComponentBase(const ObjectRef<Material>& entity, ShadingSystem* system,
                                             const TypeRecord* typeRecord)
    : System::ObserverComponent<Material>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(entity))
{
    m_object = entity;
    static constexpr std::pair<const char*, UInt32> kCommon[kCommonBindingCount] = {
        {"Mode", BINDING_NUMBER},           {"BlendMode", BINDING_NUMBER},
        {"BlendAmount", BINDING_NUMBER},    {"BlendChannels", BINDING_NUMBER},
        {"OutputChannels", BINDING_NUMBER}, {"ShadingLayerAsBlendMask", BINDING_NUMBER},
        {"Transform1", BINDING_VECTOR},     {"Transform2", BINDING_VECTOR},
        {"Transform3", BINDING_VECTOR},
    };
    if (!m_bindings.grow(kCommonBindingCount))
        return;
    for (UInt32 i = 0; i < kCommonBindingCount; ++i)
        m_bindings.m_data[i].reset(kCommon[i].first, kCommon[i].second);
    m_ownBindings = kCommonBindingCount;
}

void MaterialComponentBase::addOwnBindings(std::initializer_list<std::pair<const char*, UInt32>> bindings)
{
    if (m_ownBindings < kCommonBindingCount || !m_bindings.grow(static_cast<UInt32>(bindings.size())))
        return;
    UInt32 i = m_ownBindings;
    for (const auto& [name, kind] : bindings)
        m_bindings.m_data[i++].reset(name, kind);
}

Binding* MaterialComponentBase::getOwnBinding(UInt32 i)
{
    const UInt32 index = m_ownBindings + i;
    return m_ownBindings >= kCommonBindingCount && index < m_bindings.m_count ? &m_bindings.m_data[index] : nullptr;
}

void MaterialComponentBase::writeBaseUniforms()
{
    if (m_ownBindings < kCommonBindingCount)
        return;
    Binding* b = m_bindings.m_data;
    b[0].setNumber(std::bit_cast<float>(m_mode));
    b[1].setNumber(std::bit_cast<float>(m_blendMode));
    b[2].setNumber(std::clamp(m_blendAmount, 0.0f, 1.0f));
    b[3].setNumber(std::bit_cast<float>(m_blendChannels));
    b[4].setNumber(std::bit_cast<float>(m_outputChannels));
    b[5].setNumber(m_useShadingLayerAsBlendMask ? 1.0f : 0.0f);
    // The coordinate moves into the layer's frame: the inverse placement, composed from the
    // negated translation and rotation.
    glm::mat4 m;
    RecomposeMatrixFromComponents(-m_translate, -m_rotate, m_scale, m);
    b[6].setVector(m[0].x, m[0].y, m[0].z, m[3].x);
    b[7].setVector(m[1].x, m[1].y, m[1].z, m[3].y);
    b[8].setVector(m[2].x, m[2].y, m[2].z, m[3].z);
}

UInt32 MaterialComponentBase::getLiveGeneratorCount() const
{
    UInt32 count = 0;
    for (const Procedurals::Internal::GeneratorSlot& generator : m_generators)
        count += generator.isLive() ? 1 : 0;
    return count;
}

UInt64 MaterialComponentBase::hashGenerators() const
{
    UInt64 h = 0x12345678u;
    for (const Procedurals::Internal::GeneratorSlot& generator : m_generators)
        if (generator.m_shader != nullptr && generator.m_shader->m_identifier != 0)
            h = HashCombine(h, generator.m_shader->m_identifier);
    return HashCombine(h, m_generatorBase);
}

void MaterialComponentBase::writeGeneratorCalls(std::string& text) const
{
    UInt32 rank = 0;
    for (const Procedurals::Internal::GeneratorSlot& generator : m_generators)
        if (generator.isLive())
            AppendFormat(text, "    _gen_%u(uvw, color);\r\n", m_generatorBase + rank++);
}

namespace Internal
{
void WriteSnippetPrologue(std::string& text, const SnippetSwitches* switches)
{
    text.append(kSnippetPrologue, sizeof(kSnippetPrologue) - 1);
    if (switches != nullptr)
        AppendFormat(text, kSnippetSwitchesLiteral, switches->m_blendMode, switches->m_outputChannels, switches->m_mode);
    else
        text.append(kSnippetSwitchesRead, sizeof(kSnippetSwitchesRead) - 1);
    text.append(kSnippetCoordinate, sizeof(kSnippetCoordinate) - 1);
}

void WriteChannelBlend(std::string& text, UInt32 channel)
{
    AppendFormat(
        text,
        "    if((outputChannels & (1u << %u)) != 0) ShaderBlend(%s, color, blendMode, blendAmount, blendChannels);\r\n",
        channel, channel < MaterialComponentBase::OUTPUT_CHANNEL_COUNT ? kChannelTargets[channel] : "color");
}

// ---------------------------------------------------------------------------------------------
// MaterialEntry

ErrorCode MaterialEntry::compile(const Material& material)
{
    m_composed = false;
    UInt64 count = 0;
    for (const MaterialComponentBase* component : m_activeComponents)
        count += UInt64(component->getLiveGeneratorCount()) + 1;
    if (count > 0xFFFFFFFFu || !m_slots.reserve(static_cast<UInt32>(count)))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate scratch memory for compiling procedural state");

    // A layer whose constants the material's block has no room left for is left out: the others
    // still draw.
    Procedurals::Internal::ConstantBlock block(Application::GetFrameIndex());
    UInt32 slotCount = 0;
    for (MaterialComponentBase* component : m_activeComponents)
    {
        const UInt32 first = slotCount;
        for (const Procedurals::Internal::GeneratorSlot& generator : component->m_generators)
        {
            if (!generator.isLive())
                continue;
            m_slots.m_shaders[slotCount] = generator.m_shader;
            m_slots.m_bindingTables[slotCount++] = generator.m_bindings;
        }
        m_slots.m_shaders[slotCount] = &component->m_shader;
        m_slots.m_bindingTables[slotCount++] = &component->m_bindings;
        if (!block.take(m_slots.m_shaders + first, m_slots.m_bindingTables + first, slotCount - first,
                        component->m_constantBlock, "Shading layer", component->m_nodeName.c_str()))
            slotCount = first;
    }

    UInt32 bufferCount = 0;
    UInt32 volumeCount = 0;
    const UInt32 constantCount = Procedurals::Internal::ShaderMerger::CountBindings(
        m_slots.m_shaders, m_slots.m_bindingTables, slotCount, &bufferCount, &volumeCount);
    if (!m_constants.resize(constantCount) || !m_buffers.resize(bufferCount) || !m_volumes.resize(volumeCount) ||
        !m_resourceHandles.resize(bufferCount + volumeCount))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the shader entry of material %u (%u constants)",
                       material.m_id, constantCount);
    Procedurals::Internal::ShaderMerger merger;
    merger.merge(m_slots.m_shaders, m_slots.m_bindingTables, slotCount, m_slots.m_mergedShaders, m_constants.data(),
                 m_resourceHandles.data(), m_resourceHandles.data() + bufferCount);
    for (UInt32 i = 0; i < bufferCount; ++i)
        m_buffers[i] = reinterpret_cast<Rendering::BufferBase*>(static_cast<uintptr_t>(m_resourceHandles[i]));
    for (UInt32 i = 0; i < volumeCount; ++i)
        m_volumes[i] =
            reinterpret_cast<Rendering::Texture3D*>(static_cast<uintptr_t>(m_resourceHandles[bufferCount + i]));

    m_source.clear();
    UInt32 slot = 0;
    UInt32 layerCount = 0;
    for (const MaterialComponentBase* component : m_activeComponents)
    {
        if (component->m_constantBlock.m_leftOut)
            continue;
        UInt32 rank = 0;
        for (const Procedurals::Internal::GeneratorSlot& generator : component->m_generators)
            if (generator.isLive())
                Procedurals::Internal::AppendMergedSnippet(m_source, m_slots.m_mergedShaders[slot++], "_gen_%u",
                                                           kGeneratorStub, component->m_generatorBase + rank++);
        Procedurals::Internal::AppendMergedSnippet(m_source, m_slots.m_mergedShaders[slot++], "_mat_%u", kLayerStub,
                                                   layerCount++);
    }
    m_source.append("void main(in Surface surface, inout Material material)\r\n{\r\n"
                    "    surface.m_shadingLayer = vec3(0.0f);\r\n");
    for (UInt32 j = 0; j < layerCount; ++j)
        AppendFormat(m_source, "    _mat_%u(surface, material);\r\n", j);
    m_source.append("}\r\n");

    for (UInt32 i = 0; i < slotCount; ++i)
        m_slots.m_mergedShaders[i].destroy();
    m_composed = true;
    return ERROR_CODE_NONE;
}

bool MaterialEntry::dropCodeLayers()
{
    const UInt32 before = m_activeComponents.size();
    UInt32 kept = 0;
    for (UInt32 i = 0; i < before; ++i)
        if (m_activeComponents[i]->m_typeRecord != &GetTypeRecord<CodeMaterialComponent>())
            m_activeComponents[kept++] = m_activeComponents[i];
    m_activeComponents.resize(kept);
    return kept != before;
}

} // namespace Internal

// ---------------------------------------------------------------------------------------------
// ShadingSystem

ShadingSystem::ShadingSystem() : SystemBase(&GetTypeRecord<ShadingSystem>())
{
    // A set that cannot be allocated stays empty and grows on first use.
    m_materials[0].reserve(kCapacity);
    m_materials[1].reserve(kCapacity);
    m_entries.reserve(kCapacity);
    m_components.reserve(kCapacity);
}

ShadingSystem::~ShadingSystem()
{
    release();
    m_entries.destroy();
    m_components.destroy();
    m_materials[0].destroy();
    m_materials[1].destroy();
}

void ShadingSystem::release()
{
    m_components.clear();
    detachMaterials();
    m_materials[0].clear();
    m_materials[1].clear();
}

void ShadingSystem::detachMaterials()
{
    SparseSet<ObjectRef<Material>>& current = m_materials[m_currentMaterials];
    for (UInt32 i = 0; i < current.size(); ++i)
        if (current.begin()[i].isValid())
            Scene::DetachMaterialShader(current.keyAt(i));
    current.clear();
}

void ShadingSystem::keepMaterial(UInt32 materialId, const ObjectRef<Material>& material, UInt32 other)
{
    m_materials[m_currentMaterials].remove(materialId);
    if (ObjectRef<Material>* value = m_materials[other].emplace(materialId))
        *value = material;
}

bool ShadingSystem::compileComponents(Scene& scene, UInt32 materialId, ComponentList& list,
                                      Internal::MaterialEntry& entry)
{
    bool failed = false;
    UInt32 generatorBase = 0;
    for (System::ComponentEntry& listEntry : list)
    {
        auto* component = static_cast<MaterialComponentBase*>(listEntry.m_component);
        if (component == nullptr)
            continue;
        const Material* material = component->m_object.get();
        if (material == nullptr || material->m_id == ObjectBase::INVALID_ID)
            continue;
        component->m_generatorBase = generatorBase;
        generatorBase += component->getLiveGeneratorCount();
        if (const ErrorCode code = component->compile(scene); code != 0)
        {
            // The material keeps last frame's shader; the other materials and systems go on.
            FW_CALL_FAILED(code, "(*it2).compile(scene)");
            failed = true;
            continue;
        }
        if (component->m_shader.isEmpty())
            continue;
        if (entry.m_activeComponents.isEmpty() && !Scene::HasMaterialShader(materialId))
            Scene::AttachMaterialShader(materialId);
        entry.m_activeComponents.pushBack(component);
    }
    return !failed;
}

ErrorCode ShadingSystem::update(Scene& scene, float)
{
    PurgeDeadObservers<Material>(m_components);
    const UInt32 other = 1 - m_currentMaterials;
    m_materials[other].clear();

    for (UInt32 i = 0; i < m_components.size(); ++i)
    {
        ComponentList& list = m_components.begin()[i];
        std::sort(list.begin(), list.end(), System::PrecedesByPriority);
        const UInt32 key = m_components.keyAt(i);
        Internal::MaterialEntry* entry = m_entries.find(key);
        if (entry == nullptr && (entry = m_entries.emplace(key)) == nullptr)
            continue;
        entry->m_activeComponents.clear();
        entry->m_source.clear();
        entry->m_composed = false;
        entry->m_target = nullptr;

        // Every layer of a list belongs to the list's material.
        ObjectRef<Material> material;
        for (const System::ComponentEntry& listEntry : list)
            if (listEntry.m_component != nullptr &&
                static_cast<const MaterialComponentBase*>(listEntry.m_component)->m_object.isValid())
            {
                material = static_cast<const MaterialComponentBase*>(listEntry.m_component)->m_object;
                break;
            }
        const Material* record = material.get();
        if (record == nullptr || record->m_id == ObjectBase::INVALID_ID)
            continue;
        const UInt32 materialId = record->m_id;

        const bool failed = !compileComponents(scene, materialId, list, *entry);
        if (!failed && entry->m_activeComponents.isEmpty())
            continue; // no layer with a snippet: detached below when it had one
        // Jobs write only entries the material owns: one that draws with another material's
        // shader would overwrite it while that material's own job writes it too.
        MaterialShaderEntry* own = Framework::Internal::g_materialShaders.own(materialId);
        if (own == nullptr)
        {
            static std::atomic<bool> s_warned{false};
            if (!failed && !s_warned.exchange(true))
                FW_WARN("Skipping the shading layers of material %u: it has no shader entry of its own (0x%x: %s)",
                        materialId, ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
            entry->m_activeComponents.clear();
            m_materials[m_currentMaterials].remove(materialId); // not ours to detach
            continue;
        }
        if (failed)
        {
            // A layer failed (reported): the material keeps last frame's shader, and its entry.
            entry->m_activeComponents.clear();
            keepMaterial(materialId, material, other);
            continue;
        }
        entry->m_target = own;
        keepMaterial(materialId, material, other);
    }

    detachMaterials();
    m_currentMaterials = other;

    ThreadPool::ParallelFor(
        m_components.size(), 1, [](ShadingSystem* system, UInt32 i) { system->compileMaterial(i); }, this);

    for (UInt32 i = 0; i < m_components.size(); ++i)
        if (Internal::MaterialEntry* entry = m_entries.find(m_components.keyAt(i)))
        {
            if (entry->m_target != nullptr && !entry->m_activeComponents.isEmpty())
                commitMaterial(m_components.keyAt(i), *entry);
            entry->m_activeComponents.clear();
            entry->m_source.clear();
            entry->m_target = nullptr;
        }
    return ERROR_CODE_NONE;
}

void ShadingSystem::compileMaterial(UInt32 listIndex)
{
    Internal::MaterialEntry* entry = m_entries.find(m_components.keyAt(listIndex));
    if (entry == nullptr || entry->m_target == nullptr || entry->m_activeComponents.isEmpty())
        return;
    // Failures are reported inside; the material keeps its previous shader.
    if (const Material* material = entry->m_activeComponents[0]->m_object.get())
        entry->compile(*material);
}

void ShadingSystem::commitMaterial(UInt32 materialId, Internal::MaterialEntry& entry)
{
    MaterialShaderEntry& target = *entry.m_target;
    if (!entry.m_composed)
        return; // reported by the job; the last shader stays
    UInt64 identifier = Rendering::Shader::CalculateIdentifier(entry.m_source.c_str(), "main");
    // A text installed while no light drew reflective shadow maps is weighed there the first
    // frame one may, before it draws.
    const bool installedWeighed = entry.m_weighedInMaps || !DrawsMaps();
    const bool complete = (identifier == target.m_shader.m_identifier && installedWeighed) ||
                          checkComposed(materialId, entry, identifier);
    if (!complete)
    {
        // A shader that worked is kept while the user's code is broken, so the material does
        // not flicker as its source is typed; a material that never had one, or whose one was
        // not weighed where it now draws, goes on without it.
        const Material* material = entry.m_activeComponents[0]->m_object.get();
        if (KeepsLastShader(entry))
            return;
        // One not weighed where it now draws is not drawn with until a text is.
        target.m_shader.destroy();
        target.m_userCode.clear();
        if (material == nullptr || !entry.dropCodeLayers() ||
            entry.m_activeComponents.isEmpty() || entry.compile(*material) != 0 || !entry.m_composed)
            return;
        identifier = Rendering::Shader::CalculateIdentifier(entry.m_source.c_str(), "main");
        if (identifier != target.m_shader.m_identifier && !checkComposed(materialId, entry, identifier))
            return;
    }
    // An unchanged text keeps its identity, so the programs that merge it are not rebuilt.
    if (identifier != target.m_shader.m_identifier)
    {
        if (target.m_shader.create(entry.m_source.c_str(), "main") != 0)
            return; // reported inside
        // Only the user's own text working again lets a text that failed before be told again.
        if (complete)
            entry.m_rejected.clear();
        entry.m_weighedInMaps = false;
    }
    // checkComposed weighed it in the maps if they were drawn.
    const Vector<MaterialComponentBase*>& installed = entry.m_activeComponents;
    entry.m_weighedInMaps =
        entry.m_weighedInMaps || DrawsMaps() || std::none_of(installed.begin(), installed.end(), HoldsUserCode);
    std::swap(target.m_constants, entry.m_constants);
    std::swap(target.m_buffers, entry.m_buffers);
    std::swap(target.m_volumes, entry.m_volumes);
    // Named where a draw takes the text beside another snippet of a mesh's and the two clash.
    target.m_userCode = NameUserCode(entry.m_activeComponents);
}

bool ShadingSystem::checkComposed(UInt32 materialId, Internal::MaterialEntry& entry, UInt64 identifier)
{
    // The passes draw every material, and the reflective shadow maps draw them for the lights that
    // cast photons. What the layers themselves write compiles in both; a user's code is weighed in
    // the maps only while a light may draw them. Each program's refusal is remembered apart, with
    // the maps switch it was checked under (a text refused with maps is weighed again once the
    // material has none), and told once whatever the switch.
    struct Host
    {
        const char* m_program;
        bool (*m_compiles)(const Rendering::Shader& shader, bool materialMaps, std::string& failureLog);
    };
    static constexpr Host kHosts[] = {{"Default", Rendering::RenderPass::CheckMaterialShader},
                                      {"RSMRender", Lighting::Internal::RSMRenderer::CheckMaterialShader}};
    const bool materialMaps = Framework::Internal::MaterialDataStore::SamplesMaps(materialId);
    const bool userCode = std::any_of(entry.m_activeComponents.begin(), entry.m_activeComponents.end(), HoldsUserCode);
    const UInt32 hostCount = userCode && DrawsMaps() ? 2 : 1;
    UInt64 keys[2] = {};
    for (UInt32 i = 0; i < hostCount; ++i)
    {
        keys[i] = Rendering::SnippetCheck::Key(identifier, kHosts[i].m_program, materialMaps ? 2 : 1);
        if (entry.m_rejected.isRejected(keys[i]))
            return false;
    }
    Rendering::Shader candidate;
    if (candidate.create(entry.m_source.c_str(), "main") != 0)
    {
        // Reported inside.
        entry.m_rejected.reject(keys[0]);
        return false;
    }
    std::string log;
    UInt32 refusing = hostCount;
    for (UInt32 i = 0; i < hostCount && refusing == hostCount; ++i)
        if (!kHosts[i].m_compiles(candidate, materialMaps, log))
            refusing = i;
    if (refusing == hostCount)
        return true;
    entry.m_rejected.reject(keys[refusing]);
    // The same text refused by the same program under the other maps switch was told already (the
    // maps are taken for sampled until the material's first record is packed). Context 0: neither.
    const UInt64 told = Rendering::SnippetCheck::Key(identifier, kHosts[refusing].m_program, 0);
    if (entry.m_rejected.isRejected(told))
        return false;
    entry.m_rejected.reject(told);

    std::string codeLayers;
    for (const MaterialComponentBase* component : entry.m_activeComponents)
        if (component->m_typeRecord == &GetTypeRecord<CodeMaterialComponent>())
        {
            const std::string& name = static_cast<const CodeMaterialComponent*>(component)->m_nodeName;
            AppendFormat(codeLayers, "%s`%s'", codeLayers.empty() ? "" : ", ", name.empty() ? "Code" : name.c_str());
        }
    const char* outcome = KeepsLastShader(entry) ? "it keeps its last shader"
                          : !codeLayers.empty()  ? "it is drawn without its code layers"
                                                 : "it is drawn without them";
    FW_FAIL(ERROR_CODE_INVALID_DATA,
            "The shading layers of material %u do not compile in program `%s'%s%s%s; %s:\n> %s", materialId,
            kHosts[refusing].m_program, codeLayers.empty() ? "" : " (code layers ", codeLayers.c_str(),
            codeLayers.empty() ? "" : ")", outcome, Rendering::Internal::ErrorsFirst(log.c_str(), false).c_str());
    return false;
}
} // namespace Framework::Shading

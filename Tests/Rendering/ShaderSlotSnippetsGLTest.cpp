// Every kernel of every program alive in the engine that takes a `uniform shader` slot, compiled
// and linked with a snippet in each slot as the engine's own builders make it for that slot: the
// fixture project runs the nodes that feed every builder (generators, an SDF tree with a shape and
// a smooth union, a material with shading layers, displacers, a terrain, a texture with a
// generator and a code filter, a background, an overlay and the particle components) through real
// frames, and the snippets are taken from what they built. A kernel takes a slot in a variant
// (the default switches, or one or two switches its texts test turned the other way) when the slot
// stays in its text there; each builder's snippet must compile and link in some variant that
// takes it. A slot that no builder here serves fails the test by name: a new slot needs its
// builder added. Beside the builders, each slot has a reader: a snippet of the slot's form that
// reads everything a user's code may read in that slot, which every kernel taking the slot must
// compile too.

#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Compositing/Overlay.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Particles/ParticleShaders.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/ProgramList.h"
#include "Framework/Runtime/CompositingEffectNodes.h"
#include "Framework/Runtime/GeometryComponentNodes.h"
#include "Framework/Runtime/ParticleAffectorNodes.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/ParticleShaderNodes.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Texturing/TextureFilters.h"
#include "Framework/Texturing/TextureGenerators.h"

#include "Rendering/FrameFixture.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/ProgramTexts.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace ShaderSlotSnippetsGLTest
{
using namespace Framework;
using namespace Framework::Rendering;

// The first snippet a registry holds.
const Shader* AnyEntry(Framework::Internal::ShaderRegistry& registry)
{
    for (const MaterialShaderEntry& entry : registry.m_entries)
        if (!entry.m_shader.isEmpty())
            return &entry.m_shader;
    return nullptr;
}

struct Snippet
{
    const char* m_builder;
    const Shader* m_shader;
};

// The built-ins a user's code may read in every slot (Library/UserBuiltIns.glsl).
constexpr const char kEverySlotReads[] = "float(Frame) + Eye.x + View[3].x + ViewInverse[3].x + Projection[0].x + "
                                         "ProjectionInverse[0].x + ViewProjection[0].x + ViewProjectionInverse[0].x + "
                                         "NearFar.y";

// A slot's reader: its function's head, what the slot's library adds to what every slot reads,
// and what the function does with the sum r.
struct Reader
{
    const char* m_slot;
    const char* m_head;
    const char* m_slotReads;
    const char* m_use;
};
const Reader kReaders[] = {
    {"MaterialShader", "void main(in Surface surface, inout Material material)",
     " + Sample(0u, surface.m_texcoords).x + GetMaterialNoShade(0u, surface.m_texcoords).m_ao + "
     "FetchBufferCache(bufferCache[0], 0).x",
     "material.m_albedo *= r;"},
    {"DissolveShader", "void main(in Surface surface, inout float opacity)", " + Sample(0u, surface.m_texcoords).x",
     "opacity *= r;"},
    {"TerrainShader", "float main(in vec2 uv)", " + Sample(0u, uv).x", "return r;"},
    {"SDFShader", "float main(in vec3 p)", " + FetchBufferCache(bufferCache[0], 0).x + texture(VolumeCache[0], p).x",
     "return r;"},
    {"PixelShader", "vec4 main(in vec2 uv, inout vec4 color)", " + Sample(0u, uv).x", "return color * r;"},
    {"TextureShader", "vec4 main(in vec2 uv, in vec4 color)", " + Sample(0u, uv).x", "return color * r;"},
    {"DisplacementShader", "float main(in vec3 uvw)", " + Sample(0u, uvw.xy).x", "return r;"},
    {"ParticleShader", "vec3 main(in uint idx, in Particle particle)", "", "return vec3(r);"},
    {"ColorShader", "void main(in float s, inout vec4 color)", " + Sample(0u, vec2(s)).x", "color *= r;"},
    {"PositionShader", "void main(in vec3 uvw, inout vec4 color)", " + Sample(0u, uvw.xy).x", "color *= r;"},
    {"SizeShader", "void main(in vec3 uvw, inout float d)", " + Sample(0u, uvw.xy).x", "d *= r;"},
};

class ShaderSlotSnippets : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
        ASSERT_EQ(m_kit->load(ZORVA_SOURCE_DIR "/Tests/Rendering/Data/ShaderSlots.zorva"), 0);
        // Two frames: what a builder reads from another node's output (a texture, a field) is
        // there by the second.
        for (double frame = 1.0; frame <= 2.0; ++frame)
        {
            ASSERT_EQ(m_kit->runFrame(frame), 0);
            ASSERT_EQ(m_kit->m_runtime.renderGBuffers(), 0);
            ASSERT_EQ(m_kit->m_runtime.renderCompositing(), 0);
            glFinish();
            NextFrame();
        }
    }

    void TearDown() override
    {
        m_kit.reset();
        FrameFixture::TearDown();
    }

    template <typename T>
    T* named(const char* name)
    {
        return ZorvaTest::FindNamedNode<T>(*m_kit, name);
    }

    // Every builder of each slot, with the snippet it made in the fixture's frames.
    std::map<std::string, std::vector<Snippet>> snippets()
    {
        using namespace Framework::Runtime;
        std::map<std::string, std::vector<Snippet>> bySlot;
        const auto add = [&](const char* slot, const char* builder, const Shader* shader) {
            EXPECT_TRUE(shader != nullptr && !shader->isEmpty()) << builder << " made no snippet for " << slot;
            if (shader != nullptr && !shader->isEmpty())
                bySlot[slot].push_back({builder, shader});
        };
        const Particles::ProceduralParticleShader* procedural =
            ZorvaTest::AnyComponent(named<ProceduralParticleShader>("Procedural shader")->m_components);
        const Procedural* field = procedural != nullptr ? procedural->m_sdf.get() : nullptr;
        const MaterialShaderEntry* fieldEntry = field != nullptr ? Scene::GetProceduralShaderEntry(field->m_id) : nullptr;
        add("SDFShader", "the procedural state of an SDF node", fieldEntry != nullptr ? &fieldEntry->m_shader : nullptr);
        add("ColorShader", "bindColorShader", procedural != nullptr ? &procedural->m_shader : nullptr);
        const auto* position = ZorvaTest::AnyComponent(named<PositionParticleShader>("Position shader")->m_components);
        add("PositionShader", "bindPositionShader", position != nullptr ? &position->m_shader : nullptr);
        const auto* points = ZorvaTest::AnyComponent(named<PointParticleRenderer>("Points")->m_components);
        add("SizeShader", "bindSizeShader", points != nullptr ? &points->m_shader : nullptr);
        const auto* code = ZorvaTest::AnyComponent(named<CodeParticleAffector>("Code affector")->m_components);
        add("ParticleShader", "the code affector", code != nullptr ? &code->m_mergedShader : nullptr);
        const auto* generator =
            static_cast<const Texturing::GenerateTextureComponent*>(named<TextureNode>("Texture")->m_generator);
        add("PixelShader", "a texture's generators", generator != nullptr ? &generator->m_shader : nullptr);
        const Compositing::BackgroundPass* background = named<BackgroundNode>("Background")->m_pass;
        add("PixelShader", "the background pass", background != nullptr ? &background->m_shader : nullptr);
        const auto* overlay = ZorvaTest::AnyComponent(named<OverlayNode>("Overlay")->m_components);
        add("PixelShader", "the overlay", overlay != nullptr ? &overlay->m_shader : nullptr);
        const auto* filter = ZorvaTest::AnyComponent(named<CodeTextureNode>("Code filter")->m_components);
        add("TextureShader", "the code filter", filter != nullptr ? &filter->m_mergedShader : nullptr);
        const auto* noise = ZorvaTest::AnyComponent(named<NoiseMeshDisplacer>("Noise displacer")->m_components);
        add("DisplacementShader", "the noise displacer", noise != nullptr ? &noise->m_shader : nullptr);
        add("DissolveShader", "the dissolve displacer", AnyEntry(Framework::Internal::g_dissolveShaders));
        add("MaterialShader", "the shading system", AnyEntry(Framework::Internal::g_materialShaders));
        add("TerrainShader", "the terrain generator", AnyEntry(Framework::Internal::g_terrainShaders));
        for (UInt32 i = 0; i < std::size(kReaders); ++i)
        {
            const Reader& reader = kReaders[i];
            const std::string text = std::string(reader.m_head) + "\r\n{\r\n    float r = " + kEverySlotReads +
                                     reader.m_slotReads + ";\r\n    " + reader.m_use + "\r\n}\r\n";
            EXPECT_EQ(m_readers[i].create(text.c_str(), "main"), 0) << reader.m_slot;
            add(reader.m_slot, "a reader of what user code may read there", &m_readers[i]);
        }
        return bySlot;
    }

    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    Shader m_readers[std::size(kReaders)];
};

// The program's parameter index of a slot, or ~0u.
UInt32 SlotParameter(const Program& program, const std::string& slot)
{
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        if (program.m_parameters[i].m_name != nullptr && slot == program.m_parameters[i].m_name)
            return i;
    return ~0u;
}

// Compiles and links one kernel as the engine would for the snippets bound now; the reports of a
// failure, empty when it links.
std::string CompileKernel(Program& program, const std::string& name, bool compute)
{
    Kernel kernel;
    kernel.m_name = name.c_str();
    ZorvaTest::LogCapture log;
    CompiledProgram compiled = compute ? program.compileComputeProgram(&kernel) : program.compileGraphicsProgram(&kernel);
    if (compiled.m_program != 0)
    {
        glDeleteProgram(compiled.m_program);
        return "";
    }
    std::string reports;
    for (const std::string& message : log.messages())
        reports += message + "\n";
    return reports.empty() ? "no program and no report" : reports;
}

// The slots that stay in a kernel's texts under the switches in force: each slot in turn holds a
// snippet that stops the compiler with a marker, which only a slot left out by the preprocessor
// keeps quiet.
std::set<std::string> TakenSlots(Program& program, const std::string& name, bool compute,
                                 const std::set<std::string>& slots)
{
    static constexpr const char* kMarker = "the_slot_stays_in_the_text";
    static Shader s_marker;
    if (s_marker.isEmpty())
    {
        EXPECT_EQ(s_marker.create((std::string("#error ") + kMarker + "\r\nvoid main() {}\r\n").c_str(), "main"), 0);
    }
    Kernel kernel;
    kernel.m_name = name.c_str();
    std::set<std::string> taken;
    for (const std::string& slot : slots)
    {
        const UInt32 index = SlotParameter(program, slot);
        const ShaderParameter kept = program.m_parameters[index];
        program.setShader(index, &s_marker);
        PreprocessedSources sources;
        Rendering::Internal::AssembleStageTexts(program, &kernel, compute, sources);
        for (UInt32 stage = 0; stage < SHADER_STAGE_COUNT; ++stage)
        {
            std::string log;
            if (sources.m_sources[stage] != nullptr && std::strstr(sources.m_sources[stage], kMarker) != nullptr &&
                !Rendering::Internal::CompileStageText(stage, sources.m_sources[stage], log) &&
                log.find(kMarker) != std::string::npos)
                taken.insert(slot);
        }
        sources.destroy();
        program.m_parameters[index] = kept;
    }
    return taken;
}
} // namespace ShaderSlotSnippetsGLTest

using namespace ShaderSlotSnippetsGLTest;

TEST_F(ShaderSlotSnippets, EveryKernelThatTakesAShaderSlotCompilesWithTheSnippetsItsBuildersMake)
{
    const std::map<std::string, std::vector<Snippet>> bySlot = snippets();
    std::set<std::string> programsWithSlots;
    UInt32 linked = 0;
    for (UInt32 p = 0; p < GetProgramCount(); ++p)
    {
        Program& program = *GetProgram(p);
        std::set<std::string> slots, computeKernels, graphicsKernels, switches;
        for (const Program::SourceEntry* entry : ZorvaTest::StageEntries(program))
        {
            const char* text = entry != nullptr ? entry->m_text : nullptr;
            for (const std::string& slot : ZorvaTest::DirectiveNames(text, SHADER_DIRECTIVE_SHADER_SLOT))
                slots.insert(slot);
            for (const std::string& kernel : ZorvaTest::DirectiveNames(text, SHADER_DIRECTIVE_KERNEL))
                (entry == program.m_computeSource ? computeKernels : graphicsKernels).insert(kernel);
            for (const std::string& name : ZorvaTest::TestedSwitches(text))
                switches.insert(name);
        }
        if (slots.empty())
            continue;
        programsWithSlots.insert(program.m_name);
        bool served = true;
        for (const std::string& slot : slots)
        {
            if (bySlot.count(slot) == 0)
                ADD_FAILURE() << "program `" << program.m_name << "' has the shader slot `" << slot
                              << "', which no builder in this test serves: add the builder that makes its snippets";
            else if (SlotParameter(program, slot) == ~0u)
                ADD_FAILURE() << "program `" << program.m_name << "' declares no parameter for its slot `" << slot << "'";
            else
                continue;
            served = false;
        }
        if (!served)
            continue;
        // The records go back as they were.
        const std::vector<ShaderParameter> saved(program.m_parameters, program.m_parameters + program.m_parameterCount);
        // The default switches, each switch turned, then each two (the engine sets switches
        // together: a terrain's height function that samples turns the texture cache on too),
        // these only while some snippet has not linked yet.
        std::vector<std::vector<std::string>> variants = {{}};
        for (const std::string& name : switches)
            variants.push_back({name});
        const size_t singles = variants.size();
        for (auto first = switches.begin(); first != switches.end(); ++first)
            for (auto second = std::next(first); second != switches.end(); ++second)
                variants.push_back({*first, *second});
        for (const auto* kernels : {&computeKernels, &graphicsKernels})
            for (const std::string& kernel : *kernels)
            {
                const bool compute = kernels == &computeKernels;
                // Per slot and builder: whether some variant that takes the slot linked, else why not.
                std::map<std::pair<std::string, const Snippet*>, std::string> failures;
                std::set<std::pair<std::string, const Snippet*>> linkedOnce;
                for (size_t v = 0; v < variants.size() && (v < singles || !failures.empty()); ++v)
                {
                    const std::vector<std::string>& variant = variants[v];
                    std::list<ScopedContextSwitch> flipped;
                    std::string variantName = variant.empty() ? "default switches" : "";
                    for (const std::string& name : variant)
                    {
                        const std::vector<ContextSwitch*> named = ZorvaTest::SwitchesNamed(name);
                        const bool enabled = !named.front()->m_enabled;
                        for (ContextSwitch* s : named)
                            flipped.emplace_back(*s, enabled);
                        variantName += (variantName.empty() ? "" : " and ") + name + (enabled ? " on" : " off");
                    }
                    const std::set<std::string> taken = TakenSlots(program, kernel, compute, slots);
                    for (const std::string& varied : taken)
                        for (const Snippet& snippet : bySlot.at(varied))
                        {
                            const auto key = std::make_pair(varied, &snippet);
                            if (linkedOnce.count(key) != 0)
                                continue;
                            // The other slots it takes empty (a variant need not call them), else
                            // holding their first builder's snippet.
                            std::string failure;
                            for (const bool others : {false, true})
                            {
                                for (const std::string& slot : taken)
                                    if (slot == varied || others)
                                        program.setShader(SlotParameter(program, slot),
                                                          slot == varied ? snippet.m_shader : bySlot.at(slot).front().m_shader);
                                failure = CompileKernel(program, kernel, compute);
                                std::copy(saved.begin(), saved.end(), program.m_parameters);
                                if (failure.empty() || taken.size() == 1)
                                    break;
                            }
                            if (failure.empty())
                            {
                                ++linked;
                                linkedOnce.insert(key);
                                failures.erase(key);
                            }
                            else if (failures.count(key) == 0)
                                failures[key] = variantName + ":\n" + failure;
                        }
                }
                for (const auto& [key, failure] : failures)
                    ADD_FAILURE() << "program `" << program.m_name << "', kernel `" << kernel << "' takes the slot `"
                                  << key.first << "' but does not compile with the snippet of " << key.second->m_builder
                                  << " in any variant; first refusal, " << failure;
            }
        std::copy(saved.begin(), saved.end(), program.m_parameters);
    }
    // The walk reached the programs that evaluate an object's field, and the others with slots.
    for (const char* name : {"ParticleShade", "ParticleCollide", "GenerateField", "GeometryBuffer", "GenerateTexture", "Default"})
        EXPECT_EQ(programsWithSlots.count(name), 1u) << name;
    EXPECT_GT(linked, 20u);
}

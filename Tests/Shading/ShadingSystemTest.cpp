// Material shader generation: layer and generator order, packing, rebuild keys, the registry
// entry's life, failures and the parallel step.

#include "Framework/Shading/MaterialComponents.h"
#include "Framework/Shading/Shading.h"
#include "Framework/ThreadPool.h"

#include "Support/LogCapture.h"
#include "ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Shading;
using ZorvaTest::AddLayer;
using ZorvaTest::kLayerSnippetEnding;
using ZorvaTest::MaterialShaderText;
using ZorvaTest::TestGenerator;

namespace
{
// A layer with a short snippet of its own and one parameter, so generated texts stay readable;
// it can be told to fail or to have no snippet.
class ProbeLayer : public MaterialComponentBase
{
public:
    // Passes the type record of the base class, since the probe has none of its own. The bindings
    // the base sets up are then replaced by a single number, so each probe takes exactly one float
    // of the material's constants and the slots in the expected texts can be counted by hand.
    ProbeLayer(const ObjectRef<Material>& material, ShadingSystem* system)
        : MaterialComponentBase(material, system, &GetTypeRecord<MaterialComponentBase>())
    {
        // Removing index 0 until the count is zero empties the array whatever number of parameters
        // the base has put there.
        while (m_bindings.m_count != 0)
            m_bindings.remove(0);
        m_ownBindings = 0;
        EXPECT_TRUE(m_bindings.grow(1));
        // The name must match the identifier in the snippet written by compile(): the generated
        // material text shows a constant slot wherever the snippet says Value.
        m_bindings.m_data[0].m_type = Procedurals::Internal::BINDING_NUMBER;
        std::snprintf(m_bindings.m_data[0].m_name, sizeof(m_bindings.m_data[0].m_name), "Value");
    }

    ErrorCode compile(Scene&) override
    {
        // Returns before anything is touched, so a failing probe keeps the snippet and the bound
        // value of its last good compile, and m_withSnippet has no effect while a failure is set.
        if (m_failure != 0)
            return m_failure;
        m_bindings.m_data[0].m_value.m_number = m_value;
        if (!m_withSnippet)
            return m_shader.destroy();
        std::string text = "void main(inout Surface surface, inout Material material)\r\n{\r\n"
                           "    vec4 color = vec4(Value);\r\n    vec3 uvw = surface.m_objectPosition;\r\n";
        // Appends one call for each generator that has a snippet, numbered from m_generatorBase.
        // The calls need uvw and color, so they have to follow both declarations and precede the
        // write to m_albedo.
        writeGeneratorCalls(text);
        text += "    material.m_albedo = color.xyz;\r\n}\r\n";
        return m_shader.create(text.c_str(), "main");
    }

    float m_value = 0.0f;
    // Zero means success; any other value is what compile() returns.
    ErrorCode m_failure = 0;
    bool m_withSnippet = true;
};

// Expected text of one generator function. The number is its position across the whole material,
// and value is the constant slot that its parameter was packed into, such as constantBuffer[0].y.
std::string Generator(unsigned number, const char* value)
{
    return "void _gen_" + std::to_string(number) + "(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.x += " + value +
           ";\r\n}\r\n\r\n";
}

// Expected text of a ProbeLayer snippet once it is part of a material: main has become _mat_ plus
// the layer number, and Value has become the constant slot. Apart from these two it has to stay in
// step with the string built in ProbeLayer::compile(), because the tests compare whole texts.
std::string Layer(unsigned number, const char* value, std::initializer_list<unsigned> generators)
{
    std::string text = "void _mat_" + std::to_string(number) +
                       "(inout Surface surface, inout Material material)\r\n{\r\n    vec4 color = vec4(" + value +
                       ");\r\n    vec3 uvw = surface.m_objectPosition;\r\n";
    for (unsigned g : generators)
        text += "    _gen_" + std::to_string(g) + "(uvw, color);\r\n";
    return text + "    material.m_albedo = color.xyz;\r\n}\r\n\r\n";
}

// Expected entry point, which calls the numbered layers in ascending order. layerCount counts only
// layers with a snippet, as the others get neither a number nor a call.
std::string Main(unsigned layerCount)
{
    std::string text = "void main(in Surface surface, inout Material material)\r\n{\r\n"
                       "    surface.m_shadingLayer = vec3(0.0f);\r\n";
    for (unsigned j = 0; j < layerCount; ++j)
        text += "    _mat_" + std::to_string(j) + "(surface, material);\r\n";
    return text + "}\r\n";
}

class ShadingSystemTest : public ZorvaTest::ShadingFixture
{
};
} // namespace

TEST_F(ShadingSystemTest, GeneratorsPrecedeTheirLayerAndAreNumberedAcrossTheMaterial)
{
    const ObjectRef<Material> material = createMaterial();
    TestGenerator g0("Gain", 1.0f), g1("Gain", 2.0f), g2("Gain", 3.0f), dead("Gain", 9.0f);
    // Destroying the snippet leaves the generator node itself in place, so it can still be plugged
    // into a layer below.
    ASSERT_EQ(dead.m_shader.destroy(), 0);
    // Created in the opposite order of their priorities: the update sorts them.
    ProbeLayer* b = AddLayer<ProbeLayer>(*m_system, material, 1.0f);
    ProbeLayer* a = AddLayer<ProbeLayer>(*m_system, material, 0.0f);
    a->m_value = 10.0f;
    b->m_value = 20.0f;
    a->m_generators.pushBack(g0.slot());
    a->m_generators.pushBack(dead.slot()); // no snippet: neither emitted nor numbered
    a->m_generators.pushBack(g1.slot());
    b->m_generators.pushBack(g2.slot());

    EXPECT_EQ(update(), 0);

    // Slots pack in text order: _gen_0, _gen_1, _mat_0, _gen_2, _mat_1.
    const std::string expected = Generator(0, "constantBuffer[0].x") + Generator(1, "constantBuffer[0].y") +
                                 Layer(0, "constantBuffer[0].z", {0, 1}) + Generator(2, "constantBuffer[0].w") +
                                 Layer(1, "constantBuffer[1].x", {2}) + Main(2);
    EXPECT_EQ(MaterialShaderText(material->m_id), expected);
    ASSERT_EQ(Scene::GetMaterialShaderConstantCount(material->m_id), 2u);
    const glm::vec4* constants = Scene::GetMaterialShaderConstants(material->m_id);
    // The constants follow the text, not the layers: generators 0 and 1 give 1 and 2, layer 0
    // gives 10, then generator 2 gives 3. That fills the first vector, so the 20 of layer 1 opens
    // the second one.
    EXPECT_EQ(constants[0], glm::vec4(1.0f, 2.0f, 10.0f, 3.0f));
    EXPECT_EQ(constants[1].x, 20.0f);
    EXPECT_EQ(a->m_generatorBase, 0u);
    // Layer a has three generators plugged in but only two with a snippet, so the numbering for b
    // starts at 2.
    EXPECT_EQ(b->m_generatorBase, 2u);
}

TEST_F(ShadingSystemTest, ALayerWithoutSnippetTakesNoNumber)
{
    const ObjectRef<Material> material = createMaterial();
    AddLayer<ProbeLayer>(*m_system, material)->m_value = 1.0f;
    AddLayer<ProbeLayer>(*m_system, material)->m_withSnippet = false;
    AddLayer<ProbeLayer>(*m_system, material)->m_value = 3.0f;
    EXPECT_EQ(update(), 0);
    // The middle layer leaves no gap: the third one is numbered 1 and takes the second float,
    // directly after the first layer.
    EXPECT_EQ(MaterialShaderText(material->m_id),
              Layer(0, "constantBuffer[0].x", {}) + Layer(1, "constantBuffer[0].y", {}) + Main(2));
}

TEST_F(ShadingSystemTest, TheEntryExistsExactlyWhileALayerHasASnippet)
{
    const ObjectRef<Material> material = createMaterial();
    const UInt32 id = material->m_id;
    ProbeLayer* layer = AddLayer<ProbeLayer>(*m_system, material);
    layer->m_withSnippet = false;
    EXPECT_EQ(update(), 0);
    EXPECT_FALSE(Scene::HasMaterialShader(id)) << "no snippet, no entry";

    layer->m_withSnippet = true;
    EXPECT_EQ(update(), 0);
    ASSERT_TRUE(Scene::HasMaterialShader(id));
    // The pointer is kept across the next update on purpose. An unchanged identifier and an
    // unchanged address of the source text together show that the entry was left alone; equal text
    // alone would not tell that from a new creation with the same content.
    const Rendering::Shader* shader = Scene::GetMaterialShader(id);
    const UInt64 identifier = shader->m_identifier;
    const char* text = shader->m_sourceText;
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(shader->m_identifier, identifier);
    EXPECT_EQ(shader->m_sourceText, text) << "an unchanged material is not created again";

    layer->m_withSnippet = false; // a broken code layer drops out the same way
    EXPECT_EQ(update(), 0);
    EXPECT_FALSE(Scene::HasMaterialShader(id)) << "the last snippet went: detached in the same update";

    layer->m_withSnippet = true;
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(Scene::HasMaterialShader(id));
    // The node lets go of its layer: the next update drops the layer and the entry.
    layer->m_object = ObjectRef<Material>();
    EXPECT_EQ(update(), 0);
    EXPECT_FALSE(Scene::HasMaterialShader(id));
    EXPECT_EQ(m_system->m_components.size(), 0u);
}

TEST_F(ShadingSystemTest, AFailingLayerKeepsItsMaterialsShaderAndOthersGoOn)
{
    const ObjectRef<Material> failing = createMaterial();
    const ObjectRef<Material> healthy = createMaterial();
    ProbeLayer* bad = AddLayer<ProbeLayer>(*m_system, failing);
    // This second layer never fails. It makes the text before the failure a two-layer one, so
    // dropping the first layer later gives a visibly different result.
    AddLayer<ProbeLayer>(*m_system, failing)->m_value = 2.0f;
    ProbeLayer* good = AddLayer<ProbeLayer>(*m_system, healthy);
    ASSERT_EQ(update(), 0);
    const std::string before = MaterialShaderText(failing->m_id);
    ASSERT_FALSE(before.empty());

    ZorvaTest::LogCapture log;
    bad->m_failure = ERROR_CODE_INVALID_DATA;
    bad->m_withSnippet = false; // would change the text if the material were regenerated
    good->m_value = 5.0f;
    EXPECT_EQ(update(), 0) << "the failure is reported, not passed on to stop later systems";
    EXPECT_TRUE(log.contains("`(*it2).compile(scene)' failed"));
    EXPECT_EQ(MaterialShaderText(failing->m_id), before);
    // The healthy material was created after the failing one, and its new value must arrive in the
    // same update that reported the error.
    EXPECT_EQ(Scene::GetMaterialShaderConstants(healthy->m_id)[0].x, 5.0f) << "later materials still update";

    bad->m_failure = 0;
    EXPECT_EQ(update(), 0);
    // With the failure cleared, the pending m_withSnippet = false takes effect: the first layer
    // drops out, and the second moves up to number 0 and to the first constant.
    EXPECT_EQ(MaterialShaderText(failing->m_id), Layer(0, "constantBuffer[0].x", {}) + Main(1));
}

TEST_F(ShadingSystemTest, AMaterialDrawingWithAnotherMaterialsShaderDoesNotOverwriteIt)
{
    const ObjectRef<Material> owner = createMaterial();
    const ObjectRef<Material> borrower = createMaterial();
    AddLayer<ProbeLayer>(*m_system, owner)->m_value = 1.0f;
    ASSERT_EQ(update(), 0);
    // From here both ids refer to the owner's shader, so anything generated for the borrower's
    // layers and stored under its id would land in the owner's entry.
    ASSERT_TRUE(Scene::AssignMaterialShader(borrower->m_id, owner->m_id));
    const std::string ownText = MaterialShaderText(owner->m_id);

    ZorvaTest::LogCapture log;
    ProbeLayer* first = AddLayer<ProbeLayer>(*m_system, borrower);
    ProbeLayer* second = AddLayer<ProbeLayer>(*m_system, borrower);
    first->m_value = 7.0f;
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(MaterialShaderText(owner->m_id), ownText);
    // A 7 here would mean that the borrower's first layer had written through the shared shader
    // into the owner's constants.
    EXPECT_EQ(Scene::GetMaterialShaderConstants(owner->m_id)[0].x, 1.0f);
    EXPECT_TRUE(log.contains("no shader entry of its own"));

    // Losing its layers does not cost the borrower the shader it was given.
    first->m_object = ObjectRef<Material>();
    second->m_object = ObjectRef<Material>();
    EXPECT_EQ(update(), 0);
    // Compares the addresses: the borrower still refers to the owner's shader and did not get a
    // copy or lose it when its layers went.
    EXPECT_EQ(Scene::GetMaterialShader(borrower->m_id), Scene::GetMaterialShader(owner->m_id));
}

TEST_F(ShadingSystemTest, CommonParametersCarryTheLayerSettings)
{
    const ObjectRef<Material> material = createMaterial();
    ColorMaterialComponent* layer = AddLayer<ColorMaterialComponent>(*m_system, material);
    struct Case
    {
        float blendAmount, expectedAmount;
        glm::vec3 translate, rotate;
        glm::vec4 transform1, transform2;
    };
    // The blend amount is clamped to the range 0 to 1, so 1.5 becomes 1 and -0.5 becomes 0. The
    // two transforms are the first two rows of a matrix with the negated translation in w: moving
    // by 1 along x gives -1 in the first row, moving by 2 along y gives -2 in the second. Rotation
    // is in degrees; 90 about z gives the rows (0, -1, 0) and (1, 0, 0).
    const Case cases[] = {
        {1.5f, 1.0f, {1, 0, 0}, {0, 0, 0}, {1, 0, 0, -1}, {0, 1, 0, 0}},
        {-0.5f, 0.0f, {0, 0, 0}, {0, 0, 90}, {0, -1, 0, 0}, {1, 0, 0, 0}},
        {0.25f, 0.25f, {0, 2, 0}, {0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, -2}},
    };
    layer->m_mode = 6;
    layer->m_blendMode = 13;
    layer->m_blendChannels = 5;
    layer->m_outputChannels = 0;
    layer->m_useShadingLayerAsBlendMask = true;
    for (const Case& c : cases)
    {
        layer->m_blendAmount = c.blendAmount;
        layer->m_translate = c.translate;
        layer->m_rotate = c.rotate;
        ASSERT_EQ(update(), 0);
        // The order of the common bindings is fixed: mode, blend mode, blend amount, blend
        // channels, output channels, mask flag, then the two transform rows.
        const Procedurals::Internal::Binding* b = layer->m_bindings.m_data;
        // Integer parameters travel as raw bits inside a float field, so they are read back with
        // bit_cast. A numeric conversion would turn the bits of 6, a tiny denormal float, into 0.
        EXPECT_EQ(std::bit_cast<UInt32>(b[0].m_value.m_number), 6u)
            << "a mode past the table reaches the snippet, which returns";
        EXPECT_EQ(std::bit_cast<UInt32>(b[1].m_value.m_number), 13u);
        EXPECT_EQ(b[2].m_value.m_number, c.expectedAmount);
        EXPECT_EQ(std::bit_cast<UInt32>(b[3].m_value.m_number), 5u);
        EXPECT_EQ(std::bit_cast<UInt32>(b[4].m_value.m_number), 0u);
        // Unlike the integers around it, the mask flag is stored as a real float, 1.0 for true.
        EXPECT_EQ(b[5].m_value.m_number, 1.0f);
        for (int k = 0; k < 4; ++k)
        {
            // A tolerance is needed because the cosine of 90 degrees does not come out as exactly
            // zero in float arithmetic.
            EXPECT_NEAR(b[6].m_value.m_vector[k], c.transform1[k], 1e-6f) << "Transform1[" << k << "]";
            EXPECT_NEAR(b[7].m_value.m_vector[k], c.transform2[k], 1e-6f) << "Transform2[" << k << "]";
        }
    }
}

TEST_F(ShadingSystemTest, RebuiltSnippetsChangeOnlyWithTheirKey)
{
    const ObjectRef<Material> material = createMaterial();
    Scene& scene = *m_scene;
    TestGenerator ramp("Gain", 1.0f);
    GradientMaterialComponent* gradient = AddLayer<GradientMaterialComponent>(*m_system, material);
    FractalNoiseMaterialComponent* noise = AddLayer<FractalNoiseMaterialComponent>(*m_system, material);
    // The layers are compiled directly instead of through update(), so nothing but the test
    // changes m_generatorBase, and each step can be tied to one changed input.
    ASSERT_EQ(gradient->compile(scene), 0);
    ASSERT_EQ(noise->compile(scene), 0);
    // The address serves as a witness for the rebuild check: it must be the same after a compile
    // that only had new parameter values to store.
    const char* text = gradient->m_shader.m_sourceText;
    const UInt64 noiseKey = noise->m_key;

    gradient->m_power = 2.0f; // parameter values never rebuild
    gradient->m_gradientMode = GradientMaterialComponent::GRADIENT_MODE_MIRROR;
    ASSERT_EQ(gradient->compile(scene), 0);
    EXPECT_EQ(gradient->m_shader.m_sourceText, text);
    EXPECT_EQ(gradient->m_bindings.m_data[9].m_value.m_vector[0], 2.0f);
    // Binding 9 packs the gradient's own settings into one vector. The power is a plain float in
    // x, while the gradient mode sits in w as integer bits, so changing it needs no new text.
    EXPECT_EQ(std::bit_cast<UInt32>(gradient->m_bindings.m_data[9].m_value.m_vector[3]), 8u);

    gradient->m_generators.pushBack(ramp.slot());
    ASSERT_EQ(gradient->compile(scene), 0);
    EXPECT_NE(gradient->m_shaderSource.find("    _gen_0(uvw, color);\r\n"), std::string::npos);
    // The base is part of what the snippet depends on. When layers placed earlier gain or lose
    // generators, the calls in this layer must be renumbered even though its own generators are
    // the same.
    gradient->m_generatorBase = 3;
    ASSERT_EQ(gradient->compile(scene), 0);
    EXPECT_NE(gradient->m_shaderSource.find("    _gen_3(uvw, color);\r\n"), std::string::npos);
    EXPECT_EQ(gradient->m_shaderSource.find("_gen_0"), std::string::npos);

    // The coordinate, blend mode and output channels are literals of the text.
    EXPECT_NE(gradient->m_shaderSource.find("    uint blendMode = 4u;\r\n    uint outputChannels = 1u;\r\n    switch(0u)\r\n"),
              std::string::npos);
    const UInt64 gradientKey = gradient->m_key;
    gradient->m_blendMode = 0;
    gradient->m_outputChannels = 9;
    gradient->m_mode = MaterialComponentBase::MODE_WORLD;
    ASSERT_EQ(gradient->compile(scene), 0);
    EXPECT_NE(gradient->m_key, gradientKey);
    EXPECT_NE(gradient->m_shaderSource.find("    uint blendMode = 0u;\r\n    uint outputChannels = 9u;\r\n    switch(2u)\r\n"),
              std::string::npos);

    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this string. The #undef in front lets several noise layers with
    // different octave counts stand in one material text.
    EXPECT_EQ(noise->m_shaderSource.rfind("#undef FBM3\r\n#define FBM3(p) FBM3Octaves(p, 3)\r\n", 0), 0u);
    noise->m_numOctaves = 4;
    ASSERT_EQ(noise->compile(scene), 0);
    EXPECT_NE(noise->m_key, noiseKey) << "the octave count reaches the key";
    EXPECT_EQ(noise->m_shaderSource.rfind("#undef FBM3\r\n#define FBM3(p) FBM3Octaves(p, 4)\r\n", 0), 0u);
    noise->m_numOctaves = 40;
    ASSERT_EQ(noise->compile(scene), 0);
    EXPECT_NE(noise->m_shaderSource.find("FBM3Octaves(p, 6)"), std::string::npos) << "clamped to six";
    noise->m_generators.pushBack(ramp.slot());
    // The slot stays plugged in, but its generator has lost its snippet. The key is read only
    // after this, and still belongs to the compile with the clamped octave count, so equality
    // proves that the dead slot adds nothing to it.
    ASSERT_EQ(ramp.m_shader.destroy(), 0);
    const UInt64 key = noise->m_key;
    ASSERT_EQ(noise->compile(scene), 0);
    EXPECT_EQ(noise->m_key, key) << "a generator without snippet changes nothing";
}

TEST_F(ShadingSystemTest, LayersBuildTheirSnippetsFromTheCommonPieces)
{
    const ObjectRef<Material> material = createMaterial();
    ColorMaterialComponent* color = AddLayer<ColorMaterialComponent>(*m_system, material);
    SliceCombinerMaterialComponent* slice = AddLayer<SliceCombinerMaterialComponent>(*m_system, material);
    VoronoiCellsMaterialComponent* voronoi = AddLayer<VoronoiCellsMaterialComponent>(*m_system, material);
    CodeMaterialComponent* code = AddLayer<CodeMaterialComponent>(*m_system, material);
    ASSERT_EQ(update(), 0);

    const std::string colorText = color->m_shader.m_sourceText;
    EXPECT_EQ(colorText.rfind("#ifndef SHADER_BLEND_H\r\n#define SHADER_BLEND_H\r\n", 0), 0u);
    const std::string ending = std::string("    color.xyz = Color.xyz;\r\n") + kLayerSnippetEnding;
    // Guards the subtraction below: a shorter text would wrap the unsigned difference around, and
    // substr would throw instead of reporting a failed check.
    ASSERT_GE(colorText.size(), ending.size());
    EXPECT_EQ(colorText.substr(colorText.size() - ending.size()), ending);

    // The slice combiner blends each channel right after taking the other material's value.
    const std::string sliceText = slice->m_shader.m_sourceText;
    // This line marks where the emissive part begins. The albedo blend must come before it and the
    // emissive blend after it, because both parts pass their value through the same color
    // variable.
    const size_t emissive = sliceText.find("    color.xyz = otherMaterial.m_emissivity;\r\n");
    EXPECT_LT(sliceText.find("ShaderBlend(material.m_albedo"), emissive);
    EXPECT_LT(emissive, sliceText.find("ShaderBlend(material.m_emissivity"));
    EXPECT_EQ(slice->m_blendAmount, 0.5f);
    EXPECT_EQ(slice->m_outputChannels, 31u);
    // All bits set stands for no material. Seen as a float this pattern is a NaN, which compares
    // unequal even to itself, so only the integer bits can be checked.
    EXPECT_EQ(std::bit_cast<UInt32>(slice->m_bindings.m_data[9].m_value.m_number), 0xFFFFFFFFu) << "no other material";

    EXPECT_EQ(std::string(voronoi->m_shader.m_sourceText).rfind("#ifndef VORONOI_CELLS_H\r\n", 0), 0u);
    EXPECT_EQ(code->m_bindings.m_count, 0u) << "the code layer keeps only the node's parameters";
    EXPECT_TRUE(code->m_shader.isEmpty()) << "no code yet: no snippet";

    const std::string materialText = MaterialShaderText(material->m_id);
    // Color, slice combiner and Voronoi layers take the numbers 0 to 2; the code layer would have
    // been number 3.
    EXPECT_NE(materialText.find("_mat_2"), std::string::npos);
    EXPECT_EQ(materialText.find("_mat_3"), std::string::npos) << "the code layer without snippet is left out";
}

TEST_F(ShadingSystemTest, ManyMaterialsCompileInParallelWithoutCrossTalk)
{
    // Three layer recipes; every material has its own parameter values, and some draw with
    // another material's shader while having layers of their own.
    constexpr UInt32 kCount = 240;
    TestGenerator sharedRamp("Gain", 0.5f); // one generator node feeding many materials
    std::vector<ObjectRef<Material>> materials;
    std::vector<GradientMaterialComponent*> gradients;
    for (UInt32 i = 0; i < kCount; ++i)
    {
        const ObjectRef<Material> material = createMaterial();
        materials.push_back(material);
        // Every eighth material, starting with 7, borrows from the one before it. The lender has
        // remainder 6, so it is never a borrower itself and always has an entry of its own.
        if (i % 8 == 7)
        {
            ASSERT_TRUE(Scene::AssignMaterialShader(material->m_id, materials[i - 1]->m_id));
        }
        GradientMaterialComponent* gradient = AddLayer<GradientMaterialComponent>(*m_system, material);
        // The material's index becomes a parameter value, so a constant that ended up in the wrong
        // material can be recognised after the parallel updates.
        gradient->m_power = static_cast<float>(i);
        gradient->m_generators.pushBack(sharedRamp.slot());
        gradients.push_back(gradient);
        // The remainder of i by 3 selects the recipe: 0 is the gradient alone, 1 adds Voronoi
        // cells, and 2 adds a code layer on top of both.
        if (i % 3 != 0)
            AddLayer<VoronoiCellsMaterialComponent>(*m_system, material)->m_noisePower = static_cast<float>(i);
        if (i % 3 == 2)
        {
            CodeMaterialComponent* code = AddLayer<CodeMaterialComponent>(*m_system, material);
            code->m_shaderSource =
                "void main(Surface surface, inout Material material)\r\n{\r\n    material.m_ao = 0.5f;\r\n}\r\n";
        }
    }

    ASSERT_EQ(ThreadPool::Create(4), 0);
    // Only a parameter value changes between frames, so the later rounds exercise updates of
    // materials that already have their text. The last frame leaves m_multiply at 3.
    for (int frame = 0; frame < 3; ++frame)
    {
        for (UInt32 i = 0; i < kCount; ++i)
            gradients[i]->m_multiply = static_cast<float>(frame + 1);
        ASSERT_EQ(update(), 0);
    }
    EXPECT_EQ(ThreadPool::Destroy(), 0);

    std::string recipes[3];
    for (UInt32 i = 0; i < kCount; ++i)
    {
        const UInt32 id = materials[i]->m_id;
        if (i % 8 == 7)
        {
            // The borrowers have layers too, yet must still refer to the lender's shader after
            // three updates.
            EXPECT_EQ(Scene::GetMaterialShader(id), Scene::GetMaterialShader(materials[i - 1]->m_id)) << i;
            continue;
        }
        const std::string text = MaterialShaderText(id);
        ASSERT_FALSE(text.empty()) << i;
        std::string& recipe = recipes[i % 3];
        // The first material of each recipe provides the reference text. Later ones must match it
        // character for character, which is possible because their differing values live in the
        // constants and not in the text.
        if (recipe.empty())
            recipe = text;
        EXPECT_EQ(text, recipe) << "material " << i;
        // The gradient is the first layer; after the generator's float, six common numbers and
        // three common vectors its GradientParams sit in constant 5.
        const glm::vec4* constants = Scene::GetMaterialShaderConstants(id);
        ASSERT_GE(Scene::GetMaterialShaderConstantCount(id), 6u) << i;
        EXPECT_EQ(constants[0].x, 0.5f) << i;
        // The generator's float and the six common numbers make seven floats, filling constant 0
        // and three parts of constant 1. The three vectors take constants 2 to 4, which leaves 5
        // for the gradient: its power i in x and the multiplier from the last frame, 3, in y.
        EXPECT_EQ(constants[5], glm::vec4(static_cast<float>(i), 3.0f, 0.0f, 0.0f)) << i;
    }
}

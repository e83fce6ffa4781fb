// Shading layer nodes: their property tables, what the base copies into every layer (removed
// properties included), colour ramps with single and multiple links, single-link resolution and
// the code node's choice of source.
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/ShadingLayerNodes.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::FindComponent;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
constexpr const char* kTransform = "Transform properties";
constexpr const char* kGenerators = "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>";
constexpr const char* kTextures = "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>";

// The base's nine properties with the class's defaults for mode, blend amount and output
// channels, then the class's own.
std::vector<PropertyRow> LayerRows(std::vector<PropertyRow> own, const char* mode = "0", const char* amount = "1",
                                   const char* outputs = "1")
{
    // After the default come the flags, the group name and, where there is one, the allowed range.
    // Mode, amount and output channels are the defaults a class may change; the other values here
    // are the same for each class built on these rows.
    std::vector<PropertyRow> rows = {
        {0, "m_useShadingLayerAsBlendMask", "bool", "false"},
        {1, "m_mode", "Shading::MaterialComponentBase::Mode", mode},
        {2, "m_blendMode", "Compositing::Internal::BlendMode", "4"},
        {3, "m_blendAmount", "float", amount, 0, nullptr, 0.0, 1.0},
        {4, "m_blendChannels", "uint", "7"},
        {5, "m_outputChannels", "uint", outputs},
        {6, "m_translate", "glm::vec3", "(0, 0, 0)", 0, kTransform},
        {7, "m_rotate", "glm::vec3", "(0, 0, 0)", 0, kTransform},
        {8, "m_scale", "glm::vec3", "(1, 1, 1)", 0, kTransform},
    };
    // The class's rows are appended as they are and not renumbered, so they have to count on from
    // 9.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The colour and constant nodes keep the blend settings only; their own property takes the
// first free place.
std::vector<PropertyRow> BlendOnlyRows(PropertyRow own)
{
    // The kept rows hold on to their base indices, so 1 is missing, and so are the transform's 6
    // to 8. Five rows remain, which puts the class's own property at index 5, the same number that
    // the output channels carry.
    return {
        {0, "m_useShadingLayerAsBlendMask", "bool", "false"},
        {2, "m_blendMode", "Compositing::Internal::BlendMode", "4"},
        {3, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {4, "m_blendChannels", "uint", "7"},
        {5, "m_outputChannels", "uint", "1"},
        own,
    };
}

const PropertyTable kColorShadingNode("Runtime::ColorShadingNode",
                                      BlendOnlyRows({5, "m_color", "glm::vec3", "(1, 1, 1)"}));
const PropertyTable kConstantShadingNode("Runtime::ConstantShadingNode",
                                         BlendOnlyRows({5, "m_constant", "float", "1"}));
const PropertyTable kFractalNoiseShadingNode("Runtime::FractalNoiseShadingNode",
                                             LayerRows({
                                                 {9, "m_colorRamp", kGenerators, "multiple"},
                                                 {10, "m_numOctaves", "uint", "3", 0, "Noise properties", 1, 6},
                                             }));
const PropertyTable kGradientShadingNode(
    "Runtime::GradientShadingNode",
    LayerRows({
        {9, "m_grayscaleGradient", "bool", "false", 0, "Gradient properties"},
        {10, "m_invertGradient", "bool", "false", 0, "Gradient properties"},
        {11, "m_gradientMode", "Shading::GradientMaterialComponent::GradientMode", "0", 0, "Gradient properties"},
        {12, "m_power", "float", "1", 0, "Gradient properties"},
        {13, "m_multiply", "float", "1", 0, "Gradient properties"},
        {14, "m_offset", "float", "0", 0, "Gradient properties"},
        {15, "m_colorRamp", kGenerators, "multiple"},
    }));
// Written out in full because this node shows only the mask switch of the base's nine properties.
// The default source draws stripes: with x + y + z = 0, t becomes 0.25 and then 0, which blackens
// the albedo; with a sum of 0.25, t becomes 0.625 and then 1, which leaves it as it is.
const PropertyTable kCodeShadingNode(
    "Runtime::CodeShadingNode",
    {
        {0, "m_useShadingLayerAsBlendMask", "bool", "false"},
        {1, "m_shader", "Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>", "none"},
        {2, "m_source", "std::string",
         "void main(Surface surface, inout Material material)\n{\n\tvec3 p = surface.m_objectPosition;\n"
         "\tfloat t = (p.x + p.y + p.z);\n\tt = mod(1.5 * t + 0.25, 1.0);\n\tt = step(0.5, t);\n"
         "\tmaterial.m_albedo *= t;\n}\n"},
        {3, "m_readSource", "std::string", "", Framework::Runtime::NODE_PROPERTY_FLAG_HIDDEN},
        {4, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0,
         "Code bindings"},
    });
// The class adds nothing of its own, so the base's nine rows with their usual defaults are the
// whole table.
const PropertyTable kDomainWarpingNode("Runtime::DomainWarpingNode", LayerRows({}));
// The mode default "4" is the one that the layer test below expects as MODE_TEXCOORDS: an image is
// placed by texture coordinates unless told otherwise.
const PropertyTable kImageShadingNode("Runtime::ImageShadingNode",
                                      LayerRows(
                                          {
                                              {9, "m_texture", kTextures, "single"},
                                              {10, "m_generators", kGenerators, "multiple"},
                                              {11, "m_power", "float", "1", 0, "Image properties"},
                                              {12, "m_multiply", "float", "1", 0, "Image properties"},
                                              {13, "m_offset", "float", "0", 0, "Image properties"},
                                          },
                                          "4"));
// The one class here that changes the blend amount and the output channels as well. The mode has
// to be passed too, although it is the usual "0", because the arguments are positional.
const PropertyTable kSliceCombinerShadingNode(
    "Runtime::SliceCombinerShadingNode",
    LayerRows({{9, "m_material", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SHADING>", "single"}}, "0", "0.5", "31"));
// The mode default "2" reaches the layer as MODE_WORLD. The iteration range of 1 to 16 is also
// enforced when the layer is written, for values set in code.
const PropertyTable kSplineShaderShadingNode("Runtime::SplineShaderShadingNode",
                                             LayerRows(
                                                 {
                                                     {9, "m_spline", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SPLINE>", "single"},
                                                     {10, "m_splineOffset", "float", "10"},
                                                     {11, "m_maxIterations", "uint", "8", 0, nullptr, 1, 16},
                                                     {12, "m_strength", "float", "1"},
                                                     {13, "m_falloff", "float", "1"},
                                                     {14, "m_offset", "float", "0"},
                                                     {15, "m_colorRamp", kGenerators, "single"},
                                                 },
                                                 "2"));
const PropertyTable kStochasticTileNode("Runtime::StochasticTileNode",
                                        LayerRows({{9, "m_texture", kTextures, "single"}}, "4"));
const PropertyTable kTriplanarMappingNode("Runtime::TriplanarMappingNode",
                                          LayerRows({
                                              {9, "m_texture", kTextures, "single"},
                                              {10, "m_sharpness", "float", "3", 0, "Triplanar mapping"},
                                          }));
// The colour ramp is a single link here, while the noise and gradient nodes take several; the ramp
// test below relies on that difference.
const PropertyTable kVoronoiCellsNode(
    "Runtime::VoronoiCellsNode",
    LayerRows({
        {9, "m_noiseMode", "Shading::VoronoiCellsMaterialComponent::NoiseMode", "0", 0, "Noise properties"},
        {10, "m_noisePower", "float", "1", 0, "Noise properties"},
        {11, "m_noiseOffset", "float", "0", 0, "Noise properties"},
        {12, "m_noiseThreshold", "float", "0", 0, "Noise properties", 0.0, 1.0},
        {13, "m_colorRamp", kGenerators, "single"},
    }));
} // namespace

namespace
{
// Each test gets its own runtime with one material node. Tests create layer nodes linked to it,
// run a frame to have the layers written, and look the results up by the material's handle.
class ShadingLayerNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_material = m_kit.create<MaterialNode>();
        ASSERT_NE(m_material, nullptr);
    }

    template <class T>
    T* createLinked()
    {
        // Returns null when the node could not be made and links nothing in that case, so the
        // callers assert on the result before they use it.
        T* node = m_kit.create<T>();
        if (node != nullptr)
            m_kit.connect(*node, *m_material);
        return node;
    }

    template <class Node>
    auto* layerOf(const Node& node, const ShadingEntityNodeBase& material)
    {
        // A node keeps its layers in m_components, and the handle of the Material object picks the
        // one made for that material. The result is null when there is none. The handle exists
        // only once a frame has created the Material, so look layers up after runFrame.
        return FindComponent(node.m_components, material.m_materialObject.m_handle);
    }
    template <class Node>
    auto* layerOf(const Node& node)
    {
        return layerOf(node, *m_material);
    }

    NodeTestRuntime m_kit;
    MaterialNode* m_material = nullptr;
};

std::vector<const Rendering::Shader*> ShadersOf(const Shading::MaterialComponentBase& layer)
{
    // Collects the shader addresses in slot order, so that one vector comparison checks which
    // generators are in the ramp, how many there are and in what order.
    std::vector<const Rendering::Shader*> shaders;
    for (const auto& slot : layer.m_generators)
        shaders.push_back(slot.m_shader);
    return shaders;
}
} // namespace

// The base settings reach the layer as stored, but for the blend amount, which is clamped; a
// property a class does not show still reaches it with the base's default, and changed defaults
// reach it as the class set them.
TEST_F(ShadingLayerNodes, LayersTakeTheBaseSettingsWithRemovedPropertiesAtTheirDefaults)
{
    // Four classes with different defaults: colour does not show the mode at all, slices change
    // the amount and outputs, image and spline change the mode.
    auto* color = createLinked<ColorShadingNode>();
    auto* slices = createLinked<SliceCombinerShadingNode>();
    auto* image = createLinked<ImageShadingNode>();
    auto* spline = createLinked<SplineShaderShadingNode>();
    ASSERT_TRUE(color && slices && image && spline);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    struct Expected
    {
        // Held by base pointer, because the four lookups return different layer types and only the
        // shared settings are compared.
        const Shading::MaterialComponentBase* layer;
        UInt32 mode;
        float amount;
        UInt32 outputs;
    };
    // Built after the frame has run; before it there would be no layers to point to.
    const Expected cases[] = {
        {layerOf(*color), Shading::MaterialComponentBase::MODE_LOCAL, 1.0f, 1},
        {layerOf(*slices), Shading::MaterialComponentBase::MODE_LOCAL, 0.5f, 31},
        {layerOf(*image), Shading::MaterialComponentBase::MODE_TEXCOORDS, 1.0f, 1},
        {layerOf(*spline), Shading::MaterialComponentBase::MODE_WORLD, 1.0f, 1},
    };
    for (const Expected& expected : cases)
    {
        ASSERT_NE(expected.layer, nullptr);
        EXPECT_EQ(expected.layer->m_mode, expected.mode);
        // Compared exactly, not within a tolerance: the amount is either copied or set to a limit,
        // and no arithmetic is done on it.
        EXPECT_EQ(expected.layer->m_blendAmount, expected.amount);
        EXPECT_EQ(expected.layer->m_outputChannels, expected.outputs);
        EXPECT_EQ(expected.layer->m_blendMode, 4u);
        EXPECT_EQ(expected.layer->m_blendChannels, 7u);
        EXPECT_EQ(expected.layer->m_translate, glm::vec3(0.0f));
        EXPECT_EQ(expected.layer->m_rotate, glm::vec3(0.0f));
        EXPECT_EQ(expected.layer->m_scale, glm::vec3(1.0f));
    }

    // Priority and the settings as stored; only the amount is held to [0, 1] (NaN counts as 1).
    const struct
    {
        float stored, written;
    } amounts[] = {{1.7f, 1.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    // Only the amount changes from pass to pass. The other settings are written again each time
    // with values unlike their defaults, so a setting that was not copied would show.
    for (const auto& amount : amounts)
    {
        image->m_blendAmount = amount.stored;
        image->m_priority = 3.5f;
        image->m_blendMode = Compositing::Internal::BLEND_MODE_HARD_LIGHT;
        image->m_blendChannels = 5;
        image->m_outputChannels = 40;
        image->m_useShadingLayerAsBlendMask = true;
        image->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
        image->m_rotate = glm::vec3(90.0f, 0.0f, 0.0f);
        image->m_scale = glm::vec3(2.0f);
        // The frame time is the same as before, and the new values still have to arrive: the
        // layers are written each time a frame runs, whether or not time has moved on.
        ASSERT_EQ(m_kit.runFrame(1.0), 0);
        // Looked up again after each frame instead of keeping the pointer, so the test does not
        // depend on the layer staying at the same address.
        const auto* layer = layerOf(*image);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->m_blendAmount, amount.written) << amount.stored;
        EXPECT_EQ(layer->m_priority, 3.5f);
        // The stored number of BLEND_MODE_HARD_LIGHT, written out so that a renumbering of the
        // enumeration would be noticed.
        EXPECT_EQ(layer->m_blendMode, 11u);
        EXPECT_EQ(layer->m_blendChannels, 5u);
        EXPECT_EQ(layer->m_outputChannels, 40u);
        EXPECT_TRUE(layer->m_useShadingLayerAsBlendMask);
        EXPECT_EQ(layer->m_translate, glm::vec3(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(layer->m_rotate, glm::vec3(90.0f, 0.0f, 0.0f)); // still degrees
        EXPECT_EQ(layer->m_scale, glm::vec3(2.0f));
    }
}

// One layer per linked material and none on other entities; unlinking or disabling releases.
TEST_F(ShadingLayerNodes, EachLinkedMaterialGetsOneLayerUntilUnlinkedOrDisabled)
{
    // Made without a link, so that the link to it can be added and taken away while the one to the
    // fixture's material stays.
    auto* second = m_kit.create<MaterialNode>();
    auto* constant = createLinked<ConstantShadingNode>();
    ASSERT_TRUE(second && constant);
    m_kit.connect(*constant, *second);
    constant->m_constant = 0.25f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_NE(layerOf(*constant), nullptr);
    // The same node is looked up under the second material's handle, so this is a layer of its own
    // and not the first one found again.
    ASSERT_NE(layerOf(*constant, *second), nullptr);
    EXPECT_EQ(layerOf(*constant, *second)->m_constant, 0.25f);
    // Exactly one layer per linked material; a duplicate or a layer for anything else would raise
    // the count.
    EXPECT_EQ(constant->m_components.size(), 2u);

    m_kit.disconnect(*constant, *second);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // Unlinking one material must leave the layer on the other in place.
    EXPECT_NE(layerOf(*constant), nullptr);
    EXPECT_EQ(layerOf(*constant, *second), nullptr);

    constant->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The link to the first material is still there; the disabled state alone is enough to release
    // the layer.
    EXPECT_TRUE(constant->m_components.empty());
}

// The node's own values, with the clamps of the colour and spline-shader nodes.
TEST_F(ShadingLayerNodes, OwnValuesReachTheLayersWithTheirClamps)
{
    auto* color = createLinked<ColorShadingNode>();
    auto* spline = createLinked<SplineShaderShadingNode>();
    auto* voronoi = createLinked<VoronoiCellsNode>();
    auto* gradient = createLinked<GradientShadingNode>();
    auto* triplanar = createLinked<TriplanarMappingNode>();
    auto* noise = createLinked<FractalNoiseShadingNode>();
    ASSERT_TRUE(color && spline && voronoi && gradient && triplanar && noise);
    // Values outside the range on both sides, with one inside it: each channel is clamped by
    // itself, so 2 becomes 1, 0.5 stays and -1 becomes 0.
    color->m_color = glm::vec3(2.0f, 0.5f, -1.0f);
    // Below the allowed minimum of 1, so the layer has to receive 1.
    spline->m_maxIterations = 0;
    // The strength is held at 0 or more, whereas the negative offset set below has to pass through
    // unchanged.
    spline->m_strength = -2.0f;
    spline->m_falloff = 0.5f;
    spline->m_splineOffset = 4.0f;
    spline->m_offset = -1.0f;
    voronoi->m_noiseMode = Shading::VoronoiCellsMaterialComponent::NOISE_MODE_F2_MINUS_F1;
    voronoi->m_noisePower = 2.0f;
    voronoi->m_noiseOffset = 0.5f;
    voronoi->m_noiseThreshold = 0.3f;
    gradient->m_grayscaleGradient = true;
    gradient->m_gradientMode = Shading::GradientMaterialComponent::GRADIENT_MODE_MIRROR;
    gradient->m_power = 3.0f;
    // Negative on purpose: the gradient's factor has no lower limit and reaches the layer as -2.
    gradient->m_multiply = -2.0f;
    gradient->m_offset = 0.1f;
    triplanar->m_sharpness = 8.0f;
    noise->m_numOctaves = 5;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    ASSERT_NE(layerOf(*color), nullptr);
    // The conversion to vec3 limits the comparison to the three colour channels, the only ones
    // that the node sets.
    EXPECT_EQ(glm::vec3(layerOf(*color)->m_color), glm::vec3(1.0f, 0.5f, 0.0f));
    const auto* splineLayer = layerOf(*spline);
    ASSERT_NE(splineLayer, nullptr);
    EXPECT_EQ(splineLayer->m_maxIterations, 1u);
    EXPECT_EQ(splineLayer->m_strength, 0.0f);
    EXPECT_EQ(splineLayer->m_falloff, 0.5f);
    EXPECT_EQ(splineLayer->m_splineOffset, 4.0f);
    EXPECT_EQ(splineLayer->m_offset, -1.0f);
    const auto* voronoiLayer = layerOf(*voronoi);
    ASSERT_NE(voronoiLayer, nullptr);
    EXPECT_EQ(voronoiLayer->m_noiseMode, 2u);
    EXPECT_EQ(voronoiLayer->m_noisePower, 2.0f);
    EXPECT_EQ(voronoiLayer->m_noiseOffset, 0.5f);
    EXPECT_EQ(voronoiLayer->m_noiseThreshold, 0.3f);
    const auto* gradientLayer = layerOf(*gradient);
    ASSERT_NE(gradientLayer, nullptr);
    EXPECT_TRUE(gradientLayer->m_grayscaleGradient);
    EXPECT_FALSE(gradientLayer->m_invertGradient);
    EXPECT_EQ(gradientLayer->m_gradientMode, 2u);
    EXPECT_EQ(gradientLayer->m_power, 3.0f);
    EXPECT_EQ(gradientLayer->m_multiply, -2.0f);
    EXPECT_EQ(gradientLayer->m_offset, 0.1f);
    ASSERT_NE(layerOf(*triplanar), nullptr);
    EXPECT_EQ(layerOf(*triplanar)->m_sharpness, 8.0f);
    ASSERT_NE(layerOf(*noise), nullptr);
    EXPECT_EQ(layerOf(*noise)->m_numOctaves, 5u);

    // The upper limit needs a frame of its own, since one property cannot be too small and too
    // large at once: 40 is cut to 16.
    spline->m_maxIterations = 40;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    EXPECT_EQ(layerOf(*spline)->m_maxIterations, 16u);
}

// A multiple colour ramp keeps every enabled generator in priority order; a single one holds
// only the last linked generator.
TEST_F(ShadingLayerNodes, ColourRampsTakeOneOrManyEnabledGeneratorsInPriorityOrder)
{
    auto* noise = createLinked<FractalNoiseShadingNode>();
    auto* voronoi = createLinked<VoronoiCellsNode>();
    auto* first = m_kit.create<ColorGeneratorNode>();
    auto* second = m_kit.create<ColorGeneratorNode>();
    auto* disabled = m_kit.create<ColorGeneratorNode>();
    ASSERT_TRUE(noise && voronoi && first && second && disabled);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_NE(layerOf(*noise), nullptr);
    // Without links the layer still exists and its ramp is merely empty.
    EXPECT_TRUE(layerOf(*noise)->m_generators.isEmpty());

    // The priorities run against the order of linking, so the expected order, 1 before 2, can only
    // come from sorting.
    first->m_priority = 2.0f;
    second->m_priority = 1.0f;
    disabled->m_isEnabled = false;
    // The disabled generator is linked last on purpose. The multiple ramp has to skip it, and the
    // single ramp ends up holding nothing else.
    for (ColorGeneratorNode* generator : {first, second, disabled})
    {
        m_kit.connect(*noise, "m_colorRamp", *generator);
        m_kit.connect(*voronoi, "m_colorRamp", *generator);
    }
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The slots point at the shaders inside the generator nodes and hold no copies, so addresses
    // can be compared. The nodes must therefore outlive the layers' use of them.
    const std::vector<const Rendering::Shader*> ordered = {&second->m_generatorShader, &first->m_generatorShader};
    EXPECT_EQ(ShadersOf(*layerOf(*noise)), ordered);
    // Shader and bindings of a slot have to come from the same generator; sorting one without the
    // other would pair them wrongly.
    EXPECT_EQ(layerOf(*noise)->m_generators[0].m_bindings, &second->m_generatorBindings);
    // The disabled generator replaced the others in the single ramp and is then left out.
    EXPECT_TRUE(layerOf(*voronoi)->m_generators.isEmpty());

    m_kit.connect(*voronoi, "m_colorRamp", *first);
    // Takes the place of the link made just before, so only the second generator is left although
    // both are enabled.
    m_kit.connect(*voronoi, "m_colorRamp", *second);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    EXPECT_EQ(ShadersOf(*layerOf(*voronoi)), std::vector<const Rendering::Shader*>{&second->m_generatorShader});
}

// Single links resolve only to an enabled entity of the expected family.
TEST_F(ShadingLayerNodes, SingleLinksResolveToTheLinkedObjectOrNothing)
{
    auto* other = m_kit.create<MaterialNode>();
    auto* slices = createLinked<SliceCombinerShadingNode>();
    auto* image = createLinked<ImageShadingNode>();
    ASSERT_TRUE(other && slices && image);
    // Linked through the property and not as a target of the layer: the slices' own layer still
    // sits on the fixture's material, and the other material is only what it refers to.
    m_kit.connect(*slices, "m_material", *other);
    m_kit.connect(*image, "m_texture", *other); // a material node where a texture node belongs
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_NE(layerOf(*slices), nullptr);
    // The handle shows that the right object was chosen, and get() below shows that it is alive.
    EXPECT_EQ(layerOf(*slices)->m_material.m_handle, other->m_materialObject.m_handle);
    EXPECT_NE(layerOf(*slices)->m_material.get(), nullptr);
    ASSERT_NE(layerOf(*image), nullptr);
    // A link to the wrong family gives handle 0, the empty reference, and the layer is still made.
    EXPECT_EQ(layerOf(*image)->m_texture.m_handle, 0u);

    // A disabled material node lets its Material go.
    other->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    EXPECT_EQ(layerOf(*slices)->m_material.get(), nullptr);
    // The layer's reference has to be reset, not left with the handle of a destroyed object; get()
    // alone would return null in both cases.
    EXPECT_EQ(layerOf(*slices)->m_material.m_handle, 0u);
}

// Inline text until a shader asset is set; then the asset's text, empty until it has been read.
TEST_F(ShadingLayerNodes, CodeLayersTakeTheInlineSourceOrTheAssetsTextOnceRead)
{
    auto* code = createLinked<CodeShadingNode>();
    ASSERT_NE(code, nullptr);
    code->m_blendAmount = 0.0f; // not shown for the code node; the layer still takes it
    // The binding is added to the node's code data, and its name is what the source below uses as
    // a variable. It should arrive in the layer's parameters under that name.
    Runtime::Internal::Binding* tint = code->m_code.m_bindings.addBinding();
    ASSERT_NE(tint, nullptr);
    std::strcpy(tint->m_name, "Tint");
    tint->m_value.x = 0.5f;
    code->m_code.m_source = "void main(Surface surface, inout Material material) { material.m_ao = Tint; }";
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const auto* layer = layerOf(*code);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_shaderSource, code->m_code.m_source);
    EXPECT_EQ(layer->m_blendAmount, 0.0f);
    ASSERT_NE(layer->m_parameters, nullptr);
    // At least one parameter is asked for, not exactly one, and only the first is checked.
    ASSERT_GE(layer->m_parameters->m_count, 1u);
    EXPECT_STREQ(layer->m_parameters->m_data[0].m_name, "Tint");

    // The key is arbitrary but has to match the asset id given to the node below. The entry is
    // held by reference, so that its address can be compared with the asset the node finds.
    Asset& asset = m_kit.m_runtime.m_project.m_assets[77];
    // The name stands for a file that does not exist, so no text is read during the frame and the
    // layer's source stays empty.
    asset.m_filename = "missing-shading-layer.glsl";
    code->m_shader.m_assetId = 77;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_EQ(code->m_code.m_asset, &asset);
    // Empty, although the inline source is still set: once an asset is chosen the node does not
    // fall back to the inline text while it waits.
    EXPECT_EQ(layerOf(*code)->m_shaderSource, "");

    code->m_code.m_readSource = "void main(Surface surface, inout Material material) {}\n";
    // Text and state bit are set by hand in place of a finished file read. Both are needed, since
    // the bit is what marks the text as read; the |= keeps the other state bits.
    code->m_code.m_sourceState |= Runtime::Internal::CodeNodeCommon::SOURCE_STATE_READ;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The asset's text differs from the inline one, so equality here shows which of the two was
    // taken.
    EXPECT_EQ(layerOf(*code)->m_shaderSource, code->m_code.m_readSource);
}

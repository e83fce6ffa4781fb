// Material nodes: the Material each keeps, the clamps and map rules of what it writes, its
// render pass, and its lifetime.
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "TestTextureNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;
using ZorvaTest::TestTextureNode;

namespace
{
// The tests create material nodes in a NodeTestRuntime, set their properties, run a frame and then
// read the Material behind m_materialObject, so what is checked is the written copy and not the
// property. The tables at namespace scope list the properties expected of the three classes. Each
// test builds its own runtime, so no node, pool or frame count passes from one test to the next.
// Values written to a node show up in its Material after the next runFrame, which is why every
// change is followed by a frame before the checks.
std::vector<PropertyRow> SurfaceConstantRows()
{
    return {
        {0, "m_isDoubleSided", "bool", "false"},
        {1, "m_albedo", "glm::vec3", "(0.7, 0.7, 0.7)"},
        {2, "m_emissivityColor", "glm::vec3", "(1, 1, 1)", 0, "Emissivity properties"},
        {3, "m_emissivityIntensity", "float", "0", 0, "Emissivity properties"},
        {4, "m_metallicity", "float", "0", 0, "Reflectance properties", 0.0, 1.0},
        {5, "m_roughness", "float", "0.3", 0, "Reflectance properties", 0.0, 1.0},
        {6, "m_opacity", "float", "1", 0, nullptr, 0.0, 1.0},
    };
}

// Extends the constants with six single links to texturing nodes. The water class is expected to
// have the constants without these maps, which is why the two lists are built apart.
std::vector<PropertyRow> MaterialRows()
{
    std::vector<PropertyRow> rows = SurfaceConstantRows();
    // The constants take indices 0 to 6, so m_albedoMap gets 7 and m_aoMap gets 12. A constant
    // added to the shared rows must move this start as well.
    UInt32 index = 7;
    for (const char* key : {"m_albedoMap", "m_emissivityMap", "m_metallicityMap", "m_roughnessMap", "m_normalMap", "m_aoMap"})
        rows.push_back({index++, key, "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"});
    return rows;
}

const PropertyTable kMaterialNode("Runtime::MaterialNode", MaterialRows());
const PropertyTable kWaterMaterialNode("Runtime::WaterMaterialNode", SurfaceConstantRows());
const PropertyTable kEmptyMaterialNode("Runtime::EmptyMaterialNode", {});

// Compares one component at a time, so a failure gives the vector's name and the index that
// differs. A NaN component fails the comparison, so a NaN that slipped through the clamps would be
// caught here.
void ExpectVec3(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " " << i;
}
} // namespace

// The empty class has no properties in its table, yet its Material must hold the same values as
// the other two, so the defaults can't depend on properties being copied.
TEST(MaterialNodes, ANewMaterialHoldsTheDefaultsAndEachClassItsRenderPass)
{
    NodeTestRuntime kit;
    auto* material = kit.create<MaterialNode>();
    auto* water = kit.create<WaterMaterialNode>();
    auto* empty = kit.create<EmptyMaterialNode>();
    ASSERT_TRUE(material && water && empty);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    // The casts give the braced list one element type; with three different pointer types the loop
    // would not compile.
    for (const ShadingEntityNodeBase* node : {static_cast<ShadingEntityNodeBase*>(material),
                                              static_cast<ShadingEntityNodeBase*>(water),
                                              static_cast<ShadingEntityNodeBase*>(empty)})
    {
        SCOPED_TRACE(node->m_title);
        const Material* record = node->m_materialObject.get();
        ASSERT_NE(record, nullptr);
        ExpectVec3(record->m_albedo, glm::vec3(0.7f), "albedo");
        // Emissivity is colour times intensity: the default white (1, 1, 1) times the default
        // intensity 0 gives black.
        ExpectVec3(record->m_emissivity, glm::vec3(0.0f), "emissivity");
        EXPECT_EQ(record->m_metallicity, 0.0f);
        EXPECT_FLOAT_EQ(record->m_roughness, 0.3f);
        EXPECT_EQ(record->m_opacity, 1.0f);
        EXPECT_EQ(record->m_flags, 0u);
        for (const ObjectRef<Texture>* map : {&record->m_albedoMap, &record->m_emissivityMap, &record->m_metallicityMap,
                                              &record->m_roughnessMap, &record->m_normalMap, &record->m_aoMap})
            EXPECT_FALSE(map->isValid());
    }
    // The index is signed so that -1 can mean that the class has no render pass of its own.
    EXPECT_EQ(material->m_renderPassIndex, -1);
    EXPECT_EQ(empty->m_renderPassIndex, -1);
    EXPECT_EQ(water->m_renderPassIndex, Int32(Rendering::WaterShaderRenderPass::s_renderPass.m_index));
    // Looks the pass up again by the stored index, so an index that is in range but belongs to
    // another pass fails too.
    EXPECT_STREQ(Rendering::RenderPass::GetRenderPass(UInt32(water->m_renderPassIndex))->m_typeRecord->m_name,
                 "Rendering::WaterShaderRenderPass");
}

// Both classes go through the same cases with the same expected values, so a clamp that is changed
// in one class and not in the other fails here.
TEST(MaterialNodes, ConstantsAreClampedAsTheyAreWritten)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        glm::vec3 albedo, emissivityColor;
        float emissivityIntensity, metallicity, roughness, opacity;
        glm::vec3 expectedAlbedo, expectedEmissivity;
        float expectedMetallicity, expectedRoughness, expectedOpacity;
    };
    // The colour is clamped before the intensity multiplies it, and the product is not clamped
    // again. In the first case (2, 0.5, -1) becomes (1, 0.5, 0), and times 2 gives (2, 1, 0).
    // Clamping after the product would give (1, 1, 0) instead. In the second case metallicity 2
    // comes down to 1 and roughness -1 goes up to 0.
    const Case cases[] = {
        {{1.5f, -0.2f, 0.5f}, {2.0f, 0.5f, -1.0f}, 2.0f, 0.25f, 0.5f, 0.75f, {1.0f, 0.0f, 0.5f}, {2.0f, 1.0f, 0.0f}, 0.25f, 0.5f, 0.75f},
        // A negative intensity gives no light whatever the colour; NaN values become 0.
        {{kNaN, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, -3.0f, 2.0f, -1.0f, kNaN, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 0.0f, 0.0f},
    };
    NodeTestRuntime kit;
    auto* material = kit.create<MaterialNode>();
    auto* water = kit.create<WaterMaterialNode>();
    ASSERT_TRUE(material && water);
    double frame = 1.0;
    for (const Case& c : cases)
    {
        for (auto* node : {static_cast<ShadingEntityNodeBase*>(material), static_cast<ShadingEntityNodeBase*>(water)})
        {
            SCOPED_TRACE(node->m_title);
            // Generic, because the two node classes are different types: the pointer comparison
            // below picks the concrete node, and the fields are set through that type.
            const auto assign = [&c](auto& values) {
                values.m_albedo = c.albedo;
                values.m_emissivityColor = c.emissivityColor;
                values.m_emissivityIntensity = c.emissivityIntensity;
                values.m_metallicity = c.metallicity;
                values.m_roughness = c.roughness;
                values.m_opacity = c.opacity;
            };
            if (node == material)
                assign(*material);
            else
                assign(*water);
            ASSERT_EQ(kit.runFrame(frame++), 0);
            const Material& record = *node->m_materialObject.get();
            ExpectVec3(record.m_albedo, c.expectedAlbedo, "albedo");
            ExpectVec3(record.m_emissivity, c.expectedEmissivity, "emissivity");
            EXPECT_EQ(record.m_metallicity, c.expectedMetallicity);
            EXPECT_EQ(record.m_roughness, c.expectedRoughness);
            EXPECT_EQ(record.m_opacity, c.expectedOpacity);
        }
    }
    EXPECT_TRUE(std::isnan(material->m_albedo.x)) << "the property keeps what it was given";

    // Double-sided sets bit 0 and leaves the others.
    material->m_materialObject->m_flags = 0x10;
    material->m_isDoubleSided = true;
    ASSERT_EQ(kit.runFrame(frame++), 0);
    // 0x10 with bit 0 added is 0x11. Overwriting the whole field would give 1 here and 0 after the
    // switch goes back.
    EXPECT_EQ(material->m_materialObject->m_flags, 0x11u);
    material->m_isDoubleSided = false;
    ASSERT_EQ(kit.runFrame(frame++), 0);
    EXPECT_EQ(material->m_materialObject->m_flags, 0x10u);
}

// All six maps are linked to the same source in each case. Where the map resolves, the constant it
// stands in for is written as 1; where it doesn't, the clamped constant comes back.
TEST(MaterialNodes, AMapThatResolvesStandsInForItsConstant)
{
    NodeTestRuntime kit;
    auto* material = kit.create<MaterialNode>();
    auto* textured = kit.create<TestTextureNode>();
    auto* pending = kit.create<TestTextureNode>(); // its texture does not exist yet
    auto* transform = kit.create<TransformNode>();
    ASSERT_TRUE(material && textured && pending && transform);
    // The test node hands on whatever is put in m_sourceTexture. The pending node's reference is
    // left empty, so its link exists but leads to no texture.
    textured->m_sourceTexture = kit.scene().createObject<Texture>();
    material->m_albedo = glm::vec3(0.2f, 0.4f, 2.0f);
    material->m_emissivityColor = glm::vec3(0.5f, 0.5f, 0.0f);
    material->m_emissivityIntensity = 2.0f;
    material->m_metallicity = 0.5f;
    material->m_roughness = 0.25f;
    material->m_opacity = 0.5f;

    struct Case
    {
        const char* what;
        NodeBase* source; // linked to every map; null: none
        bool resolves;
    };
    const Case cases[] = {
        {"a texture node with a texture", textured, true},
        {"a texture node without one yet", pending, false},
        {"a node of another system", transform, false},
        {"no link", nullptr, false},
    };
    NodeRef<NODE_SYSTEM_TEXTURING>* maps[] = {&material->m_albedoMap,    &material->m_emissivityMap, &material->m_metallicityMap,
                                               &material->m_roughnessMap, &material->m_normalMap,     &material->m_aoMap};
    double frame = 1.0;
    // The resolving case runs first, so the three after it also show that textures and replaced
    // constants from an earlier frame are taken back.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (NodeRef<NODE_SYSTEM_TEXTURING>* map : maps)
        {
            // Clearing first keeps one case's link out of the next, and it is all that the case
            // without a source needs.
            map->clear();
            if (c.source)
                map->add(kit.idOf(*c.source));
        }
        ASSERT_EQ(kit.runFrame(frame++), 0);
        const Material& record = *material->m_materialObject.get();
        for (const ObjectRef<Texture>* map : {&record.m_albedoMap, &record.m_emissivityMap, &record.m_metallicityMap,
                                              &record.m_roughnessMap, &record.m_normalMap, &record.m_aoMap})
            EXPECT_EQ(map->isValid(), c.resolves);
        if (c.resolves)
        {
            EXPECT_EQ(record.m_albedoMap, textured->m_sourceTexture);
        }
        // Without a map the blue of 2.0 is clamped to 1.0, while 0.2 and 0.4 pass unchanged.
        ExpectVec3(record.m_albedo, c.resolves ? glm::vec3(1.0f) : glm::vec3(0.2f, 0.4f, 1.0f), "albedo");
        // The map replaces the colour but not the intensity: 1 times 2 gives 2 in each component.
        // Without it, (0.5, 0.5, 0) times 2 gives (1, 1, 0).
        ExpectVec3(record.m_emissivity, c.resolves ? glm::vec3(2.0f) : glm::vec3(1.0f, 1.0f, 0.0f), "emissivity");
        EXPECT_EQ(record.m_metallicity, c.resolves ? 1.0f : 0.5f);
        EXPECT_EQ(record.m_roughness, c.resolves ? 1.0f : 0.25f);
        EXPECT_EQ(record.m_opacity, 0.5f) << "opacity has no map";
    }
}

TEST(MaterialNodes, DisablingDestroysTheMaterialAndAFailedOneIsNotRetriedUntilReleased)
{
    NodeTestRuntime kit;
    auto* node = kit.create<MaterialNode>();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    // Kept as a plain number to compare with later: the material made after re-enabling must have
    // another handle, so the old one can't be taken for it.
    const UInt32 handle = node->m_materialObject.m_handle;
    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(kit.objectCount<Material>(), 0u);
    EXPECT_FALSE(node->m_materialObject.isValid());
    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_TRUE(node->m_materialObject.isValid());
    EXPECT_NE(node->m_materialObject.m_handle, handle);

    // The frame run while disabled releases the material. The node is then enabled without a
    // frame, so its next attempt to create one comes after the pool has been filled.
    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(4.0), 0);
    node->m_isEnabled = true;
    std::vector<ObjectRef<Material>> fillers;
    while (!kit.scene().getPool<Material>().isFull())
        fillers.push_back(kit.scene().createObject<Material>());
    {
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(kit.runFrame(5.0), 0);
        ASSERT_EQ(kit.runFrame(6.0), 0);
        const std::vector<std::string> messages = capture.messages();
        // Two frames ran with the pool full, so a count of 1 shows that the second neither tried
        // nor reported again.
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Unable to create new material object for node `Material' (0x7: Out of memory)"),
                  1);
    }
    // With one slot free a new attempt would succeed, so a reference that is still invalid after
    // this frame means that no attempt was made.
    kit.scene().destroyObject(fillers.back());
    ASSERT_EQ(kit.runFrame(7.0), 0);
    EXPECT_FALSE(node->m_materialObject.isValid()) << "not tried again while enabled in the same scene";
    for (const ObjectRef<Material>& filler : fillers)
        kit.scene().destroyObject(filler);

    kit.destroy(*node);
    EXPECT_EQ(kit.objectCount<Material>(), 0u);
}

/*
 * Checks the combo editors for enumeration properties, the range checks that consumers apply to
 * stored values, and the item tables both rely on. The combo tests draw an editor in the headless
 * panel and pick items with simulated clicks, while the rest call the functions directly. One rule
 * links them: a stored value may lie outside its table, reading keeps it, and the combo or the
 * consumer replaces it with the table's reset value.
 */
#include "NodePropertyGui.h"
#include "NodePropertyTestNode.h"

#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/Runtime.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
class EnumerationComboTest : public PropertyGuiTest
{
protected:
    bool draw(Int32& value, const Enumeration& enumeration)
    {
        bool changed = false;
        frame([&] {
            ImGui::PushID("Property"); // rows give their editors an id scope
            // The cast only satisfies the parameter type. The tables are const, so the editor must
            // not write to them.
            changed = EditEnumeration(&m_runtime, &value, const_cast<Enumeration*>(&enumeration));
            ImGui::PopID();
        });
        return changed;
    }

    // Opens the combo at the top of the panel and picks item `index`; returns what the editor
    // reported on each frame, or-ed.
    bool pick(const std::function<bool()>& draw, int index)
    {
        bool changed = false;
        // The same id scope is pushed on every frame, because a combo's popup stays open only
        // while its id stays the same.
        const auto body = [&] {
            ImGui::PushID("Property");
            // The or-assignment still calls draw() once a change is known; skipping a frame's draw
            // would close the popup or lose the click.
            changed |= draw();
            ImGui::PopID();
        };
        pickComboItem(ImVec2(40.0f, headerCentreY()), index, body);
        return changed;
    }

    API m_runtime;
};
} // namespace

TEST_F(EnumerationComboTest, OutOfRangeValuesTakeTheResetValueWhenDrawn)
{
    // CompositingBlendMode has 15 items, so 14 is the last valid index and 15 turns into the reset
    // value 2. The reset value differs from table to table, which is why 15 also ends as 4 or 0.
    const struct
    {
        const Enumeration& enumeration;
        Int32 stored, shown;
    } cases[] = {
        {Enumerations::CompositingBlendMode, 15, 2},    // "Add"
        {Enumerations::TexturingBlendMode, 15, 4},      // "Replace"
        {Enumerations::ParticleShaderBlendMode, 15, 0}, // "Multiply"
        {Enumerations::CompositingBlendMode, 14, 14},
        {Enumerations::CombinerNodeCombineMode, 9, 8},
        {Enumerations::LightType, -1, -1}, // signed: negative values stay
        {Enumerations::RaytracedGIMode, -1, 2},
        {Enumerations::RaytracedGISamplingMode, -7, 2},
        {Enumerations::PathtracerSamplingMode, 4, 2},
    };
    for (const auto& c : cases)
    {
        Int32 value = c.stored;
        // The value is repaired merely by being drawn, and the repair is not reported as a change.
        EXPECT_FALSE(draw(value, c.enumeration));
        EXPECT_EQ(value, c.shown) << c.enumeration.m_typeName << " " << c.stored;
    }
}

TEST_F(EnumerationComboTest, PickingAnItemStoresItsIndex)
{
    Int32 mode = 0;
    EXPECT_TRUE(pick([&] { return EditEnumeration(&m_runtime, &mode, const_cast<Enumeration*>(&Enumerations::CameraNodeMode)); },
                     4));
    EXPECT_EQ(mode, 4); // "21:9"
    EXPECT_STREQ(Enumerations::CameraNodeMode.m_items[mode], "21:9");

    // Picking the current item is no change.
    EXPECT_FALSE(pick([&] { return EditEnumeration(&m_runtime, &mode, const_cast<Enumeration*>(&Enumerations::CameraNodeMode)); },
                      4));
    EXPECT_EQ(mode, 4);
}

TEST_F(EnumerationComboTest, SamplesPerQuadStoresTheCount)
{
    const struct
    {
        // The lowest set bit decides, as long as it is 2 or 4: 6 is binary 110 and gives item 1,
        // 12 is 1100 and gives item 2. With neither bit set, as in 8 or 0, item 0 is shown.
        Int32 stored, item;
    } items[] = {{1, 0}, {2, 1}, {4, 2}, {6, 1}, {12, 2}, {8, 0}, {0, 0}, {-2, 1}};
    for (const auto& c : items)
        EXPECT_EQ(GetSamplesPerQuadItem(c.stored), c.item) << c.stored;

    Int32 samples = 4;
    // Item 1 stores its sample count 2, not its index.
    EXPECT_TRUE(pick([&] { return EditSamplesPerQuad(&m_runtime, &samples, nullptr); }, 1));
    EXPECT_EQ(samples, 2);
}

TEST(NodePropertyEnumerations, ItemTablesMatchTheirResetValues)
{
    // The list is kept by hand and covers a selection, so a new table is only checked once it is
    // added here. A reset value outside its table would replace one bad index with another.
    const Enumeration* all[] = {&Enumerations::CompositingBlendMode,
                                &Enumerations::CameraNodeMode,
                                &Enumerations::ShapeParticleEmitterShape,
                                &Enumerations::CombinerNodeCombineMode,
                                &Enumerations::CloneAffectorCloningPattern,
                                &Enumerations::RaytracedGISamplingMode,
                                &Enumerations::ProceduralComponentBaseCSG};
    for (const Enumeration* e : all)
    {
        EXPECT_GE(e->m_resetValue, 0) << e->m_typeName;
        EXPECT_LT(e->m_resetValue, static_cast<Int32>(e->m_itemCount)) << e->m_typeName;
    }
    EXPECT_EQ(Enumerations::CompositingBlendMode.m_itemCount, 15u);
    EXPECT_STREQ(Enumerations::CompositingBlendMode.m_items[14], "Burn");
    EXPECT_EQ(Enumerations::ShapeParticleEmitterShape.m_itemCount, 9u);
    EXPECT_STREQ(Enumerations::CombinerNodeCombineMode.m_items[8], "Mix");
}

TEST(NodePropertyEnumerations, ConsumersRangeCheckValuesFromTheProject)
{
    ZorvaTest::LogCapture log;
    const struct
    {
        Int32 value, expected;
    } cases[] = {{0, 0}, {14, 14}, {15, 2}, {-1, 2}, {INT32_MAX, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckEnumerationValue(c.value, Enumerations::CompositingBlendMode), c.expected) << c.value;
    // One warning per enumeration, however often a bad value is met.
    EXPECT_EQ(log.reports().size(), 1u);
    EXPECT_TRUE(log.contains("Compositing::Internal::BlendMode"));

    const struct
    {
        UInt64 value;
        // Counts are limited to 1..1024: 0 rises to 1, while 1025 and UINT64_MAX both come down to
        // 1024.
        UInt32 expected;
    } counts[] = {{0, 1}, {1, 1}, {256, 256}, {1024, 1024}, {1025, 1024}, {UINT64_MAX, 1024}};
    for (const auto& c : counts)
        EXPECT_EQ(CheckCount(c.value, 1, 1024, "m_maxPhotonCountPerPixel"), c.expected) << c.value;
    // Three bad counts add one report to the one left by the enumeration.
    EXPECT_EQ(log.reports().size(), 2u);
}

TEST(NodePropertyEnumerations, EnumerationPropertiesStoreTheirValue)
{
    Archive archive;
    PropertyTest::TestNode node;
    node.m_mode = PropertyTest::TEST_MODE_C;
    NodeProperty& record = Property(node, "m_mode");
    Archive::Value& object = archive.m_root.createValueForKey(Archive::Key("m_mode"));
    record.m_serializeFunction(&record, &archive, &object);
    // The enumerator is stored as its number, not its name.
    EXPECT_STREQ(object.findValueForKey(Archive::Key("m_data"))->asString(), "2");

    // Values beyond the items are kept as read; the combo or the consumer deals with them.
    WriteLiteral(&archive, &object.createValueForKey(Archive::Key("m_data")), "40");
    record.m_deserializeFunction(&node, &record, &object);
    EXPECT_EQ(static_cast<Int32>(node.m_mode), 40);
}

// The model node's mesh selection (the editor's transitions, the selection hash and the file
// form), its animation time, and its golden property table.
#include "Framework/Archive.h"
#include "Framework/Hash.h"
#include "Framework/Runtime/ModelNodes.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Support/NodeTestKit.h"
#include "GeometryPropertyRows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyRow;

namespace
{
using Meshes = ModelNode::Meshes;
// Checks the model node's mesh selection through static functions that work on a plain Meshes
// value, so no renderer or running node is needed. A selection is a set of flags plus a map from
// name hash to name; Selection builds one and SelectedNames turns it back into a sorted list for
// comparison. The tests take it through the editor's clicks, its hash and its archive form. The
// property rows built here are the expected table for the class, which NodeRegistryTest looks up
// by type hash.
constexpr UInt32 kDrawAll = ModelNode::MESHES_DRAW_ALL;
// Together the two flags make the 3 that the m_meshes row below gives as the default.
constexpr UInt32 kAllSelected = ModelNode::MESHES_ALL_SELECTED;

// The class's own rows start at index 9, behind those of the geometry base. Indices follow the
// order of registration, so a property added to the base moves all of these.
std::vector<PropertyRow> ModelRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    rows.insert(rows.end(), {
                                {9, "m_playAnimationSource", "bool", "true"},
                                {10, "m_loopAnimationSource", "bool", "true"},
                                {11, "m_model", "Runtime::AssetRef<Runtime::ASSET_TYPE_3D_MODEL>", "none"},
                                {12, "m_animationSource", "Runtime::ModelNode::AnimationSource", ""},
                                {13, "m_animationTimeOffset", "float", "0"},
                                {14, "m_meshes", "Runtime::ModelNode::Meshes", "{m_flags: 3, m_meshes: {}}"},
                            });
    return rows;
}
const ZorvaTest::PropertyTable kModelNode("Runtime::ModelNode", ModelRows());

// Keys each name by its hash, as the node's own map does, so a name given twice leaves one entry.
// Flags and names are set independently, which also allows pairs the editor would not produce.
Meshes Selection(UInt32 flags, std::initializer_list<const char*> names)
{
    Meshes meshes;
    meshes.m_flags = flags;
    for (const char* name : names)
        meshes.m_meshes.emplace(HashName(name), name);
    return meshes;
}

// Sorted because the map is keyed by hash and its order says nothing about the names. "<" comes
// before the letters, so "<untitled>" leads the expected lists.
std::vector<std::string> SelectedNames(const Meshes& meshes)
{
    std::vector<std::string> names;
    for (const auto& [hash, name] : meshes.m_meshes)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Four meshes but three distinct names, so a complete selection holds three entries, not four.
const std::vector<std::string> kModel = {"Body", "Wheel", "Wheel", "<untitled>"};

TEST(ModelNodeSelection, EditorTransitions)
{
    // A new node draws all; clearing "Draw all" keeps every mesh selected, "None" selects none.
    Meshes meshes;
    EXPECT_EQ(meshes.m_flags, kDrawAll | kAllSelected);
    EXPECT_FALSE(ModelNode::SelectNone(meshes, true)) << "inactive while drawing all";
    EXPECT_TRUE(ModelNode::SetDrawAll(meshes, false));
    // The name list is still empty here; the "all selected" flag alone makes the mesh drawn.
    EXPECT_TRUE(ModelNode::DrawsMesh(meshes, "Body"));
    EXPECT_FALSE(ModelNode::SelectAll(meshes, true)) << "already all";
    EXPECT_TRUE(ModelNode::SelectNone(meshes, true));
    EXPECT_EQ(meshes.m_flags, 0u);
    EXPECT_FALSE(ModelNode::DrawsMesh(meshes, "Body"));
    EXPECT_FALSE(ModelNode::SelectNone(meshes, true)) << "nothing left to clear";
    // The second argument says whether the model has meshes. With false the call refuses, although
    // nothing is selected.
    EXPECT_FALSE(ModelNode::SelectAll(meshes, false)) << "a model without meshes";

    // Two meshes of one name share one entry; selecting the last unselected one collapses the
    // list into "all selected".
    ModelNode::ClickMesh(meshes, "Wheel", kModel);
    ModelNode::CollapseSelection(meshes, kModel);
    // One of three distinct names is listed, so the collapse leaves the list as it is.
    EXPECT_EQ(SelectedNames(meshes), (std::vector<std::string>{"Wheel"}));
    ModelNode::ClickMesh(meshes, "Body", kModel);
    ModelNode::CollapseSelection(meshes, kModel);
    EXPECT_EQ(meshes.m_flags, 0u);
    ModelNode::ClickMesh(meshes, "<untitled>", kModel);
    ModelNode::CollapseSelection(meshes, kModel);
    // The third distinct name completes the set: the list is emptied and the flag stands for it.
    // Comparing with the four meshes instead of the three names would never collapse.
    EXPECT_EQ(meshes.m_flags, kAllSelected);
    EXPECT_TRUE(meshes.m_meshes.empty());

    // Deselecting one of "all" lists every other name.
    ModelNode::ClickMesh(meshes, "Wheel", kModel);
    ModelNode::CollapseSelection(meshes, kModel);
    // The click clears the flag and writes out the names that stay. Both wheels go at once because
    // they share a name.
    EXPECT_EQ(meshes.m_flags, 0u);
    EXPECT_EQ(SelectedNames(meshes), (std::vector<std::string>{"<untitled>", "Body"}));
    // A click on a listed name removes it, so "<untitled>" is left.
    ModelNode::ClickMesh(meshes, "Body", kModel);
    EXPECT_EQ(SelectedNames(meshes), (std::vector<std::string>{"<untitled>"}));
    EXPECT_TRUE(ModelNode::SelectAll(meshes, true));
    EXPECT_EQ(meshes.m_flags, kAllSelected);
}

TEST(ModelNodeSelection, HashChangesWithFlagsAndNamesButNotWithInsertionOrder)
{
    const UInt64 empty = ModelNode::GetSelectionHash(Selection(0, {}));
    // FNV-1a over the four flag bytes 0, 0, 0, 0.
    UInt64 expected = 0xcbf29ce484222325ull;
    // XOR with a zero byte changes nothing, so each byte leaves just the multiplication, which
    // wraps at 64 bits. Matching this exactly shows that an empty name list adds nothing to the
    // hash.
    for (int i = 0; i < 4; ++i)
        expected = expected * 0x100000001b3ull;
    EXPECT_EQ(empty, expected);
    EXPECT_NE(ModelNode::GetSelectionHash(Selection(kDrawAll, {})), empty);
    EXPECT_NE(ModelNode::GetSelectionHash(Selection(0, {"Body"})), empty);
    EXPECT_NE(ModelNode::GetSelectionHash(Selection(0, {"Body"})), ModelNode::GetSelectionHash(Selection(0, {"Wheel"})));
    // The names are inserted in opposite orders; the hash must not depend on how the selection was
    // clicked together.
    EXPECT_EQ(ModelNode::GetSelectionHash(Selection(0, {"Body", "Wheel"})),
              ModelNode::GetSelectionHash(Selection(0, {"Wheel", "Body"})));
}

TEST(ModelNodeSelection, FileFormRoundTripsAndReadsOddValues)
{
    Archive archive;
    Archive::Value data;
    const Meshes written = Selection(0, {"Body", "Wheel"});
    ModelNode::SerializeMeshes(&written, &archive, &data, nullptr);
    ASSERT_NE(data.findValueForKey(Archive::Key("m_flags")), nullptr);
    EXPECT_STREQ(data.findValueForKey(Archive::Key("m_flags"))->asString(), "0");
    // Starts with another flag and a stale name to show that reading replaces the old selection
    // instead of merging into it.
    Meshes read = Selection(kDrawAll, {"Stale"});
    ModelNode::DeserializeMeshes(&read, &data, nullptr);
    EXPECT_EQ(read.m_flags, 0u);
    EXPECT_EQ(SelectedNames(read), (std::vector<std::string>{"Body", "Wheel"}));

    // "m_meshes" that is no object empties the selection; a missing one leaves it.
    Meshes kept = Selection(0, {"Body"});
    Archive::Value flagsOnly;
    WriteLiteral(&archive, &flagsOnly.createValueForKey(Archive::Key("m_flags")), "2");
    ModelNode::DeserializeMeshes(&kept, &flagsOnly, nullptr);
    // The flags are read even though the names are missing, so the two keys are handled
    // independently.
    EXPECT_EQ(kept.m_flags, 2u);
    EXPECT_EQ(SelectedNames(kept), (std::vector<std::string>{"Body"}));
    WriteLiteral(&archive, &flagsOnly.createValueForKey(Archive::Key("m_meshes")), "text");
    ModelNode::DeserializeMeshes(&kept, &flagsOnly, nullptr);
    EXPECT_TRUE(kept.m_meshes.empty());
}
} // namespace

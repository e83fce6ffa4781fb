/*
 * Drives the property row editors headlessly, one ImGui frame at a time, and checks the undo label
 * they return together with the flags, keyframes and member values they leave behind. Drawing runs
 * the record's m_editFunction inside the panel window, while mouse helpers only change ImGuiIO
 * before the next frame. ImGui carries hover and the active item from frame to frame, so the order
 * of calls matters: a gesture starts with one plain draw, then presses, moves and releases.
 */
#include "NodePropertyGui.h"
#include "NodePropertyTestNode.h"

#include "Framework/Application.h"
#include "Framework/Runtime/Internal/Bindings.h"
#include "Framework/Runtime/Runtime.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using PropertyTest::TestNode;

namespace
{
// The application whose input the editors read.
Application g_application;

// gtest builds a new fixture object per test, so m_node and m_runtime start from their defaults.
// m_input is a reference into the application singleton and would carry held keys into the next
// test if it were not reset on both sides.
class PropertyRowTest : public PropertyGuiTest
{
protected:
    // Draws the row of one property for a frame and returns its undo label.
    const char* row(const char* name)
    {
        const char* label = nullptr;
        frame([&] {
            // The record is looked up by name within the frame and not touched after the edit
            // function returns, because an editor may remove its own property.
            NodeProperty& record = Property(m_node, name);
            label = record.m_editFunction(&m_runtime, &m_node, &record);
        });
        return label;
    }

    // Clicks at a point and returns the label of the release frame.
    const char* clickRow(const char* name, ImVec2 at)
    {
        const char* label = nullptr;
        // The body runs for the hover, press and release frames and overwrites the label each
        // time, so a label reported on the press frame alone would be lost here.
        click(at, [&] {
            NodeProperty& record = Property(m_node, name);
            label = record.m_editFunction(&m_runtime, &m_node, &record);
        });
        return label;
    }

    // Moves the mouse by dx with the button held, over one frame, and returns the label.
    const char* dragRow(const char* name, float dx)
    {
        // The position is kept between calls, so moves add up: two calls with 30 leave the mouse
        // 60 pixels to the right.
        ImGui::GetIO().MousePos.x += dx;
        return row(name);
    }

    // Neither press() nor release() draws. ImGui sees the new button state at the start of the
    // next row(), so each needs a row() after it to have an effect.
    void press(ImVec2 at)
    {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = true;
    }
    void release() { ImGui::GetIO().MouseDown[0] = false; }

    void SetUp() override
    {
        // The base class goes first here and last in TearDown(), so an ImGui context exists during
        // all of this class's own setup and cleanup.
        PropertyGuiTest::SetUp();
        m_input = InputMapper();
    }
    void TearDown() override
    {
        m_input = InputMapper();
        PropertyGuiTest::TearDown();
    }

    InputMapper& m_input = Application::GetInstance().m_inputMapper;
    API m_runtime;
    TestNode m_node;
};

// Reports a change on every frame without touching the value, which separates the row's label
// logic from real value editing.
bool ChangingEditor(APIBase*, void*, void*)
{
    return true;
}

// Removes its own property, as a binding row's "Remove" does, and lets another record take the
// freed block.
bool SelfRemovingEditor(APIBase*, void*, void* userData)
{
    auto& node = *static_cast<TestNode*>(userData);
    node.removeProperty("m_size");
    node.getProperty(HashName("m_replacement"));
    return true;
}
} // namespace

TEST_F(PropertyRowTest, KeyframeToggleSwitchesTracksOnAndOff)
{
    NodeProperty& record = Property(m_node, "m_blendAmount");
    // Gives ImGui a laid out window before the mouse arrives, since it finds the hovered window
    // among those of earlier frames.
    row("m_blendAmount");

    EXPECT_STREQ(clickRow("m_blendAmount", keyframeToggle()), "Enable property keyframe");
    EXPECT_EQ(record.m_flags, NODE_PROPERTY_FLAG_KEYFRAMED);
    // Puts a keyframe on component 0, so that switching the track off has something to discard.
    ASSERT_TRUE(NodeProperty::insertKeyframe(&record, 0, 10, nullptr));

    EXPECT_STREQ(clickRow("m_blendAmount", keyframeToggle()), "Disable property keyframe");
    EXPECT_EQ(record.m_flags, 0u);
    EXPECT_EQ(record.m_keyframeCount[0], 0u);

    // Enabling again starts from an empty track; the keyframe from before the switch does not come
    // back.
    EXPECT_STREQ(clickRow("m_blendAmount", keyframeToggle()), "Enable property keyframe");
    EXPECT_EQ(record.m_keyframeCount[0], 0u);
}

TEST_F(PropertyRowTest, ModifierToggleTwiceLeavesTheMapAsItWasAndTheConnectorEmpty)
{
    NodeProperty& record = Property(m_node, "m_position");
    const UInt64 hash = HashName("m_position");
    // A leftover id is planted before the modifier is enabled. Enabling has to clear it, or the
    // property would start out driven by an old modifier.
    record.m_modifierConnector->add(3);
    row("m_position");

    EXPECT_STREQ(clickRow("m_position", modifierToggle()), "Enable property modifier");
    EXPECT_EQ(record.m_flags, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    // The node's map holds the record's own connector, not a copy, under the hash of the property
    // name.
    EXPECT_EQ(m_node.m_nodeRefs.at(hash), record.m_modifierConnector);
    EXPECT_EQ(record.m_modifierConnector->m_idCount, 0u);

    // An id added while the modifier is on must go as well when it is switched off, and the map
    // entry is erased rather than left with a null connector.
    record.m_modifierConnector->add(4);
    EXPECT_STREQ(clickRow("m_position", modifierToggle()), "Disable property modifier");
    EXPECT_EQ(record.m_flags, 0u);
    EXPECT_EQ(m_node.m_nodeRefs.count(hash), 0u);
    EXPECT_EQ(record.m_modifierConnector->m_idCount, 0u);
}

TEST_F(PropertyRowTest, KeyframeToggleOnlyWithTheDefaultOrBindingEditor)
{
    NodeProperty& record = Property(m_node, "m_color");
    record.m_editCallback = &ChangingEditor;
    row("m_color");
    // ChangingEditor returns true on the release frame too, so its label shows that the click
    // found no toggle at this spot.
    EXPECT_STREQ(clickRow("m_color", keyframeToggle()), record.m_undoLabel); // no K: only the editor's change
    EXPECT_EQ(record.m_flags, 0u);
    // Both the toggle and the editor report on this frame; the toggle's label wins.
    EXPECT_STREQ(clickRow("m_color", modifierToggle()), "Enable property modifier");

    Runtime::Internal::Bindings bindings;
    bindings.m_node = &m_node;
    Runtime::Internal::Binding binding;
    binding.m_id = 99; // no property of that name: the row editor draws no value editor
    binding.m_owner = &bindings;
    // EditBinding is the one custom callback here that brings the keyframe toggle back, although
    // m_editCallback is still set.
    record.m_editCallback = &Runtime::Internal::Bindings::EditBinding;
    record.m_editUserData = &binding;
    row("m_color");
    EXPECT_STREQ(clickRow("m_color", keyframeToggle()), "Enable property keyframe");

    // Toggles belong to float and float-vector properties only.
    row("m_iterations");
    EXPECT_EQ(clickRow("m_iterations", modifierToggle()), nullptr);
    EXPECT_EQ(Property(m_node, "m_iterations").m_flags, 0u);
}

TEST_F(PropertyRowTest, NoUndoFlagHidesValueEditsButNotToggles)
{
    NodeProperty& record = Property(m_node, "m_size");
    record.m_editCallback = &ChangingEditor;
    EXPECT_STREQ(row("m_size"), "Edit m_size");

    // The flag suppresses the label, not the editor: ChangingEditor still reports its change, and
    // the row answers with null. The toggle click below shows that flag changes keep their label.
    record.m_flags = NODE_PROPERTY_FLAG_NO_UNDO;
    EXPECT_EQ(row("m_size"), nullptr);
    EXPECT_STREQ(clickRow("m_size", modifierToggle()), "Enable property modifier");
}

TEST_F(PropertyRowTest, AnEditorThatRemovesItsPropertyStillGetsItsUndoLabel)
{
    NodeProperty& record = Property(m_node, "m_size");
    record.m_editCallback = &SelfRemovingEditor;
    record.m_editUserData = &m_node;
    // The label is still right after the callback has removed the record, so the row must not read
    // it from the record at that point. The record reference above dangles from here on, which is
    // why the last check goes through the node's map.
    EXPECT_STREQ(row("m_size"), "Edit m_size");
    EXPECT_EQ(m_node.m_nodeProperties.count(HashName("m_size")), 0u);
}

TEST_F(PropertyRowTest, UnsignedEditorsClampIntoTheirBounds)
{
    NodeProperty& iterations = Property(m_node, "m_iterations");
    const struct
    {
        // With 1..1024, 5000 becomes 1024 and 0 becomes 1. Equal bounds mean no limits, so 9
        // survives 5..5. Even then, a value above 0x7FFFFFFF drops to 0, as 0x80000000 shows.
        UInt32 min, max, stored, expected;
    } cases[] = {{1, 1024, 5000, 1024}, {1, 1024, 0, 1},           {1, 1024, 512, 512},
                 {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, {0, 0, 0x80000000u, 0}, {5, 5, 9, 9}};
    for (const auto& c : cases)
    {
        iterations.m_uintMin = c.min;
        iterations.m_uintMax = c.max;
        m_node.m_iterations = c.stored;
        // Drawing alone clamps the member, with no mouse input, and the correction is not reported
        // as an edit.
        EXPECT_EQ(row("m_iterations"), nullptr);
        EXPECT_EQ(m_node.m_iterations, c.expected) << c.min << ".." << c.max << " " << c.stored;
    }

    NodeProperty& channels = Property(m_node, "m_channels");
    channels.m_uintMin = 0;
    channels.m_uintMax = 3;
    // Components are clamped one by one: 9 falls to 3, while 0xFFFFFFFF goes to the lower bound 0
    // and not to 3, because the upper half of the unsigned range counts as below the minimum.
    m_node.m_channels = {9, 2, 0xFFFFFFFFu, 3};
    row("m_channels");
    EXPECT_EQ(m_node.m_channels, glm::uvec4(3, 2, 0, 3));
}

TEST_F(PropertyRowTest, FloatEditedDirectlyReportsOnRelease)
{
    m_node.m_blendAmount = 0.5f;
    row("m_blendAmount");
    press(ImVec2(bodyLeft() + 20.0f, bodyCentreY()));
    // The member changes during the drag, but the label is held back until the button is up, so a
    // whole drag makes one undo step. The draw after the release frame returns null again.
    EXPECT_EQ(row("m_blendAmount"), nullptr);
    EXPECT_EQ(dragRow("m_blendAmount", 30.0f), nullptr);
    EXPECT_EQ(dragRow("m_blendAmount", 30.0f), nullptr);
    EXPECT_GT(m_node.m_blendAmount, 0.5f);
    release();
    EXPECT_STREQ(row("m_blendAmount"), "Edit m_blendAmount");
    EXPECT_EQ(row("m_blendAmount"), nullptr);
    EXPECT_EQ(Property(m_node, "m_blendAmount").m_keyframeCount[0], 0u);
}

TEST_F(PropertyRowTest, DraggingAKeyframedComponentWritesKeyframesNotTheMember)
{
    NodeProperty& record = Property(m_node, "m_position");
    record.m_flags = NODE_PROPERTY_FLAG_KEYFRAMED;
    ASSERT_TRUE(NodeProperty::insertKeyframe(&record, 1, 0, nullptr));
    // The track value 5 differs from the member's y of 2, so the checks below can tell which of
    // them the drag started from.
    record.keyframe(1, 0).m_value = 5.0f;
    m_runtime.m_playbackState = 1; // paused: editable
    m_runtime.m_currentFrame = 12.7;
    // The node's layer starts at frame 2: f = 10.
    Layer& layer = m_runtime.m_project.getOrCreateLayer(0);
    layer.m_id = 0;
    layer.m_firstRange.m_start = 2;
    Node& owner = *Runtime::Internal::Project::getOrCreateNode(m_runtime.m_project.m_nodes[0], 1).first;
    owner.m_id = 1;
    // The owner node leads the editor to its layer, whose start is subtracted from the current
    // frame: 12.7 - 2 = 10.7, and the keyframe lands on whole frame 10.
    m_node.m_ownerNode = &owner;
    row("m_position");

    // Second component (y): the widget shows the track's value at f.
    const float width = (std::floor(kWindowWidth * 0.65f) - 2.0f * ImGui::GetStyle().ItemInnerSpacing.x) / 3.0f;
    // With ImGui's default spacing of 4, the three fields share 65% of 400 pixels: (260 - 8) / 3 =
    // 84 each. The second field starts 84 + 4 = 88 pixels from the left edge, and the press lands
    // 10 pixels inside it.
    press(ImVec2(bodyLeft() + width + ImGui::GetStyle().ItemInnerSpacing.x + 10.0f, bodyCentreY()));
    row("m_position");
    // The first change inserts a keyframe at f and reports it.
    EXPECT_STREQ(dragRow("m_position", 30.0f), "Edit m_position");
    // The keyframe at frame 0 stays and the new one follows it, so index 1 is the one at frame 10.
    ASSERT_EQ(record.m_keyframeCount[1], 2u);
    EXPECT_EQ(record.keyframe(1, 1).m_frameIndex, 10);
    const float first = record.keyframe(1, 1).m_value;
    EXPECT_GT(first, 5.0f);
    // A keyframed property leaves the member alone while its track is edited.
    EXPECT_EQ(m_node.m_position, glm::vec3(1.0f, 2.0f, 3.0f));

    // Further moves update the same keyframe.
    dragRow("m_position", 20.0f);
    EXPECT_EQ(record.m_keyframeCount[1], 2u);
    EXPECT_GT(record.keyframe(1, 1).m_value, first);
    const float held = record.keyframe(1, 1).m_value;

    // The timeline moves under the drag: the drag ends and nothing is written at the new frame.
    m_runtime.m_currentFrame = 30.0;
    // Frame 30 is 28 in the layer's terms. Carrying on would insert a keyframe there that nobody
    // asked for, so the widget gives up its active state.
    dragRow("m_position", 20.0f);
    EXPECT_EQ(activeId(), 0u);
    // The button is still down and the mouse moves again, yet the ended drag must not resume.
    dragRow("m_position", 20.0f);
    release();
    row("m_position");
    EXPECT_EQ(record.m_keyframeCount[1], 2u);
    EXPECT_EQ(record.keyframe(1, 1).m_value, held);
    // Each component has its own track, so dragging y leaves the x track empty.
    EXPECT_EQ(record.m_keyframeCount[0], 0u);
    EXPECT_EQ(m_node.m_position, glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(PropertyRowTest, KeyframedEditorIsLockedWhilePlaying)
{
    NodeProperty& record = Property(m_node, "m_blendAmount");
    record.m_flags = NODE_PROPERTY_FLAG_KEYFRAMED;
    // State 0 is playing. The gesture is the one that changes the value in the direct float test,
    // but here neither the track nor the member may move.
    m_runtime.m_playbackState = 0;
    row("m_blendAmount");
    press(ImVec2(bodyLeft() + 20.0f, bodyCentreY()));
    row("m_blendAmount");
    dragRow("m_blendAmount", 30.0f);
    dragRow("m_blendAmount", 30.0f);
    release();
    row("m_blendAmount");
    EXPECT_EQ(record.m_keyframeCount[0], 0u);
    EXPECT_EQ(m_node.m_blendAmount, 0.5f);
}

TEST_F(PropertyRowTest, ReturnOnReleaseWritesAKeyframe)
{
    NodeProperty& record = Property(m_node, "m_blendAmount");
    record.m_flags = NODE_PROPERTY_FLAG_KEYFRAMED;
    row("m_blendAmount");
    press(ImVec2(bodyLeft() + 20.0f, bodyCentreY()));
    row("m_blendAmount"); // activated, unchanged
    // The 64-bit one is required, since shifting a plain int by 45 is undefined.
    m_input.m_keysDown = UInt64(1) << 45;
    m_input.m_isCapturedByGui = true;
    release();
    row("m_blendAmount");
    EXPECT_EQ(record.m_keyframeCount[0], 0u) << "the GUI holds the input";

    press(ImVec2(bodyLeft() + 40.0f, bodyCentreY())); // far enough not to be a double click
    row("m_blendAmount");
    m_input.m_isCapturedByGui = false;
    release();
    // No drag took place, so the keyframe comes from the key being held at release, and it stores
    // the unchanged 0.5.
    EXPECT_STREQ(row("m_blendAmount"), "Edit m_blendAmount");
    ASSERT_EQ(record.m_keyframeCount[0], 1u);
    EXPECT_EQ(record.keyframe(0, 0).m_value, 0.5f);
}

TEST_F(PropertyRowTest, BoolAndStringEditors)
{
    row("m_isVisible");
    // The box starts 45 pixels before the right content edge; half a line height further in is its
    // middle.
    const ImVec2 box(contentRight() - 45.0f + lineHeight() * 0.5f, bodyCentreY());
    EXPECT_STREQ(clickRow("m_isVisible", box), "Edit m_isVisible");
    EXPECT_FALSE(m_node.m_isVisible);

    row("m_source");
    const char* label = clickRow("m_source", ImVec2(bodyLeft() + 5.0f, bodyCentreY()));
    EXPECT_EQ(label, nullptr);
    ASSERT_NE(activeId(), 0u);
    // The characters are queued and reach the text field on the next frame, so the field has to be
    // active already.
    ImGui::GetIO().AddInputCharactersUTF8("xyz");
    EXPECT_STREQ(row("m_source"), "Edit m_source");
    EXPECT_NE(m_node.m_source.find("xyz"), std::string::npos);
    // Three typed characters plus the one already in the member. The caret position is left open,
    // so the test only asks that "xyz" is contained.
    EXPECT_EQ(m_node.m_source.size(), 4u);

    // Escape ends the entry and does not reach the application.
    m_input.m_keysDown = UInt64(1) << 46;
    row("m_source");
    EXPECT_EQ(activeId(), 0u);
    // The editor clears the held key itself; otherwise the application would react to the same key
    // press.
    EXPECT_EQ(m_input.m_keysDown, 0u);
}

TEST_F(PropertyRowTest, TooltipNamesTheTypeAndMissingEditorsReportOnce)
{
    const struct
    {
        // Namespaces are stripped, any asset reference of this form shortens to "Asset", and a
        // null type name gives readable text instead of a crash.
        const char* type;
        const char* expected;
    } names[] = {{"Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>", "Asset"},
                 {"glm::vec3", "vec3"},
                 {"float", "float"},
                 {nullptr, "<undefined>"}};
    for (const auto& c : names)
        EXPECT_STREQ(GetShortTypeName(c.type), c.expected);

    ImGui::GetIO().MousePos = helpMarker();
    row("m_texture");
    // The second draw is needed because hover is resolved against the window of the frame before.
    row("m_texture");
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->Active);

    ZorvaTest::LogCapture log;
    EXPECT_EQ(row("m_curve"), nullptr);
    EXPECT_EQ(row("m_mode"), nullptr);
    // Three draws give two messages, as the repeated type stays silent. The message for m_mode
    // names the type just as "enum".
    EXPECT_EQ(row("m_curve"), nullptr);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Edit function is not available for node property type `PropertyTest::TestCurve'!");
    EXPECT_EQ(messages[1], "Edit function is not available for node property type `enum'!");
}

// The property-panel editors in headless Dear ImGui frames, driven by mouse input through ImGuiIO,
// and the debug-callback registry.

#include "Framework/Editing/Editing.h"
#include "Framework/Runtime/Internal/Bindings.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/Runtime.h"
#include "Runtime/NodePropertyGui.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Framework;
using namespace Framework::Runtime;
using Framework::Runtime::Internal::Binding;
using Framework::Runtime::Internal::Bindings;
using Framework::Runtime::Internal::CodeNodeCommon;

namespace
{
// Fixture that turns an editor callback into a yes-or-no answer. The helpers draw, clickAt and
// pickAt each hand drive a different way of running frames, so a test can check both what an
// editor wrote and whether it reported that as an edit. Mouse targets are worked out from the
// current style and font, which is why SetUp has to run a frame before any of them is used.
class EditorTest : public PropertyGuiTest
{
protected:
    void SetUp() override
    {
        PropertyGuiTest::SetUp();
        frame([] {}); // sets the font that text measurements below use
    }

    // Runs `editor` in the panel's first row on every frame of `action`; true when any frame
    // reported a change.
    template <typename Editor, typename Action>
    bool drive(Editor editor, Action action)
    {
        // Collects over the whole action, because the change may be reported on any one of its
        // frames and the last frame's result alone could miss it.
        bool changed = false;
        action([&] {
            ImGui::PushID("Property"); // rows give their editors an id scope
            // The compound assignment does not short-circuit, so the editor is still drawn on the
            // frames after the one that reported a change.
            changed |= editor();
            ImGui::PopID();
        });
        return changed;
    }

    // Runs one frame and adds no input of its own. Characters queued or a mouse position set on
    // ImGuiIO beforehand still reach the editor, which the typing and tooltip tests rely on.
    template <typename Editor>
    bool draw(Editor editor)
    {
        return drive(editor, [&](const std::function<void()>& body) { frame(body); });
    }

    template <typename Editor>
    bool clickAt(ImVec2 at, Editor editor)
    {
        return drive(editor, [&](const std::function<void()>& body) { click(at, body); });
    }

    // headerHeight is the room taken above the first item of the open list. It stays 0 for a plain
    // list; the asset list passes the height of its filter row.
    template <typename Editor>
    bool pickAt(ImVec2 combo, int index, Editor editor, float headerHeight = 0.0f)
    {
        return drive(editor, [&](const std::function<void()>& body) { pickComboItem(combo, index, body, headerHeight); });
    }

    static float frameHeight() { return ImGui::GetFrameHeight(); }
    // Centre height of line `k` of frame-high widgets from the top of the panel.
    static float lineCentreY(int k)
    {
        return ImGui::GetStyle().WindowPadding.y + static_cast<float>(k) * (frameHeight() + ImGui::GetStyle().ItemSpacing.y) +
               frameHeight() * 0.5f;
    }
    static ImVec2 firstCombo() { return ImVec2(40.0f, headerCentreY()); }

    // GoogleTest builds a new fixture for each test, so assets or a frame number set on this
    // object do not carry over to the next one.
    API m_runtime;
};

TEST_F(EditorTest, ComboResetsAnOutOfRangeValueAndReportsOnlyAnotherItem)
{
    static const char* const kItems[] = {"One", "Two", "Three"};
    // Three items make 0 to 2 valid: 3 is the first index past the end, and the negative values
    // cover the lower side.
    for (const int stored : {3, 4, -1, -100})
    {
        int current = stored;
        // The reset is written through the pointer but the call returns false, so merely showing a
        // bad value does not count as a user's edit.
        EXPECT_FALSE(draw([&] { return Editing::Combo(&current, kItems, 3); }));
        EXPECT_EQ(current, 0) << stored;
    }

    int current = 1;
    EXPECT_FALSE(pickAt(firstCombo(), 1, [&] { return Editing::Combo(&current, kItems, 3); }))
        << "the current item is no change";
    EXPECT_EQ(current, 1);
    EXPECT_TRUE(pickAt(firstCombo(), 2, [&] { return Editing::Combo(&current, kItems, 3); }));
    EXPECT_EQ(current, 2);

    // No items: nothing to show and nothing read past the table.
    int none = 5;
    // With a count of 0 even index 0 names no item, yet the stored 5 still becomes 0.
    EXPECT_FALSE(draw([&] { return Editing::Combo(&none, kItems, 0); }));
    EXPECT_EQ(none, 0);
}

TEST_F(EditorTest, BlendModesResetByTheirRuleAndStoreThePickedIndex)
{
    // Each row gives an editor, the stored mode and the mode left after one drawn frame. The add
    // editor keeps 14 and falls back to 2 from 15 on, so 14 is its last valid index; the replace
    // editor falls back to 4 instead. The value 0xFFFFFFFF would be -1 as a signed index, so it
    // has to be caught as well.
    const struct
    {
        NodeProperty::EditCallback editor;
        UInt32 stored, shown;
    } cases[] = {
        {&EditBlendModeAdd, 20, 2},        {&EditBlendModeAdd, 15, 2},
        {&EditBlendModeAdd, 0xFFFFFFFFu, 2}, {&EditBlendModeAdd, 14, 14},
        {&EditBlendModeReplace, 20, 4},    {&EditBlendModeReplace, 0, 0},
    };
    for (const auto& c : cases)
    {
        UInt32 mode = c.stored;
        EXPECT_FALSE(draw([&] { return c.editor(&m_runtime, &mode, nullptr); })) << "a reset is no edit";
        EXPECT_EQ(mode, c.shown) << c.stored;
    }

    // Starts out of range on purpose: the reset happens while the list is being used, and the
    // picked index must win over the fallback of 2.
    UInt32 mode = 20;
    EXPECT_TRUE(pickAt(firstCombo(), 6, [&] { return EditBlendModeAdd(&m_runtime, &mode, nullptr); }));
    EXPECT_EQ(mode, 6u); // "Lighten"
    // The mode is still 6 from the add editor, so picking item 6 here is no change. That shows
    // both editors store the plain list index.
    EXPECT_FALSE(pickAt(firstCombo(), 6, [&] { return EditBlendModeReplace(&m_runtime, &mode, nullptr); }));
    EXPECT_EQ(mode, 6u);
}

// Adds mouse targets for the channel mask editors. They repeat the widgets' layout arithmetic, so
// a change to the layout of the row has to be made here too.
class ChannelMaskTest : public EditorTest
{
protected:
    static float buttonCentreX(float offset, const char* label)
    {
        // The offset leads from the right edge of the content to the button's left edge; half the
        // button's width is then added. For a label 20 wide and a padding of 4 that is 28 / 2 =
        // 14.
        return contentRight() - offset + (ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x) * 0.5f;
    }
    // The toggles are small buttons (no vertical padding) on the first line.
    static ImVec2 all() { return ImVec2(buttonCentreX(90.0f, "All"), ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() * 0.5f); }
    static ImVec2 none() { return ImVec2(buttonCentreX(62.0f, "None"), all().y); }
    // The box of channel `c` on the next line.
    static ImVec2 box(int c)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        static const char* const kNames[] = {"R", "G", "B", "A"};
        float x = style.WindowPadding.x;
        // Every earlier channel takes up a square box, the inner gap, its label and the gap to the
        // next item. Labels differ in width, so they are measured one by one.
        for (int i = 0; i < c; ++i)
            x += frameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(kNames[i]).x + style.ItemSpacing.x;
        // lineCentreY does not fit here, since the line of small buttons above is only as high as
        // the font and not a whole frame.
        return ImVec2(x + frameHeight() * 0.5f,
                      style.WindowPadding.y + ImGui::GetFontSize() + style.ItemSpacing.y + frameHeight() * 0.5f);
    }
};

TEST_F(ChannelMaskTest, AllAndNoneActOnlyWhileEnabledAndBoxesFollowTheMask)
{
    // Bits 0, 1 and 2 stand for R, G and B, so 7 is the full mask. Each step below starts from the
    // mask the previous one left: 7, 0, 2, 7, 6.
    UInt32 mask = 7;
    const auto rgb = [&] { return EditChannelsRGB(&m_runtime, &mask, nullptr); };
    EXPECT_FALSE(clickAt(all(), rgb)) << "\"All\" is inert while every channel is set";
    EXPECT_EQ(mask, 7u);
    EXPECT_TRUE(clickAt(none(), rgb));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(clickAt(none(), rgb)) << "\"None\" is inert on an empty mask";
    // Box 1 toggles bit 1 alone, which takes the empty mask to 1 << 1 = 2.
    EXPECT_TRUE(clickAt(box(1), rgb));
    EXPECT_EQ(mask, 2u);
    EXPECT_TRUE(clickAt(all(), rgb));
    EXPECT_EQ(mask, 7u);
    EXPECT_TRUE(clickAt(box(0), rgb));
    EXPECT_EQ(mask, 6u);

    UInt32 rgba = 0x1F; // a bit beyond the channels: not "all", and dropped by any edit
    // 0x1F is 31, not the full mask 15, so the button is live and its click stores exactly 15.
    EXPECT_TRUE(clickAt(all(), [&] { return EditChannelsRGBA(&m_runtime, &rgba, nullptr); }));
    EXPECT_EQ(rgba, 15u);
    // Clearing bit 3 takes 15 to 15 - 8 = 7 and leaves the colour channels set.
    EXPECT_TRUE(clickAt(box(3), [&] { return EditChannelsRGBA(&m_runtime, &rgba, nullptr); }));
    EXPECT_EQ(rgba, 7u);
}

TEST_F(EditorTest, ToggleStyleDimsAndFreezesADisabledButton)
{
    frame([] {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Both colours are copied before the push, because style refers to the live style whose
        // entries PushToggleStyle overwrites.
        const ImVec4 plain = style.Colors[ImGuiCol_Button];
        const ImVec4 active = style.Colors[ImGuiCol_ButtonActive];
        PushToggleStyle(false);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.5f);
        // Hovered and active take the plain button colour, so a disabled button does not react
        // visibly to the mouse.
        EXPECT_EQ(std::memcmp(&ImGui::GetStyle().Colors[ImGuiCol_ButtonActive], &plain, sizeof(ImVec4)), 0);
        EXPECT_EQ(std::memcmp(&ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered], &plain, sizeof(ImVec4)), 0);
        // PushToggleStyle leaves two colours and one style variable on ImGui's stacks for the
        // caller to pop. The numbers are the same for true and false, so callers need no branch.
        // Without these pops the enabled half below would start from the dimmed style.
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar();
        PushToggleStyle(true);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 1.0f);
        EXPECT_EQ(std::memcmp(&ImGui::GetStyle().Colors[ImGuiCol_ButtonActive], &active, sizeof(ImVec4)), 0);
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar();
    });
}

TEST_F(EditorTest, AddButtonAndBindingRowEditNameTypeAndRemove)
{
    CodeModifierNode node;
    Bindings& bindings = node.m_code.m_bindings;
    // Looks the property up afresh on every call, since adding, retyping and removing a binding
    // change what the node holds. A null result means the node has no such property.
    const auto property = [&](const char* name) {
        const auto found = node.m_nodeProperties.find(HashName(name));
        return found != node.m_nodeProperties.end() ? &found->second : nullptr;
    };
    const auto add = [&] { return Bindings::EditBindings(&m_runtime, &bindings, &bindings); };
    const float addWidth = ImGui::CalcTextSize("Add").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const ImVec2 addButton(contentRight() - addWidth * 0.5f, lineCentreY(0));
    EXPECT_FALSE(draw(add));
    // Each click adds one binding. The two get the ids 0 and 1, and the node gains a property
    // named after the id, such as m_binding1.
    EXPECT_TRUE(clickAt(addButton, add));
    EXPECT_TRUE(clickAt(addButton, add));
    ASSERT_EQ(bindings.m_bindings.size(), 2u);
    ASSERT_NE(property("m_binding1"), nullptr);

    // This reference, and the row lambda that captures it, may be used only until the binding is
    // removed at the end of the test.
    Binding& binding = bindings.m_bindings.at(1);
    const auto row = [&] { return Bindings::EditBinding(&m_runtime, &binding.m_value, &binding); };

    // Typing a name: focus the field, then characters through the IO queue.
    EXPECT_FALSE(clickAt(ImVec2(40.0f, lineCentreY(0)), row));
    ImGui::GetIO().AddInputCharacter('s');
    ImGui::GetIO().AddInputCharacter('1');
    // The click only gave the field focus; the queued characters are consumed in this frame, which
    // is therefore the one that reports the edit.
    EXPECT_TRUE(draw(row));
    EXPECT_STREQ(binding.m_name, "s1");
    // Moves the mouse off the panel and drops the active item, so that the name field does not
    // hold on to input meant for the type combo.
    ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
    draw(row);
    ImGui::ClearActiveID();

    // Item 1 is the vector type. Changing the type must also switch the node property to the
    // matching type record, glm::vec4 here and float once item 0 is picked.
    EXPECT_TRUE(pickAt(ImVec2(40.0f, lineCentreY(1)), 1, row));
    EXPECT_EQ(binding.m_type, Binding::TYPE_VECTOR);
    EXPECT_EQ(property("m_binding1")->m_type, &GetTypeRecord<glm::vec4>());
    EXPECT_FALSE(pickAt(ImVec2(40.0f, lineCentreY(1)), 1, row)) << "picking the current type";
    EXPECT_TRUE(pickAt(ImVec2(40.0f, lineCentreY(1)), 0, row));
    EXPECT_EQ(binding.m_type, Binding::TYPE_NUMBER);
    EXPECT_EQ(property("m_binding1")->m_type, &GetTypeRecord<float>());

    // "Remove" frees the binding while its row is drawn: the next frames draw without it.
    const float removeWidth = ImGui::CalcTextSize("Remove").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // The flag latches: once row() has reported the removal, the test on the left stops further
    // calls, which would read the freed binding while the click's remaining frames are drawn.
    bool removed = false;
    drive([&] { return !removed && (removed = row()); },
          [&](const std::function<void()>& body) { click(ImVec2(ImGui::GetStyle().WindowPadding.x + removeWidth * 0.5f, lineCentreY(3)), body); });
    EXPECT_TRUE(removed);
    // The binding and its node property have to go together, while the neighbour with id 0 keeps
    // its property.
    EXPECT_EQ(bindings.m_bindings.count(1), 0u);
    EXPECT_EQ(property("m_binding1"), nullptr);
    EXPECT_NE(property("m_binding0"), nullptr);
}

TEST_F(EditorTest, SourceEditorEditsTheInlineSourceUnlessReadOnly)
{
    CodeModifierNode node;
    CodeNodeCommon& code = node.m_code;
    const std::string original = code.m_source;
    const auto editor = [&] { return CodeNodeCommon::EditSource(&m_runtime, &code.m_source, &code); };
    // Focuses the source field with a click, queues the text and draws one frame to consume it.
    // Returns whether that frame reported an edit; the click itself must not.
    const auto type = [&](const char* text) {
        EXPECT_FALSE(clickAt(ImVec2(40.0f, lineCentreY(0)), editor));
        for (const char* c = text; *c; ++c)
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        const bool changed = draw(editor);
        // Releases the field so that the next call starts with a fresh click instead of an editor
        // that is still active.
        ImGui::ClearActiveID();
        return changed;
    };

    // Longer than the text, so the editor's buffer has to grow while typing.
    const std::string typed(200, 'x');
    EXPECT_TRUE(type(typed.c_str()));
    // The text is inserted and replaces nothing, so the lengths add up. Where it lands depends on
    // the click, hence the search for it as one unbroken run.
    EXPECT_EQ(code.m_source.size(), original.size() + typed.size());
    EXPECT_NE(code.m_source.find(typed), std::string::npos);

    const std::string edited = code.m_source;
    // Sets the bit and keeps the other state bits as they are.
    code.m_sourceState |= CodeNodeCommon::SOURCE_STATE_READ_ONLY;
    EXPECT_FALSE(type("y"));
    EXPECT_EQ(code.m_source, edited);
}

// Adds project assets and a reusable property record, so that an asset reference can be edited as
// the property panel would do it.
class AssetComboTest : public EditorTest
{
protected:
    Asset& addAsset(UInt32 id, const char* name, const char* file)
    {
        // The asset is registered under its id in the fixture's own project. No type is passed in;
        // the tests tell scripts from models by file names such as first.js and model.obj.
        Asset& asset = m_runtime.m_project.getOrCreateAsset(id);
        asset.m_id = id;
        asset.setName(name);
        asset.m_filename = file;
        return asset;
    }

    // Picks item `index` of the list below the filter row.
    template <typename Editor>
    bool pickAsset(int index, Editor editor)
    {
        return pickAt(firstCombo(), index, editor, frameHeight() + ImGui::GetStyle().ItemSpacing.y);
    }

    bool edit(AssetRefBase& reference)
    {
        // The record is shared by all references of a test, so it is pointed at the one to edit
        // before every call.
        m_record.m_data = &reference;
        return EditValue<AssetRefBase>(&m_runtime, &m_record);
    }

    NodeProperty m_record;
};

TEST_F(AssetComboTest, ListsAssetsOfTheReferenceTypeInIdOrderAndClears)
{
    // Ids are added out of order (7, 2, 3, 9), so a list in insertion order would put later.js
    // before first.js and fail the picks below.
    addAsset(7, "later.js", "later.js");
    addAsset(2, "model", "model.obj");
    addAsset(3, "first.js", "first.js");
    addAsset(9, "shader", "shader.glsl");
    AssetRef<ASSET_TYPE_SCRIPT> script;
    const auto editor = [&] { return edit(script); };

    EXPECT_FALSE(draw(editor));
    // Items: the placeholder "<inline>", then "first.js" (3) and "later.js" (7) only.
    EXPECT_TRUE(pickAsset(2, editor));
    EXPECT_EQ(script.m_assetId, 7u);
    EXPECT_FALSE(pickAsset(2, editor)) << "the referenced asset again";
    EXPECT_TRUE(pickAsset(1, editor));
    EXPECT_EQ(script.m_assetId, 3u);
    // Item 0 is the placeholder, and picking it clears the reference to INVALID_ID. That is an
    // edit only while something was referenced.
    EXPECT_TRUE(pickAsset(0, editor));
    EXPECT_EQ(script.m_assetId, INVALID_ID);
    EXPECT_FALSE(pickAsset(0, editor)) << "the placeholder with nothing referenced";

    // An id that is not in the project shows the placeholder; picking an asset replaces it.
    script.m_assetId = 42;
    EXPECT_TRUE(pickAsset(1, editor));
    EXPECT_EQ(script.m_assetId, 3u);

    AssetRef<ASSET_TYPE_3D_MODEL> model;
    // The same project now lists just model.obj after the placeholder, so item 1 is the asset with
    // id 2.
    EXPECT_TRUE(pickAsset(1, [&] { return edit(model); }));
    EXPECT_EQ(model.m_assetId, 2u);
}

TEST_F(AssetComboTest, MissingFilesAreMarkedOnTheRow)
{
    Asset& asset = addAsset(1, "gone.js", "gone.js");
    asset.m_loadFlags = Asset::LOAD_FLAG_FILE_NOT_FOUND;
    AssetRef<ASSET_TYPE_SCRIPT> script;
    script.m_assetId = 1;
    const ImVec2 marker(contentRight() - 34.0f + 8.0f, ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() * 0.5f);
    ImGui::GetIO().MousePos = marker;
    // ImGui resolves hovering against the windows of the previous frame, so a second frame is
    // drawn before the tooltip is looked for.
    draw([&] { return edit(script); });
    draw([&] { return edit(script); });
    EXPECT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr) << "hovering the marker explains it";

    asset.m_loadFlags = 0;
    draw([&] { return edit(script); });
    draw([&] { return edit(script); });
    // ImGui keeps a window object after it stops being submitted, so finding the tooltip by name
    // proves nothing; Active tells whether it was used in the latest frame.
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip == nullptr || !tooltip->Active) << "no marker once the file is found";
}

TEST_F(EditorTest, ColorCountStepsThroughSetColorCountAndComesBackIntoRange)
{
    ColorModifierNode node;
    // The callback, data and user data all come from the node's own property, so the editor acts
    // on this node as it would in the panel.
    NodeProperty& count = node.m_nodeProperties.at(HashName("m_colorCount"));
    const auto editor = [&] { return count.m_editCallback(&m_runtime, count.m_data, count.m_editUserData); };
    const auto hidden = [&](const char* name) { return (node.m_nodeProperties.at(HashName(name)).m_flags & NODE_PROPERTY_FLAG_HIDDEN) != 0; };

    // The input's "+" button ends the item's width.
    float itemWidth = 0.0f;
    // The item width depends on the current window, so it is measured inside a frame.
    frame([&] { itemWidth = ImGui::CalcItemWidth(); });
    // The button is a square as high as a frame, so its centre lies half a frame height before the
    // item's right end.
    const ImVec2 plus(ImGui::GetStyle().WindowPadding.x + itemWidth - frameHeight() * 0.5f, lineCentreY(0));
    EXPECT_TRUE(clickAt(plus, editor));
    EXPECT_EQ(node.m_colorCount, 2u);
    EXPECT_FALSE(hidden("m_color1"));

    // Counts a project file may hold: the colours shown follow the count brought into range.
    node.m_colorCount = 20;
    // The count was written straight to the field, so the hidden flags still belong to 2 colours.
    // Drawing brings 20 down to 8 and shows m_color2 to m_color7, without reporting an edit.
    EXPECT_FALSE(draw(editor));
    EXPECT_EQ(node.m_colorCount, 8u);
    for (const char* name : {"m_color2", "m_color7"})
        EXPECT_FALSE(hidden(name)) << name;
    node.m_colorCount = 0;
    // The lower bound works the same way: 0 becomes 1, which leaves m_color0 as the only one of
    // the two checked here that is shown.
    EXPECT_FALSE(draw(editor));
    EXPECT_EQ(node.m_colorCount, 1u);
    EXPECT_FALSE(hidden("m_color0"));
    EXPECT_TRUE(hidden("m_color1"));
}

TEST_F(EditorTest, ModifierEditorsBringEnumerationsBackIntoRangeAndPlotsChangeNothing)
{
    MathModifierNode math;
    // Stands for a stored enumeration value without a matching function; drawing the editor resets
    // it to the sine.
    math.m_function = static_cast<MathModifierNode::Function>(7);
    NodeProperty& function = math.m_nodeProperties.at(HashName("m_function"));
    EXPECT_FALSE(draw([&] { return function.m_editCallback(&m_runtime, function.m_data, function.m_editUserData); }));
    EXPECT_EQ(math.m_function, MathModifierNode::FUNCTION_SINE);

    BeatModifierNode beat;
    RampModifierNode ramp;
    m_runtime.m_currentFrame = 1e12; // far frames and odd values are plotted, not trusted
    ramp.m_startFrame = std::numeric_limits<float>::quiet_NaN();
    // Both nodes register their plot under the name m_function, so one loop can draw them through
    // the base class.
    for (NodeBase* node : {static_cast<NodeBase*>(&beat), static_cast<NodeBase*>(&ramp)})
    {
        NodeProperty& plot = node->m_nodeProperties.at(HashName("m_function"));
        EXPECT_FALSE(draw([&] { return plot.m_editCallback(&m_runtime, plot.m_data, plot.m_editUserData); }));
    }
}
} // namespace

namespace
{
void DrawNothing(APIBase*, NodeBase*) {}
void DrawSomething(APIBase*, NodeBase*) {}

// Registered before main, as node classes with debug views do.
const NodeDebugBase::DebugCallbackKey kFirstKey{&kFirstKey};
const NodeDebugBase::DebugCallbackKey kEmptyKey{&kEmptyKey};
// The registry hands back the address of the holder itself, so holders need static storage to stay
// valid for as long as they are registered.
NodeDebugBase::DebugCallbackHolder g_firstHolder{&DrawNothing};
NodeDebugBase::DebugCallbackHolder g_laterHolder{&DrawSomething};
NodeDebugBase::DebugCallbackHolder g_emptyHolder{};
// Objects in one source file are initialised in the order of their definition, so the keys and
// holders above are ready here. The && chain runs left to right and stops at a failed push, which
// fixes g_firstHolder as the earlier of the two holders pushed for kFirstKey.
const bool g_registered = NodeDebugBase::PushDebugCallback(&kFirstKey, &g_firstHolder) &&
                          NodeDebugBase::PushDebugCallback(&kEmptyKey, &g_emptyHolder) &&
                          NodeDebugBase::PushDebugCallback(&kFirstKey, &g_laterHolder);
} // namespace

TEST(DebugCallbackRegistry, StartUpMovesRegistrationsMadeBeforeMainAndShutDownEmptiesTheMap)
{
    ASSERT_TRUE(g_registered);
    ASSERT_NE(NodeDebugBase::s_pendingRegistrations, nullptr) << "pushed before main";
    // Lookup does not see pending entries; a key can be found only after Initialize has moved it
    // into the map.
    EXPECT_EQ(NodeDebugBase::FindDebugCallback(&kFirstKey), nullptr);

    EXPECT_EQ(Editing::Initialize(), ERROR_CODE_NONE);
    EXPECT_EQ(NodeDebugBase::s_pendingRegistrations, nullptr);
    EXPECT_EQ(NodeDebugBase::FindDebugCallback(&kFirstKey), &g_firstHolder) << "the earliest push of a key is kept";
    EXPECT_EQ(NodeDebugBase::FindDebugCallback(&kEmptyKey), nullptr) << "a holder without a callback is skipped";
    // Three pushes leave one entry: the second holder for kFirstKey is dropped and the empty
    // holder is never added.
    EXPECT_EQ(NodeDebugBase::GetDebugCallbackMap().size(), 1u);

    Editing::ClearEditorMap();
    EXPECT_TRUE(NodeDebugBase::GetDebugCallbackMap().empty());
    EXPECT_EQ(Editing::Initialize(), ERROR_CODE_NONE) << "nothing pending: still success";
}

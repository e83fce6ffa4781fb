/*
 * Resolves the node ids held in links and turns them into the objects, names and lists that node
 * classes work with. Each lookup goes through the runtime's findNode and checks the node's system
 * before a cast to that system's class. The gather functions clear the list they are given and
 * fill it anew. The ramp functions keep a colour count in step with the hidden flags of the colour
 * properties, so later changes to the count belong in SetRampColorCount. Camera conversions, the
 * noise table and the asset picker stand on their own.
 */
#include "Framework/Runtime/NodeFamilyHelpers.h"

#include "Framework/Editing/Editing.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/SplineNodes.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Framework::Runtime
{
// Only the first id is read, even when the link holds more. The type and system tests are what
// make the static_casts in the GetLinked functions below valid. The enabled flag is not looked at,
// so a disabled node still resolves.
NodeBase* FindLinkedEntity(const APIBase& runtime, const NodeRefBase& link, NodeSystem system)
{
    if (link.m_idCount == 0)
        return nullptr;
    const Node* record = runtime.findNode(link.getId(0));
    NodeBase* node = record ? record->m_instance : nullptr;
    return node && node->m_nodeType == NODE_TYPE_ENTITY && node->m_nodeSystem == system ? node : nullptr;
}

ObjectRef<Texture> GetLinkedTexture(const APIBase& runtime, const NodeRefBase& link)
{
    const NodeBase* node = FindLinkedEntity(runtime, link, NODE_SYSTEM_TEXTURING);
    return node ? static_cast<const TexturingEntityNodeBase*>(node)->getTexture() : ObjectRef<Texture>();
}

ObjectRef<Transform> GetLinkedTransform(const APIBase& runtime, const NodeRefBase& link)
{
    const NodeBase* node = FindLinkedEntity(runtime, link, NODE_SYSTEM_SCENE);
    return node ? static_cast<const SceneEntityNodeBase*>(node)->m_transformObject : ObjectRef<Transform>();
}

ObjectRef<Curve> GetLinkedCurve(const APIBase& runtime, const NodeRefBase& link)
{
    const NodeBase* node = FindLinkedEntity(runtime, link, NODE_SYSTEM_SPLINE);
    return node ? static_cast<const SplineEntityNodeBase*>(node)->m_curveObject : ObjectRef<Curve>();
}

ObjectRef<Procedural> GetLinkedProcedural(const APIBase& runtime, const NodeRefBase& link)
{
    const NodeBase* node = FindLinkedEntity(runtime, link, NODE_SYSTEM_PROCEDURALS);
    return node ? static_cast<const ProceduralNodeBase*>(node)->m_proceduralObject : ObjectRef<Procedural>();
}

// A node without an owner record leaves the name as the caller had it.
void CopyNodeName(const NodeBase& node, std::string& name)
{
    if (node.m_ownerNode != nullptr && name != node.m_ownerNode->m_name)
        name = node.m_ownerNode->m_name;
}

// Sorting has to come before the walk, because the output takes the order in which getId() returns
// the ids. Ids that do not resolve are skipped.
void GatherGenerators(APIBase& runtime, NodeRef<NODE_SYSTEM_GENERATORS>& nodeRef, Vector<NodeBase*>& out)
{
    out.clear();
    nodeRef.sortByPriority(runtime);
    for (UInt32 i = 0; i < nodeRef.m_idCount; ++i)
    {
        const Node* record = runtime.findNode(nodeRef.getId(i));
        NodeBase* node = record ? record->m_instance : nullptr;
        if (node && node->m_nodeType == NODE_TYPE_COMPONENT && node->m_nodeSystem == NODE_SYSTEM_GENERATORS &&
            node->m_isEnabled)
            out.pushBack(node);
    }
}

namespace
{
// Lets both entities and components through, so the caller must test m_nodeType before it casts
// the result.
NodeBase* FindEnabledParticleNode(APIBase& runtime, UInt32 id)
{
    const Node* record = runtime.findNode(id);
    NodeBase* node = record ? record->m_instance : nullptr;
    return node && node->m_isEnabled && node->m_nodeSystem == NODE_SYSTEM_PARTICLES ? node : nullptr;
}
} // namespace

// The first pass merges the selections into one record per emitter; the second drops emitters
// without buffers and widens masks that cover all allocated slots. Widening has to wait, since a
// mask is complete only when the whole list has been read.
void GatherEmitters(APIBase& runtime, NodeRef<NODE_SYSTEM_PARTICLES>& nodeRef, Vector<Particles::ParticleEmitter>& out)
{
    Map<UInt32, Particles::ParticleEmitter> entries; // by emitter object id
    // An emitter reached through several nodes keeps one record whose bits add up: slots 0 and 2
    // give 1 | 4 = 5. A reference that resolves to nothing adds no record.
    const auto select = [&entries](const ObjectRef<Emitter>& emitterRef, UInt32 bits) {
        const Emitter* emitter = emitterRef.get();
        if (!emitter)
            return;
        Particles::ParticleEmitter& entry = entries[emitter->m_id];
        entry.m_emitterRef = emitterRef;
        entry.m_emitterMask |= bits;
    };

    for (UInt32 i = 0; i < nodeRef.m_idCount; ++i)
    {
        NodeBase* node = FindEnabledParticleNode(runtime, nodeRef.getId(i));
        if (!node)
            continue;
        if (node->m_nodeType == NODE_TYPE_ENTITY)
        {
            select(static_cast<ParticleEntityNodeBase*>(node)->m_emitter, 0xFFFFFFFF);
            continue;
        }
        if (node->m_nodeType != NODE_TYPE_COMPONENT)
            continue;
        auto* component = static_cast<ParticleComponentNodeBase*>(node);
        if (component->m_category != ParticleComponentNodeBase::CATEGORY_EMITTER || !component->m_nodeRef)
            continue;
        const NodeConnector& systems = *component->m_nodeRef;
        for (UInt32 j = 0; j < systems.m_idCount; ++j)
        {
            NodeBase* entity = FindEnabledParticleNode(runtime, systems.getId(j));
            if (!entity || entity->m_nodeType != NODE_TYPE_ENTITY)
                continue;
            const ObjectRef<Emitter>& emitterRef = static_cast<ParticleEntityNodeBase*>(entity)->m_emitter;
            if (!emitterRef.isValid())
                continue;
            const auto slot = component->m_emitterIndices.find(emitterRef.m_handle);
            const bool holdsSlot =
                slot != component->m_emitterIndices.end() && slot->second < Particles::EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT;
            // Slot 3 gives the bit 8. Without a usable slot the bits are 0, which adds nothing to
            // the mask but still makes a record for the emitter. Testing the range first keeps
            // larger slot numbers out of the shift.
            select(emitterRef, holdsSlot ? 1u << slot->second : 0u);
        }
    }

    out.clear();
    for (auto& [id, entry] : entries)
    {
        const Emitter* emitter = entry.m_emitterRef.get();
        const Particles::ParticleBuffers* buffers = emitter ? emitter->getParticleBuffers() : nullptr;
        if (!buffers || !buffers->isCreated())
            continue;
        // With slots 0 and 2 allocated, a selection of 5 equals the allocated mask and becomes
        // 0xFFFFFFFF, while a selection of 1 stays 1.
        if (entry.m_emitterMask == buffers->m_emitterIndexDispenser.getAllocatedMask())
            entry.m_emitterMask = 0xFFFFFFFF;
        out.pushBack(entry);
    }
}

// Eye and target must differ, and the up vector must not be parallel to the viewing direction;
// otherwise a zero vector is normalized and the matrix is not finite.
void GetCameraTransform(const Camera& camera, glm::dmat4& out)
{
    // The view matrix is built in single precision, as the renderer builds it, then inverted in double.
    const glm::vec3 f = glm::normalize(camera.m_target - camera.m_eye);
    const glm::vec3 s = glm::normalize(glm::cross(f, camera.m_up));
    const glm::vec3 u = glm::cross(s, f);
    glm::mat4 view(1.0f);
    // glm indexes the column first, so these nine assignments write s, u and -f as rows. The third
    // is negated because a right-handed view looks along its negative z axis.
    view[0][0] = s.x;
    view[1][0] = s.y;
    view[2][0] = s.z;
    view[0][1] = u.x;
    view[1][1] = u.y;
    view[2][1] = u.z;
    view[0][2] = -f.x;
    view[1][2] = -f.y;
    view[2][2] = -f.z;
    view[3][0] = -glm::dot(s, camera.m_eye);
    view[3][1] = -glm::dot(u, camera.m_eye);
    view[3][2] = glm::dot(f, camera.m_eye);
    out = glm::inverse(glm::dmat4(view));
}

void GetCameraLookAt(const glm::dmat4& transform, Camera& camera)
{
    const glm::dmat4 view = glm::inverse(transform);
    // Rows of a column-major matrix: row r is (m[0][r], m[1][r], m[2][r]).
    const glm::dvec3 backRow(view[0][2], view[1][2], view[2][2]);
    const glm::dvec3 upRow(view[0][1], view[1][1], view[2][1]);
    const glm::dvec3 eye(transform[3]);
    camera.m_eye = glm::vec3(eye);
    // The third view row points backwards, so subtracting it steps forwards. Normalizing keeps the
    // step at one unit under scaling: a uniform scale of 2 leaves rows of length 0.5 in the
    // inverse.
    camera.m_target = glm::vec3(eye - glm::normalize(backRow));
    camera.m_up = glm::vec3(glm::normalize(upRow));
}

// The parameter type admits only arrays of 256 bytes, so the copy fills the table exactly.
void InitializePerlinPermutation(UInt8 (&table)[256])
{
    static constexpr UInt8 kPermutation[256] = {
        151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
        8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
        117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
        71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
        55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
        18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
        124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
        28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
        129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
        242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
        181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
        67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};
    std::memcpy(table, kPermutation, sizeof(kPermutation));
}

namespace
{
constexpr const char* kRampColorKeys[kMaxRampColors] = {"m_color0", "m_color1", "m_color2", "m_color3",
                                                        "m_color4", "m_color5", "m_color6", "m_color7"};
constexpr const char* kRampColorHelp[kMaxRampColors] = {
    "The first color making up the ramp.",   "The second color making up the ramp.",
    "The third color making up the ramp.",   "The fourth color making up the ramp.",
    "The fifth color making up the ramp.",   "The sixth color making up the ramp.",
    "The seventh color making up the ramp.", "The eigth color making up the ramp."};
} // namespace

// With a shownCount of 2, colours 0 and 1 are visible and 2 to 7 hidden. The count the node stores
// must agree, because SetRampColorCount works from the difference.
void DeclareRampColors(NodeBase& node, glm::vec4 (&colors)[kMaxRampColors], UInt32 shownCount)
{
    for (UInt32 i = 0; i < kMaxRampColors; ++i)
    {
        colors[i] = glm::vec4(1.0f);
        DeclareProperty(node, kRampColorKeys[i], &colors[i])
            .help(kRampColorHelp[i])
            .editor(&EditColorRGBA)
            .flags(i >= shownCount ? NODE_PROPERTY_FLAG_HIDDEN : 0u);
    }
}

// Touches only the colours between the old and the new count, so at most one loop runs: going from
// 2 to 5 shows colours 2, 3 and 4, going from 5 to 3 hides 3 and 4. On entry colorCount must
// therefore match the present flags.
void SetRampColorCount(NodeBase& node, UInt32& colorCount, UInt32 count)
{
    count = std::clamp(count, 1u, kMaxRampColors);
    for (UInt32 i = colorCount; i < count; ++i)
        node.clearPropertyFlags(kRampColorKeys[i], NODE_PROPERTY_FLAG_HIDDEN);
    for (UInt32 i = count; i < colorCount && i < kMaxRampColors; ++i)
    {
        node.setPropertyFlags(kRampColorKeys[i], NODE_PROPERTY_FLAG_HIDDEN);
        node.clearPropertyFlags(kRampColorKeys[i], NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    }
    colorCount = count;
}

bool EditRampColorCount(NodeBase& node, UInt32& colorCount, const glm::vec4 (&colors)[kMaxRampColors])
{
    const UInt32 shown = std::clamp(colorCount, 1u, kMaxRampColors);
    int count = static_cast<int>(shown);
    const bool edited = ImGui::InputInt("", &count, 1, 100);
    // Clamped while still signed: a typed -3 becomes 1, whereas casting first would make it a huge
    // number that clamps to 8.
    const UInt32 clamped = static_cast<UInt32>(std::clamp(count, 1, static_cast<int>(kMaxRampColors)));

    // The ramp: opaque above, with the colours' own alpha below.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 2.0f * ImGui::GetFrameHeight());
    const float middle = origin.y + size.y * 0.5f;
    const float bottom = origin.y + size.y;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const auto opaque = [](const glm::vec4& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, 1.0f)); };
    const auto translucent = [](const glm::vec4& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); };
    // A single colour has no neighbour to blend with, and the segment width below would divide by
    // zero.
    if (clamped == 1)
    {
        drawList->AddRectFilled(origin, ImVec2(origin.x + size.x, middle), opaque(colors[0]));
        drawList->AddRectFilled(ImVec2(origin.x, middle), ImVec2(origin.x + size.x, bottom), translucent(colors[0]));
    }
    else
    {
        // Three colours over a width of 200 give two segments of 100, each blending from colour k
        // on its left to colour k + 1 on its right.
        const float segment = size.x / static_cast<float>(clamped - 1);
        for (UInt32 k = 0; k + 1 < clamped; ++k)
        {
            const float left = origin.x + segment * static_cast<float>(k);
            const glm::vec4& a = colors[k];
            const glm::vec4& b = colors[k + 1];
            drawList->AddRectFilledMultiColor(ImVec2(left, origin.y), ImVec2(left + segment, middle), opaque(a), opaque(b),
                                              opaque(b), opaque(a));
            drawList->AddRectFilledMultiColor(ImVec2(left, middle), ImVec2(left + segment, bottom), translucent(a),
                                              translucent(b), translucent(b), translucent(a));
        }
    }
    // Draw list calls do not advance the layout, so this item of the same size reserves the space
    // and the next widget lands below the ramp.
    ImGui::InvisibleButton("ColorRamp", size);

    if (edited && clamped != shown)
    {
        SetRampColorCount(node, colorCount, clamped);
        return true;
    }
    // A count read from a project outside 1 to 8 is brought into range when shown. Such a count
    // says nothing about which colours are shown, so all eight are set again from the new one.
    if (shown != colorCount)
    {
        // Starting from 1 makes the first call show colours 1 to 7, and the second hide those past
        // the count. A stored 0 ends as 1 with colours 1 to 7 hidden. The function still returns
        // false, as the user changed nothing.
        colorCount = 1;
        SetRampColorCount(node, colorCount, kMaxRampColors);
        SetRampColorCount(node, colorCount, shown);
    }
    return false;
}

UInt32 TruncateToUInt32(float value)
{
    // Negated because a comparison with NaN is false, so NaN leaves here along with zero and
    // negative values.
    if (!(value > 0.0f))
        return 0;
    // The bound is 2^32, which a float holds exactly. The largest float below it is 4294967040, so
    // the cast that follows stays in range; 3.9 gives 3.
    if (value >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<UInt32>(value);
}

namespace
{
const char* GetAssetPlaceholder(AssetType type)
{
    switch (type)
    {
    case ASSET_TYPE_SCRIPT:
    case ASSET_TYPE_SHADER:
        return "<inline>";
    case ASSET_TYPE_TEXTURE:
    case ASSET_TYPE_VIDEO:
        return "<blank>";
    default:
        return "<none>";
    }
}
} // namespace

template <>
bool EditValue<AssetRefBase>(APIBase* runtime, NodeProperty* record)
{
    // One filter per asset type for the whole process: the panel keeps what was typed.
    static ImGuiTextFilter s_filters[ASSET_TYPE_COUNT];
    auto& reference = *static_cast<AssetRefBase*>(record->m_data);
    const UInt32 previousId = reference.m_assetId;
    const Internal::Project::AssetMap& assets = runtime->m_project.m_assets;
    // An id that is not among the project's assets leaves current null just as INVALID_ID does, so
    // both show the placeholder.
    const auto found = reference.m_assetId != INVALID_ID ? assets.find(reference.m_assetId) : assets.end();
    const Asset* current = found != assets.end() ? &found->second : nullptr;
    const char* placeholder = GetAssetPlaceholder(reference.m_assetType);

    if (current != nullptr && (current->m_loadFlags & Asset::LOAD_FLAG_FILE_NOT_FOUND))
    {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 34.0f);
        ImGui::TextColored(ImVec4(1.0f, 186.0f / 255.0f, 0.0f, 1.0f), "(!!)");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("The asset cannot be found.\r\n\r\nRight-click on the asset and\r\nselect `Resolve asset' to fix.");
    }

    // BeginCombo returns true only while the list is open, and EndCombo may be called only in that
    // case.
    if (!ImGui::BeginCombo("", current != nullptr ? current->m_name : placeholder))
        return false;
    // A reference type is one of the known kinds; anything else gets no filter of its own.
    ImGuiTextFilter* filter = reference.m_assetType < ASSET_TYPE_COUNT ? &s_filters[reference.m_assetType] : nullptr;
    if (filter != nullptr)
    {
        filter->Draw("##filter", ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Clear").x -
                                     ImGui::GetStyle().FramePadding.x * 2.0f - ImGui::GetStyle().ItemSpacing.x);
        ImGui::SameLine();
        if (ImGui::Button("Clear"))
            filter->Clear();
    }
    if (ImGui::Selectable(placeholder, current == nullptr) && current != nullptr)
        reference.m_assetId = INVALID_ID;
    for (const auto& [id, asset] : assets)
    {
        if (GetAssetType(asset) != reference.m_assetType || (filter != nullptr && !filter->PassFilter(asset.m_name)))
            continue;
        // Keeps rows apart for ImGui even when two assets share a name. The longest text,
        // Asset4294967295, takes 16 bytes with its terminator.
        char widgetId[24];
        std::snprintf(widgetId, sizeof(widgetId), "Asset%u", id);
        ImGui::PushID(widgetId);
        const bool missing = (asset.m_loadFlags & Asset::LOAD_FLAG_FILE_NOT_FOUND) != 0;
        if (missing)
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 20.0f / 255.0f, 0.0f, 1.0f));
        if (ImGui::Selectable(asset.m_name, &asset == current) && &asset != current)
            reference.m_assetId = id;
        if (missing)
            ImGui::PopStyleColor();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // Covers the placeholder and the asset rows alike; picking the current asset again reports no
    // change.
    return reference.m_assetId != previousId;
}
} // namespace Framework::Runtime

/*
 * Turns a project's assets, layers, nodes and playback range into a tree of text values and back.
 * A read updates the project in place: each section first drops the records the archive no longer
 * names, then creates or updates the ones it does, so what the archive leaves out of a surviving
 * record mostly stays as it was. Assets and layers are read before nodes and the playback track,
 * which check their ids against them. Along the way the id claims and releases are collected in
 * pending maps for the caller, and nodes that could not be taken are counted in the project. A
 * later write warns about those counts before saving, and leaves out what the reader restores by
 * itself.
 */
#include "Framework/Runtime/Internal/Project.h"

#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/OS.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Framework::Runtime::Internal
{
namespace
{
// Lists longer than this cannot name distinct live nodes (the node id table has 32768
// entries); the cap keeps a hostile file from making the quadratic list fill hang.
constexpr UInt32 MAX_REFERENCE_LIST_LENGTH = 32768;
// Keys of one frame are inserted before each other, moving the whole run each time; the cap
// bounds what a track of one repeated frame costs.
constexpr UInt32 MAX_KEYFRAME_COUNT = 16384;
// Stands in the file for the type of a node record that has no instance: WriteNode writes it and
// ReadNodeType accepts it. It is the largest 64-bit value, so it takes all 20 digits.
constexpr UInt64 NO_INSTANCE_TYPE_ID = 18446744073709551615ull;

struct LegacyType
{
    // The type hash as found in a project file.
    UInt64 m_fileHash;
    // The type hash an instance is created from instead.
    UInt64 m_replacement;
};
// Consulted by ReadNodeType only after creating an instance from the file's own hash has failed,
// so a type that still exists under its old hash is never replaced.
constexpr LegacyType LEGACY_TYPES[] = {
    {0x25fc1f3fc5027c3dull, 0xfcfc1f863aedfbb3ull}, // Runtime::EmptySDFGenerator
    {0x8fb0b3ed4f178dbdull, 0x56d93d45f6a4ca2full}, // Runtime::SkylightNode
    {0xcbb9fe3d8389c8dfull, 0xab6d9a1a58b14aa6ull}, // no class of this build
    {0xd8948a8805c1eb75ull, 0x5b2cc0cd405a5e2full}, // Runtime::LightingParticleShader
};

#define PROJECT_WARN(code, format, ...)                                                                  \
    LogWarning(FW_SOURCE_FILE, __LINE__, format " (0x%x: %s)" __VA_OPT__(, ) __VA_ARGS__,                  \
               static_cast<unsigned>(code), GetErrorString(code))

// The C library's atoi, without its undefined behaviour on overflow: out-of-range values
// saturate.
Int32 ReadInt(const char* text)
{
    // Text without leading digits gives 0. "3000000000" parses in 64 bits and is then clamped to
    // 2147483647.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<Int32>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Ids are written "%u". Reading them like atoi would lose ids of generation 0x8000 and up,
// so the full unsigned range is accepted; negative values keep atoi's two's complement
// reading and anything out of 32-bit range reads as no id.
UInt32 ReadId(const char* text)
{
    // Parsed in 64 bits so that both readings fit: "4294967294" and "-2" give the same id, while
    // "4294967296" is out of range and becomes INVALID_ID. Text that does not start with a number
    // gives id 0, not INVALID_ID.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
        return INVALID_ID;
    return static_cast<UInt32>(value);
}

// Digits from the last to the first, the k-th from the end weighted 10^k, wrapping; any
// other character counts 0 but keeps its place.
UInt64 ReadTypeId(const char* text)
{
    // For "1a2" the loop adds 2 * 1, then nothing for the letter while the weight still grows to
    // 100, then 1 * 100, which gives 102. An empty text gives 0.
    UInt64 result = 0;
    UInt64 weight = 1;
    for (size_t i = std::strlen(text); i-- > 0; weight *= 10u)
    {
        if (text[i] >= '0' && text[i] <= '9')
            result += static_cast<UInt64>(text[i] - '0') * weight;
    }
    return result;
}

// Only the exact text "false" is false; "0", "False" and an empty text all read as true. The text
// must not be null.
bool ReadBool(const char* text)
{
    return std::strcmp(text, "false") != 0;
}

// Kind 1 is the literal text that SetText stores; every other kind is treated here as something
// with members.
bool IsObject(const Archive::Value& value)
{
    return value.m_kind != 1;
}

// The result is null when the object has no such member; callers use that to tell a missing value
// from an empty one.
const Archive::Value* Find(const Archive::Value& object, const char* key)
{
    return object.findValueForKey(Archive::Key(key));
}

void SetText(Archive& archive, Archive::Value& value, const char* text)
{
    // The value refers to the string the archive hands back, not to the caller's buffer, which
    // lets the number writers below format into a local array.
    value.m_literal = archive.addString(text);
    value.m_kind = 1;
}

void SetUint(Archive& archive, Archive::Value& value, UInt32 number)
{
    // The longest text, "4294967295", needs 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%u", number);
    SetText(archive, value, text);
}

void SetInt(Archive& archive, Archive::Value& value, Int32 number)
{
    // The longest text, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", number);
    SetText(archive, value, text);
}

// Nine significant digits give back the same float, as property values are written; "%f"
// would lose everything below 5e-7.
void SetFloat(Archive& archive, Archive::Value& value, float number)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(number));
    SetText(archive, value, text);
}

bool HasLayer(const Project& project, UInt32 layerId)
{
    return project.m_layers.find(layerId) != project.m_layers.end();
}

// Nodes are stored per layer, so finding an id without knowing its layer means asking each layer's
// map in turn.
bool HoldsNode(const Project& project, UInt32 id)
{
    for (const auto& [layerId, nodeMap] : project.m_nodes)
        if (nodeMap.find(id) != nodeMap.end())
            return true;
    return false;
}

// Erases the first record of id (ascending layer id) and its inner map when that empties.
void EraseFirstNodeRecord(Project& project, UInt32 id)
{
    for (auto layer = project.m_nodes.begin(); layer != project.m_nodes.end(); ++layer)
    {
        const auto entry = layer->second.find(id);
        if (entry == layer->second.end())
            continue;
        // Goes through eraseNode rather than the map's own erase, so the instance and the ranges
        // are given up before the record disappears.
        Project::eraseNode(layer->second, entry);
        if (layer->second.empty())
            project.eraseLayerNodes(layer);
        // Leaving at once matters: the layer iterator may have just been erased, and the loop must
        // not advance it.
        return;
    }
}

// A load that moves a node to another layer would leave its old record behind, and
// lookups by id would keep finding the stale one; the id stays claimed by the new record.
void EraseStaleNodeRecords(Project& project, UInt32 id, UInt32 keptLayerId)
{
    for (auto layer = project.m_nodes.begin(); layer != project.m_nodes.end();)
    {
        // The kept layer is passed over entirely, so the record the caller has just made there,
        // and the map that holds it, survive.
        if (layer->first != keptLayerId)
        {
            const auto entry = layer->second.find(id);
            if (entry != layer->second.end())
            {
                Project::eraseNode(layer->second, entry);
                if (layer->second.empty())
                {
                    layer = project.eraseLayerNodes(layer);
                    // The iterator already stands on the following layer, so falling through to
                    // the increment would skip that one.
                    continue;
                }
            }
        }
        ++layer;
    }
}

// The pending maps say how an id's use changes across the whole read. A record can be erased
// and made again in one read (its key not written "%u", say "05" and "5"), or made and then
// dropped; a later state must not simply replace an earlier one, or a claim would fail on an
// index still in use (throwing the whole project away) or a record would keep an id nobody
// claimed. A release of an id claimed in this read, or a claim of an id released in it,
// cancels out: the id is in use exactly as before the read.
void SetPendingClaim(RemapMap& pending, UInt32 id)
{
    // Take a project holding id 5 and a file that spells its key "05". The first pass does not
    // find "5" and records a release; then the member "05" reads as id 5 and asks for a claim. The
    // two cancel and the map has no entry, since id 5 was in use before and still is.
    const auto entry = pending.find(id);
    if (entry != pending.end() && entry->second == REMAP_STATE_RELEASE)
        pending.erase(entry);
    else
        pending[id] = REMAP_STATE_CLAIM;
}

void SetPendingRelease(RemapMap& pending, UInt32 id)
{
    // The mirror case: an id claimed earlier in this read whose record is then dropped leaves no
    // entry, because nobody held it before the read either.
    const auto entry = pending.find(id);
    if (entry != pending.end() && entry->second == REMAP_STATE_CLAIM)
        pending.erase(entry);
    else
        pending[id] = REMAP_STATE_RELEASE;
}

void ReadAssets(Project& project, const Archive::Value* assets, RemapMap& pending)
{
    // First pass: drop the assets the file no longer names. With no asset section at all, this
    // drops every one of them. The erase returns the next entry, so only the kept ones advance the
    // iterator.
    for (auto entry = project.m_assets.begin(); entry != project.m_assets.end();)
    {
        if (assets && assets->findValueForKey(Archive::Key(entry->first)))
        {
            ++entry;
            continue;
        }
        SetPendingRelease(pending, entry->first);
        entry = project.eraseAsset(entry);
    }
    if (!assets)
        return;

    // Keyed by the hash of the file name, to notice two assets of this file that name the same
    // asset file.
    Map<UInt64, UInt32> fileNames;
    for (const auto& [memberHash, member] : assets->members())
    {
        const UInt32 id = ReadId(member.m_name);
        // Must be asked before getOrCreateAsset below, which makes the id present. A second member
        // that reads as the same id then finds the record and makes no second claim.
        if (project.m_assets.find(id) == project.m_assets.end())
            SetPendingClaim(pending, id);

        const Archive::Value* filenameValue = Find(member.m_value, "m_filename");
        const char* filename = filenameValue ? filenameValue->asString() : nullptr;
        // Assets without a file name are not compared, so several of them can exist side by side.
        if (filename && filename[0] != '\0')
        {
            if (!fileNames.emplace(HashName(filename), id).second)
            {
                PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                             "Found asset `%s' that already exists; project file seems corrupted", filename);
                // The later duplicate keeps its id and record, so references to it still resolve,
                // but it loses its file name. The text is emptied rather than set to null so that
                // the assignment below also clears a name left from before this read.
                filename = "";
            }
        }

        Asset& asset = project.getOrCreateAsset(id);
        asset.m_id = id;
        if (const Archive::Value* name = Find(member.m_value, "m_name"))
            asset.setName(name->asString());
        // A missing member leaves the file name of an existing asset alone; an empty one clears
        // it.
        if (filename)
            asset.m_filename = filename;
    }
}

void ReadLayers(Project& project, const Archive::Value* layers, RemapMap& pending)
{
    // Same first pass as for assets. Nodes of a dropped layer stay in m_nodes for now; ReadNodes,
    // which runs later, removes them or moves them to the layer the file gives them.
    for (auto entry = project.m_layers.begin(); entry != project.m_layers.end();)
    {
        if (layers && layers->findValueForKey(Archive::Key(entry->first)))
        {
            ++entry;
            continue;
        }
        SetPendingRelease(pending, entry->first);
        entry = project.eraseLayer(entry);
    }
    if (!layers)
        return;

    for (const auto& [memberHash, member] : layers->members())
    {
        const UInt32 id = ReadId(member.m_name);
        if (project.m_layers.find(id) == project.m_layers.end())
            SetPendingClaim(pending, id);
        Layer& layer = project.getOrCreateLayer(id);
        layer.m_id = id;
        // Name, enabled state and ranges each change only when the file has the member, so a layer
        // that already existed keeps what is left out.
        if (const Archive::Value* name = Find(member.m_value, "m_name"))
            layer.setName(name->asString());
        if (const Archive::Value* enabled = Find(member.m_value, "m_isEnabled"))
            layer.m_isEnabled = ReadBool(enabled->asString());
        if (const Archive::Value* ranges = Find(member.m_value, "m_ranges"))
            Project::readRanges(layer, *ranges);
    }
}

// Walks the instance's own properties rather than the file's members: a name the instance does not
// know is passed over without a warning, and a property the file lacks keeps its value and its
// keyframes.
void ReadProperties(NodeBase& instance, const Archive::Value& properties)
{
    for (auto& [hash, property] : instance.m_nodeProperties)
    {
        if (!property.m_data)
            continue;
        const Archive::Value* member = properties.findValueForKey(Archive::Key(property.m_name));
        if (!member)
            continue;
        // readKeyframes only inserts, so the old keys have to go first, or loading over a live
        // project would mix both sets. A member without "m_keyframes" therefore ends with no keys
        // at all.
        NodeProperty::clearKeyframes(&property);
        if (const Archive::Value* keyframes = Find(*member, "m_keyframes"))
        {
            // The tracks are members named "0" to "3", as WriteNode creates them.
            for (UInt32 track = 0; track < 4; ++track)
                if (const Archive::Value* trackValue = keyframes->findValueForKey(Archive::Key(track)))
                    Project::readKeyframes(property, track, *trackValue);
        }
        if (property.m_deserializeFunction)
            property.m_deserializeFunction(&instance, &property, member);
        // Comes last, when both the keyframes and the deserialized value are in place, so that it
        // works on everything this pass has read.
        NodeProperty::keepFinite(&property, GetNumericComponentCount(property.m_type), instance);
    }
}

void ReadAssetRefs(const Project& project, NodeBase& instance, const Archive::Value* assetRefs)
{
    // Unlike properties, references do not keep their old value when the file leaves them out:
    // WriteNode skips a reference without a live asset, so absence has to read back as no asset.
    for (auto& [hash, reference] : instance.m_assetRefs)
        if (reference)
            reference->m_assetId = INVALID_ID;
    if (!assetRefs || !IsObject(*assetRefs))
        return;
    for (const auto& [memberHash, member] : assetRefs->members())
    {
        // The file holds the plain name and the instance's map is keyed by its hash, so hashing
        // the name leads back to the entry WriteNode took it from.
        const auto entry = instance.m_assetRefs.find(HashName(member.m_name));
        if (entry == instance.m_assetRefs.end() || !entry->second)
        {
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Found asset reference with unrecognized name `%s'; was the project created with another "
                         "version of the engine?",
                         member.m_name);
            continue;
        }
        const UInt32 id = member.m_value.asUint();
        // Relies on ReadAssets having run already. An id no asset has leaves the reference at the
        // INVALID_ID set above.
        if (project.m_assets.find(id) != project.m_assets.end())
            entry->second->m_assetId = id;
        else
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Found asset reference with invalid identifier; project file seems corrupted");
    }
}

// The list that adding each member's id in member order gives (0xFFFFFFFF and repeated ids
// refused, a single-node list keeping the last), built in one pass rather than by a
// quadratic series of adds.
void ReadIdList(NodeRefBase& list, const Archive::Value& value, const char* what)
{
    // Only the member values and their order count; the member names, which WriteIdList sets to
    // positions, are not looked at.
    std::vector<UInt32> ids;
    ids.reserve(value.members().size());
    for (const auto& [memberHash, member] : value.members())
    {
        const UInt32 id = member.m_value.asUint();
        if (id != INVALID_ID)
            ids.push_back(id);
    }
    // For example, a single-node list given 4, 7, 9 ends up with just 9. An empty list stays
    // empty, and end() - 1 is never formed on it.
    if (list.m_connectorMode == CONNECTOR_MODE_SINGLE)
    {
        if (!ids.empty())
            ids.erase(ids.begin(), ids.end() - 1);
    }
    else
    {
        // Keep the first occurrence of each id, in order.
        std::vector<UInt32> order(ids.size());
        // Positions are sorted by id instead of the ids themselves, so the original order is still
        // known afterwards. For ids 7, 3, 7, 5 the sorted positions are 1, 3, 0, 2; position 2
        // follows another 7 and is dropped, which leaves 7, 3, 5. The sort has to be stable, or a
        // later duplicate could come first and be the one kept.
        for (UInt32 i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](UInt32 a, UInt32 b) { return ids[a] < ids[b]; });
        std::vector<bool> keep(ids.size(), false);
        for (size_t i = 0; i < order.size(); ++i)
            keep[order[i]] = i == 0 || ids[order[i]] != ids[order[i - 1]];
        // Compacts in place; the write index never passes the read index, so no id is overwritten
        // before it has been looked at.
        size_t kept = 0;
        for (size_t i = 0; i < ids.size(); ++i)
            if (keep[i])
                ids[kept++] = ids[i];
        ids.resize(kept);
        // Measured after the duplicates are gone, so repeated ids do not use up the limit.
        if (ids.size() > MAX_REFERENCE_LIST_LENGTH)
        {
            PROJECT_WARN(ERROR_CODE_INVALID_DATA, "Node reference list `%s' holds more than %u ids; the rest is ignored",
                         what, MAX_REFERENCE_LIST_LENGTH);
            ids.resize(MAX_REFERENCE_LIST_LENGTH);
        }
    }
    // The list is given ids that are already distinct: at most one in single mode, the filtered
    // ones otherwise. Code that changes the steps above has to keep that true.
    if (!list.assignDistinct(ids.data(), static_cast<UInt32>(ids.size())))
        PROJECT_WARN(ERROR_CODE_OUT_OF_MEMORY, "Unable to store node reference list `%s'", what);
}

void ReadNodeRefs(NodeBase& instance, const Archive::Value& node)
{
    if (instance.m_nodeRef)
    {
        // Cleared whether or not the file has the list, because WriteIdList writes nothing for an
        // empty one.
        instance.m_nodeRef->clear();
        if (const Archive::Value* own = Find(node, "m_nodeRef"); own && IsObject(*own))
            ReadIdList(*instance.m_nodeRef, *own, "m_nodeRef");
    }


    // All named lists are emptied before the early return below, so a file without "m_nodeRefs"
    // leaves none of the old references behind.
    for (auto& [hash, list] : instance.m_nodeRefs)
        if (list)
            list->clear();
    const Archive::Value* lists = Find(node, "m_nodeRefs");
    if (!lists || !IsObject(*lists))
        return;
    for (const auto& [memberHash, member] : lists->members())
    {
        const auto entry = instance.m_nodeRefs.find(HashName(member.m_name));
        if (entry == instance.m_nodeRefs.end() || !entry->second)
        {
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Found node reference with unrecognized name `%s'; was the project created with another "
                         "version of the engine?",
                         member.m_name);
            continue;
        }
        // The ids are not checked against the project's nodes here, since a node further on in the
        // file has no record yet and a valid reference to it would be refused.
        if (IsObject(member.m_value))
            ReadIdList(*entry->second, member.m_value, member.m_name);
    }
}

// Returns whether the record ends up with an instance (or deliberately without one).
bool ReadNodeType(Node& node, UInt64 hash)
{
    if (!node.m_instance && hash == NO_INSTANCE_TYPE_ID)
        return true;
    // An instance of the right type is kept and updated in place, so whatever the file does not
    // mention survives a reload.
    if (node.m_instance && node.m_instance->m_typeRecord->m_hash == hash)
        return true;
    if (!node.createInstance(hash))
    {
        for (const LegacyType& legacy : LEGACY_TYPES)
        {
            if (legacy.m_fileHash != hash)
                continue;
            if (node.createInstance(legacy.m_replacement))
                LogWarning(FW_SOURCE_FILE, __LINE__, "Node `%s' was upgraded to new type `%llu' successfully",
                           node.m_name, static_cast<unsigned long long>(legacy.m_replacement));
            // Each file hash has one replacement, so the search ends here whether or not that
            // replacement could be created.
            break;
        }
    }
    return node.m_instance != nullptr;
}

void ReadNodes(Project& project, const Archive::Value* nodes, RemapMap& pending)
{
    // First pass: drop nodes whose id the file does not name, whatever layer they are on, and then
    // each layer map left empty. The layer iterator moves on either by the erase or by std::next,
    // never by both.
    for (auto layer = project.m_nodes.begin(); layer != project.m_nodes.end();)
    {
        for (auto entry = layer->second.begin(); entry != layer->second.end();)
        {
            if (nodes && nodes->findValueForKey(Archive::Key(entry->first)))
            {
                ++entry;
                continue;
            }
            SetPendingRelease(pending, entry->first);
            entry = Project::eraseNode(layer->second, entry);
        }
        layer = layer->second.empty() ? project.eraseLayerNodes(layer) : std::next(layer);
    }
    if (!nodes || !IsObject(*nodes))
        return;

    for (const auto& [memberHash, member] : nodes->members())
    {
        const UInt32 id = ReadId(member.m_name);
        // Taken before any record is made, because it decides the bookkeeping further down: a node
        // that existed has its id released if it gets dropped, while a new one has its id claimed
        // once it is accepted.
        const bool existed = HoldsNode(project, id);
        const Archive::Value& value = member.m_value;

        const Archive::Value* layerValue = Find(value, "m_layerId");
        const Archive::Value* typeValue = Find(value, "m_nodeTypeId");
        const UInt32 layerId = layerValue ? layerValue->asUint() : INVALID_ID;
        // A node needs a type and a layer that ReadLayers has accepted. Without either it is left
        // out, and an existing record goes too, wherever it is stored.
        if (!layerValue || !HasLayer(project, layerId) || !typeValue)
        {
            if (existed)
            {
                EraseFirstNodeRecord(project, id);
                SetPendingRelease(pending, id);
            }
            if (!typeValue)
            {
                // Counted apart because there is no type to file it under. A node lacking both
                // type and layer counts here only.
                ++project.m_leftOutUntypedNodes;
                PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                             "Found node with invalid type identifier; project file seems corrupted");
            }
            else
            {
                // Counted per type hash, for the message TellLeftOutNodes gives at the next save.
                ++project.m_leftOutNodes[ReadTypeId(typeValue->asString())];
                PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                             "Found node with invalid layer identifier; project file seems corrupted");
            }
            continue;
        }

        Project::NodeMap& nodeMap = project.m_nodes[layerId];
        Node& node = *Project::getOrCreateNode(nodeMap, id).first;
        node.m_id = id;
        // A node that changed layers starts from a fresh record: its old instance goes away with
        // the old record, so values the file leaves out are not carried across.
        if (existed)
            EraseStaleNodeRecords(project, id, layerId);

        if (const Archive::Value* name = Find(value, "m_name"))
            node.setName(name->asString());

        const UInt64 typeId = ReadTypeId(typeValue->asString());
        if (!ReadNodeType(node, typeId))
        {
            // A new node has not claimed its id yet at this point, so there is nothing to take
            // back for it; only an id that was in use before is released.
            if (existed)
                SetPendingRelease(pending, id);
            nodeMap.erase(id);
            // Keeps layers without nodes out of m_nodes. After these erasures the references node
            // and nodeMap must not be used, which is why the count below uses the local typeId.
            if (nodeMap.empty())
                project.m_nodes.erase(layerId);
            ++project.m_leftOutNodes[typeId];
            PROJECT_WARN(ERROR_CODE_INVALID_DATA, "Found node with unrecognized type identifier; was the project "
                                                  "created with another version of the engine?");
            continue;
        }
        // Held back until the type was accepted, so a node that was left out never leaves a claim
        // behind.
        if (!existed)
            SetPendingClaim(pending, id);

        NodeBase* instance = node.m_instance;
        const bool isRoot = instance && instance->m_nodeType == NODE_TYPE_ROOT;
        // The root node's enabled state and ranges are neither read nor written, while its
        // priority is. WriteNode makes the same distinction.
        if (instance && !isRoot)
            if (const Archive::Value* enabled = Find(value, "m_isEnabled"))
                instance->m_isEnabled = ReadBool(enabled->asString());
        if (instance)
            if (const Archive::Value* priority = Find(value, "m_priority"))
                instance->m_priority = static_cast<float>(std::atof(priority->asString()));
        if (!isRoot)
            if (const Archive::Value* ranges = Find(value, "m_ranges"))
                Project::readRanges(node, *ranges);
        if (!instance)
            continue;
        if (const Archive::Value* properties = Find(value, "m_nodeProperties"))
            ReadProperties(*instance, *properties);
        // Called even when the section is missing: the null pointer makes it reset every reference
        // instead of keeping the old ones.
        ReadAssetRefs(project, *instance, Find(value, "m_assetRefs"));
        ReadNodeRefs(*instance, value);
    }
}

void ReadPlaybackInfo(Project& project, const Archive::Value* info)
{
    // Without this section the start, end and track stay as they were, which after clear() means
    // frames 1 to 250 and no track.
    if (!info)
        return;
    if (const Archive::Value* start = Find(*info, "m_start"))
        project.m_start = ReadInt(start->asString());
    if (const Archive::Value* end = Find(*info, "m_end"))
        project.m_end = ReadInt(end->asString());
    // Reset first, because a save leaves the track out when it names no existing asset.
    project.m_track = INVALID_ID;
    if (const Archive::Value* track = Find(*info, "m_track"))
    {
        const UInt32 id = track->asUint();
        if (project.m_assets.find(id) != project.m_assets.end())
            project.m_track = id;
        else
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Found track reference with invalid identifier; project file seems corrupted");
    }
}

// Every id of the list, in list order: the reader takes any id back, and the update follows
// references into other layers, so none may be dropped.
void WriteIdList(const NodeRefBase& list, Archive& archive, Archive::Value& parent, const char* key)
{
    if (list.m_idCount == 0)
        return;
    Archive::Value& listValue = parent.createValueForKey(Archive::Key(key));
    for (UInt32 i = 0; i < list.m_idCount; ++i)
        SetUint(archive, listValue.createValueForKey(Archive::Key(i)), list.getId(i));
}

void WriteNode(const Project& project, const Node& node, UInt32 layerId, Archive& archive, Archive::Value& value)
{
    const NodeBase* instance = node.m_instance;
    const bool isRoot = instance && instance->m_nodeType == NODE_TYPE_ROOT;
    SetText(archive, value.createValueForKey(Archive::Key("m_name")), node.m_name);
    SetUint(archive, value.createValueForKey(Archive::Key("m_layerId")), layerId);
    char typeText[32];
    // A node without an instance still gets a type member, since ReadNodes leaves out any node
    // that lacks one.
    std::snprintf(typeText, sizeof(typeText), "%llu",
                  static_cast<unsigned long long>(instance ? instance->m_typeRecord->m_hash : NO_INSTANCE_TYPE_ID));
    SetText(archive, value.createValueForKey(Archive::Key("m_nodeTypeId")), typeText);
    if (!isRoot)
        SetText(archive, value.createValueForKey(Archive::Key("m_isEnabled")),
                instance && instance->m_isEnabled ? "true" : "false");
    SetFloat(archive, value.createValueForKey(Archive::Key("m_priority")), instance ? instance->m_priority : 0.0f);
    if (!isRoot)
        Project::writeRanges(node, archive, value.createValueForKey(Archive::Key("m_ranges")));
    if (!instance)
        return;

    Archive::Value* properties = nullptr;
    for (const auto& [hash, property] : instance->m_nodeProperties)
    {
        // Asset references are skipped here because they go into "m_assetRefs" below under the
        // same property name. A property with flag bit 0x2 is not written, so a load leaves it as
        // it finds it.
        if (!property.m_data || (property.m_flags & 0x2u) || instance->m_assetRefs.count(hash))
            continue;
        // Made on first use, so a node with nothing to write gets no empty "m_nodeProperties"; the
        // same is done for "m_keyframes", "m_assetRefs" and "m_nodeRefs" below.
        if (!properties)
            properties = &value.createValueForKey(Archive::Key("m_nodeProperties"));
        Archive::Value& propertyValue = properties->createValueForKey(Archive::Key(property.m_name));
        Archive::Value* keyframes = nullptr;
        for (UInt32 track = 0; track < 4; ++track)
        {
            if (property.m_keyframeCount[track] == 0)
                continue;
            if (!keyframes)
                keyframes = &propertyValue.createValueForKey(Archive::Key("m_keyframes"));
            Project::writeKeyframes(property, track, archive, keyframes->createValueForKey(Archive::Key(track)));
        }
        // The callback takes a mutable pointer, so the const is cast away; a callback that changed
        // the property would alter the project being saved.
        if (property.m_serializeFunction)
            property.m_serializeFunction(const_cast<NodeProperty*>(&property), &archive, &propertyValue);
    }

    Archive::Value* assetRefs = nullptr;
    for (const auto& [hash, reference] : instance->m_assetRefs)
    {
        // A reference to an asset that is gone is left out, as ReadAssetRefs would only warn about
        // it and reset it.
        if (!reference || project.m_assets.find(reference->m_assetId) == project.m_assets.end())
            continue;
        // The reference map holds hashes only; the readable name comes from the property with the
        // same hash. A reference without such a property has no name to be written under and is
        // skipped.
        const auto property = instance->m_nodeProperties.find(hash);
        if (property == instance->m_nodeProperties.end())
            continue;
        if (!assetRefs)
            assetRefs = &value.createValueForKey(Archive::Key("m_assetRefs"));
        SetUint(archive, assetRefs->createValueForKey(Archive::Key(property->second.m_name)), reference->m_assetId);
    }

    if (instance->m_nodeRef)
        WriteIdList(*instance->m_nodeRef, archive, value, "m_nodeRef");

    Archive::Value* nodeRefs = nullptr;
    for (const auto& [hash, list] : instance->m_nodeRefs)
    {
        // Tested here as well as in WriteIdList, so that empty lists alone do not create an
        // "m_nodeRefs" object.
        if (!list || list->m_idCount == 0)
            continue;
        const auto property = instance->m_nodeProperties.find(hash);
        if (property == instance->m_nodeProperties.end())
            continue;
        if (!nodeRefs)
            nodeRefs = &value.createValueForKey(Archive::Key("m_nodeRefs"));
        WriteIdList(*list, archive, *nodeRefs, property->second.m_name);
    }
}

// "1'234": counts in the warnings users read.
std::string Grouped(UInt32 count)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%u", count);
    return FormatThousands(text);
}

// A save writes only the nodes the project holds: those its load could not take are told once
// more here, all in one, or saving over the file they came from would lose them without a word.
void TellLeftOutNodes(const Project& project)
{
    constexpr UInt32 kTypesNamed = 8;
    UInt32 total = project.m_leftOutUntypedNodes;
    std::string kinds;
    UInt32 named = 0;
    for (const auto& [type, count] : project.m_leftOutNodes)
    {
        // Adds up every type, including those past the naming limit, so the total in the message
        // is complete.
        total += count;
        // The counter goes up for each type, named or not. With 10 types, 8 are listed, the
        // counter ends at 10 and the text below adds "nodes of 2 more types".
        if (named++ < kTypesNamed)
            kinds += (kinds.empty() ? "" : ", ") + Grouped(count) + " of type " + std::to_string(type);
    }
    if (total == 0)
        return;
    if (named > kTypesNamed)
        kinds += ", nodes of " + Grouped(named - kTypesNamed) + " more types";
    if (project.m_leftOutUntypedNodes != 0)
        kinds += (kinds.empty() ? "" : ", ") + Grouped(project.m_leftOutUntypedNodes) + " without a type";
    LogWarning(FW_SOURCE_FILE, __LINE__, "Saving without the %s node%s that loading the project left out (%s)",
               Grouped(total).c_str(), total == 1 ? "" : "s", kinds.c_str());
}
} // namespace

Project::Project() : m_typeRecord(&GetTypeRecord<Project>()) {}

Project::~Project()
{
    // Empties the maps through the erase helpers, so instances, assets and ranges are released
    // explicitly instead of being left to the map destructors.
    clear();
}

ErrorCode Project::read(Project& project, const Archive& archive, PendingRemaps pendingRemaps)
{
    // All three maps must start empty: claims and releases cancel against entries already there,
    // and that is only right when each entry comes from this same read.
    if (!pendingRemaps.m_assets.empty() || !pendingRemaps.m_layers.empty() || !pendingRemaps.m_nodes.empty())
        return ReportFailure(ERROR_CODE_INVALID_OPERATION, FW_SOURCE_FILE, __LINE__,
                             "Pending remapping operations must be flushed; cannot load project");

    const Archive::Value& root = archive.m_root;
    // The counts describe the latest read only; without the reset, a save would warn about nodes
    // left out of an earlier file.
    project.m_leftOutNodes.clear();
    project.m_leftOutUntypedNodes = 0;
    // The order of these calls matters. ReadNodes looks up layers and assets by id, and
    // ReadPlaybackInfo looks up the track's asset; run earlier, they would reject valid ids or
    // accept ones about to be dropped.
    ReadAssets(project, Find(root, "Assets"), pendingRemaps.m_assets);
    ReadLayers(project, Find(root, "Layers"), pendingRemaps.m_layers);
    ReadNodes(project, Find(root, "Nodes"), pendingRemaps.m_nodes);
    ReadPlaybackInfo(project, Find(root, "PlaybackInfo"));
    // The start wins when the two disagree: start 100 with end 50 becomes 100 to 100.
    project.m_end = std::max(project.m_end, project.m_start);
    // Records that were left out or repaired on the way do not make the read fail; they show up as
    // warnings and in the left-out counts.
    return ERROR_CODE_NONE;
}

void Project::readRanges(ResourceBase& record, const Archive::Value& value)
{
    // The number of members decides the number of ranges. A plain text value counts as none, and
    // an empty object gives an empty list, which is not the same as the reset used on errors.
    const UInt32 count = value.m_kind == 1 ? 0 : static_cast<UInt32>(std::min<size_t>(value.members().size(), UINT32_MAX));
    if (!record.resizeRanges(count))
    {
        record.resetRanges();
        PROJECT_WARN(ERROR_CODE_OUT_OF_MEMORY, "Failed to deserialize resource range(s); project file seems corrupted");
        return;
    }

    bool valid = true;
    if (count > 0)
    {
        // One zeroed flag per slot. There are as many members as slots, so if each index is in
        // range and none repeats, every slot has been filled.
        auto* seen = static_cast<bool*>(std::calloc(count, sizeof(bool)));
        valid = seen != nullptr;
        for (const auto& [memberHash, member] : value.members())
        {
            if (!valid)
                break;
            // A negative name such as "-1" turns into 4294967295 in the cast and is caught by the
            // range test below.
            const auto index = static_cast<UInt32>(ReadInt(member.m_name));
            const Archive::Value* start = Find(member.m_value, "m_start");
            const Archive::Value* end = Find(member.m_value, "m_end");
            if (!start || !end || index >= count || seen[index])
            {
                valid = false;
                // Leaves the loop rather than the function, so the flag array is still freed.
                break;
            }
            seen[index] = true;
            ResourceRange& range = record.getRange(index);
            if (const Archive::Value* flags = Find(member.m_value, "m_flags"))
                range.m_flags = flags->asUint();
            range.m_start = ReadInt(start->asString());
            range.m_end = ReadInt(end->asString());
        }
        std::free(seen);
    }

    for (UInt32 i = 0; valid && i < count; ++i)
    {
        ResourceRange& range = record.getRange(i);
        // In 64 bits: a start near INT32_MAX must not wrap below the end.
        const Int64 minimumEnd = std::min<Int64>(Int64(range.m_start) + 5, INT32_MAX);
        // Each range spans at least 5 frames: start 10 with end 12 becomes 10 to 15.
        range.m_end = static_cast<Int32>(std::max<Int64>(range.m_end, minimumEnd));
        // Ranges must be in ascending order without touching, judged after the widening above.
        // With 0 to 2 followed by 4 to 20, the first becomes 0 to 5, and since 4 is not past 5 the
        // set is refused.
        if (i > 0 && range.m_start <= record.getRange(i - 1).m_end)
            valid = false;
    }

    if (!valid)
    {
        PROJECT_WARN(ERROR_CODE_INVALID_DATA, "Failed to deserialize resource range(s); project file seems corrupted");
        // All or nothing: one bad range discards the good ones too, so a record never keeps a
        // half-read list.
        record.resetRanges();
    }
}

void Project::writeRanges(const ResourceBase& record, Archive& archive, Archive::Value& value)
{
    for (UInt32 i = 0; i < record.m_rangeCount; ++i)
    {
        const ResourceRange& range = record.getRange(i);
        // Keys run from 0 without gaps, which readRanges requires.
        Archive::Value& rangeValue = value.createValueForKey(Archive::Key(i));
        if (range.m_flags != 0)
            SetUint(archive, rangeValue.createValueForKey(Archive::Key("m_flags")), range.m_flags);
        SetInt(archive, rangeValue.createValueForKey(Archive::Key("m_start")), range.m_start);
        SetInt(archive, rangeValue.createValueForKey(Archive::Key("m_end")), range.m_end);
    }
}

void Project::readKeyframes(NodeProperty& property, UInt32 track, const Archive::Value& value)
{
    // Must match the keys in writeKeyframes, in the same order.
    static const char* const TANGENT_KEYS[4] = {"x", "y", "z", "w"};
    struct Entry
    {
        Int32 m_frameIndex;
        const Archive::Value* m_value;
    };
    std::vector<Entry> entries;
    for (const auto& [memberHash, member] : value.members())
    {
        const Archive::Value* frame = Find(member.m_value, "m_frameIndex");
        if (!frame)
        {
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Found keyframe with missing index for node property `%s'; project file seems corrupted",
                         property.m_name);
            continue;
        }
        // Keys already in the track count towards the limit as well, so the cap holds for the
        // whole track and not only for this call.
        if (entries.size() + property.m_keyframeCount[track] >= MAX_KEYFRAME_COUNT)
        {
            PROJECT_WARN(ERROR_CODE_INVALID_DATA,
                         "Node property `%s' has more than %u keyframes in one track; the rest is ignored",
                         property.m_name, MAX_KEYFRAME_COUNT);
            break;
        }
        entries.push_back({ReadInt(frame->asString()), &member.m_value});
    }
    // Inserting in frame order (keys of one frame in member order) gives the track that
    // inserting in member order gives, each key going before the keys of its frame, but
    // moves no keys but those of equal frames.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.m_frameIndex < b.m_frameIndex; });
    // Take keys A at frame 10, B at 5 and C at 10, in file order. They are inserted as B, A, C,
    // and as C goes in front of A, the track becomes B, C, A.
    for (const Entry& entry : entries)
    {
        const Int32 frameIndex = entry.m_frameIndex;
        const Archive::Value& member = *entry.m_value;
        UInt32 position = 0;
        if (!NodeProperty::insertKeyframe(&property, track, frameIndex, &position))
        {
            PROJECT_WARN(ERROR_CODE_OUT_OF_MEMORY, "Unable to insert keyframe at index %d for node property `%s'",
                         frameIndex, property.m_name);
            continue;
        }
        // The insertion reports where the key ended up. A value or tangent component missing from
        // the file leaves what the insertion put there.
        Keyframe& keyframe = property.keyframe(track, position);
        if (const Archive::Value* keyValue = Find(member, "m_value"))
            keyframe.m_value = static_cast<float>(std::atof(keyValue->asString()));
        if (const Archive::Value* tangent = Find(member, "m_tangent"))
        {
            for (UInt32 c = 0; c < 4; ++c)
                if (const Archive::Value* component = Find(*tangent, TANGENT_KEYS[c]))
                    keyframe.m_tangent[c] = static_cast<float>(std::atof(component->asString()));
        }
    }
}

void Project::writeKeyframes(const NodeProperty& property, UInt32 track, Archive& archive, Archive::Value& value)
{
    static const char* const TANGENT_KEYS[4] = {"x", "y", "z", "w"};
    const UInt32 count = property.m_keyframeCount[track];
    UInt32 runStart = 0;
    for (UInt32 i = 0; i < count; ++i)
    {
        // The reader inserts a key before the keys of the same frame, so keys sharing a frame
        // are written last first: reading them back keeps their order.
        if (property.keyframe(track, i).m_frameIndex != property.keyframe(track, runStart).m_frameIndex)
            runStart = i;
        // Finds the end of the group of keys that share this frame. It counts on equal frames
        // being next to each other in the track.
        UInt32 runEnd = runStart + 1;
        while (runEnd < count && property.keyframe(track, runEnd).m_frameIndex == property.keyframe(track, runStart).m_frameIndex)
            ++runEnd;
        // Mirrors the position inside the group. For a track B (frame 5), C and A (both 10), the
        // group is 1 to 3, so i = 1 picks 1 + (3 - 1 - 1) = 2, which is A, and i = 2 picks C. The
        // file then holds B, A, C, which reads back as B, C, A.
        const Keyframe& keyframe = property.keyframe(track, runStart + (runEnd - 1 - i));
        Archive::Value& keyValue = value.createValueForKey(Archive::Key(i));
        Archive::Value& tangent = keyValue.createValueForKey(Archive::Key("m_tangent"));
        for (UInt32 c = 0; c < 4; ++c)
            SetFloat(archive, tangent.createValueForKey(Archive::Key(TANGENT_KEYS[c])), keyframe.m_tangent[c]);
        SetInt(archive, keyValue.createValueForKey(Archive::Key("m_frameIndex")), keyframe.m_frameIndex);
        SetFloat(archive, keyValue.createValueForKey(Archive::Key("m_value")), keyframe.m_value);
    }
}

ErrorCode Project::write(const Project& project, Archive& archive)
{
    // Comes before anything is written, so the warning is given on every save while the counts are
    // not zero.
    TellLeftOutNodes(project);
    Archive::Value& root = archive.m_root;
    // An empty collection gets no section; the reader takes a missing one as empty and drops all
    // records of that kind.
    if (!project.m_assets.empty())
    {
        Archive::Value& assets = root.createValueForKey(Archive::Key("Assets"));
        for (const auto& [id, asset] : project.m_assets)
        {
            Archive::Value& value = assets.createValueForKey(Archive::Key(id));
            SetText(archive, value.createValueForKey(Archive::Key("m_name")), asset.m_name);
            SetText(archive, value.createValueForKey(Archive::Key("m_filename")), asset.m_filename.c_str());
        }
    }
    if (!project.m_layers.empty())
    {
        Archive::Value& layers = root.createValueForKey(Archive::Key("Layers"));
        for (const auto& [id, layer] : project.m_layers)
        {
            Archive::Value& value = layers.createValueForKey(Archive::Key(id));
            SetText(archive, value.createValueForKey(Archive::Key("m_name")), layer.m_name);
            SetText(archive, value.createValueForKey(Archive::Key("m_isEnabled")), layer.m_isEnabled ? "true" : "false");
            // Written even when empty: left out, it would read back as the default range and
            // a layer that never plays would play frames 0 to 119.
            writeRanges(layer, archive, value.createValueForKey(Archive::Key("m_ranges")));
        }
    }
    if (!project.m_nodes.empty())
    {
        // Nodes of all layers share one flat object keyed by id, and each node's "m_layerId" puts
        // it back in its layer. This needs an id to be on one layer only, which
        // EraseStaleNodeRecords takes care of on loading.
        Archive::Value& nodes = root.createValueForKey(Archive::Key("Nodes"));
        for (const auto& [layerId, nodeMap] : project.m_nodes)
            for (const auto& [id, node] : nodeMap)
                WriteNode(project, node, layerId, archive, nodes.createValueForKey(Archive::Key(id)));
    }
    // Always written, because a missing section would leave the start, end and track of the
    // project being loaded into unchanged.
    Archive::Value& info = root.createValueForKey(Archive::Key("PlaybackInfo"));
    SetInt(archive, info.createValueForKey(Archive::Key("m_start")), project.m_start);
    SetInt(archive, info.createValueForKey(Archive::Key("m_end")), project.m_end);
    if (project.m_assets.find(project.m_track) != project.m_assets.end())
        SetUint(archive, info.createValueForKey(Archive::Key("m_track")), project.m_track);
    return ERROR_CODE_NONE;
}

std::pair<Node*, bool> Project::getOrCreateNode(NodeMap& nodeMap, UInt32 id)
{
    // An id already present keeps its record untouched, which is what lets a read update a project
    // in place. The second result tells whether the record is new.
    const auto [entry, inserted] = nodeMap.try_emplace(id);
    return {&entry->second, inserted};
}

Layer& Project::getOrCreateLayer(UInt32 id)
{
    return m_layers.try_emplace(id).first->second;
}

Asset& Project::getOrCreateAsset(UInt32 id)
{
    return m_assets.try_emplace(id).first->second;
}

Project::NodeMap::iterator Project::eraseNode(NodeMap& nodeMap, NodeMap::iterator entry)
{
    // The instance and the ranges are given up while the record is still in the map. The returned
    // iterator is the next entry, so loops must not advance it again.
    entry->second.destroyInstance();
    entry->second.resetRanges();
    return nodeMap.erase(entry);
}

Project::LayerNodeMap::iterator Project::eraseLayerNodes(LayerNodeMap::iterator entry)
{
    NodeMap& nodeMap = entry->second;
    // Takes every node out through eraseNode before the layer's map itself goes, so no instance is
    // left behind.
    for (auto node = nodeMap.begin(); node != nodeMap.end();)
        node = eraseNode(nodeMap, node);
    return m_nodes.erase(entry);
}

Project::LayerMap::iterator Project::eraseLayer(LayerMap::iterator entry)
{
    entry->second.resetRanges();
    return m_layers.erase(entry);
}

Project::AssetMap::iterator Project::eraseAsset(AssetMap::iterator entry)
{
    entry->second.release();
    entry->second.m_filename.clear();
    entry->second.resetRanges();
    return m_assets.erase(entry);
}

void Project::clear()
{
    // Also forgets the left-out nodes, so saving an emptied project does not warn about a file it
    // no longer has to do with.
    m_leftOutNodes.clear();
    m_leftOutUntypedNodes = 0;
    m_start = 1;
    m_end = 250;
    m_track = INVALID_ID;
    for (auto entry = m_assets.begin(); entry != m_assets.end();)
        entry = eraseAsset(entry);
    for (auto entry = m_layers.begin(); entry != m_layers.end();)
        entry = eraseLayer(entry);
    for (auto entry = m_nodes.begin(); entry != m_nodes.end();)
        entry = eraseLayerNodes(entry);
}
} // namespace Framework::Runtime::Internal

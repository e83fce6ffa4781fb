/*
 * Lets tests build, connect and run nodes in a runtime of their own, and compare a node's
 * registered properties with a table of expected ones. NodeTestRuntime makes layers and nodes
 * straight in the project, rewrites reference lists by id, and steps the runtime one frame at a
 * time. PropertyTable objects link themselves into a global list that FindPropertyTable searches
 * by type hash. MatchesPropertyTable turns each property into text with DescribePropertyValue and
 * reports every difference at once.
 */
#include "NodeTestKit.h"

#include "Framework/Archive.h"
#include "Framework/Runtime/Internal/Project.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace ZorvaTest
{
using namespace Framework;
using namespace Framework::Runtime;

void EnsureNodeFactoryMap()
{
    // Later calls find the list empty and change nothing, whoever built the map first.
    BuildNodeFactoryMap();
}

bool IsEngineNodeClass(const TypeRecord& type)
{
    // The 9 is the length of the prefix, so any name that starts with it counts, whatever follows.
    return std::strncmp(type.m_name, "Runtime::", 9) == 0;
}

std::vector<const NodeFactoryFunctions*> GetEngineNodeClasses()
{
    // The factory map has to be built before the factories can be listed from it.
    EnsureNodeFactoryMap();
    Vector<const NodeFactoryFunctions*> all;
    GetNodeFactories(all);
    std::vector<const NodeFactoryFunctions*> engine;
    for (const NodeFactoryFunctions* functions : all)
        if (IsEngineNodeClass(*functions->m_type))
            engine.push_back(functions);
    return engine;
}

NodeTestRuntime::NodeTestRuntime()
{
    EnsureNodeFactoryMap();
    // The search folder lives outside this object, so it is saved here and put back by the
    // destructor; otherwise one test's folder would carry over into the next.
    std::memcpy(m_savedSearchFolder, GetMediaPaths().m_searchFolder, sizeof(m_savedSearchFolder));
    m_runtime.m_playbackState = 1;
}

NodeTestRuntime::~NodeTestRuntime()
{
    // As the application's shut-down does: the nodes go while the runtime is still whole (code
    // nodes unbind their storing callbacks from it).
    m_runtime.reset();
    std::memcpy(GetMediaPaths().m_searchFolder, m_savedSearchFolder, sizeof(m_savedSearchFolder));
}

NodeBase* NodeTestRuntime::create(const char* typeName, UInt32 layerId)
{
    Runtime::Internal::Project& project = m_runtime.m_project;
    // Only a layer made here gets an id, a range and a claim on its id; one that exists already,
    // say from a loaded project, is left as it is.
    if (project.m_layers.find(layerId) == project.m_layers.end())
    {
        Layer& layer = project.getOrCreateLayer(layerId);
        layer.m_id = layerId;
        layer.m_firstRange = {0, 0, INT32_MAX};
        m_runtime.m_layerIds.claim(layerId);
    }

    // Ids a loaded project holds are taken already.
    while (m_nextId < 0xFFFFu && !m_runtime.m_nodeIds.claim(m_nextId))
        ++m_nextId;
    // The loop above claimed this id, and the increment moves past it. After loading a project
    // that holds nodes 1 and 2, the first node created gets 3.
    const UInt32 id = m_nextId++;
    Runtime::Internal::Project::NodeMap& nodes = project.m_nodes[layerId];
    Node& node = *Runtime::Internal::Project::getOrCreateNode(nodes, id).first;
    node.m_id = id;
    node.m_firstRange = {0, 0, INT32_MAX};
    // The record exists before its instance does. When the class name is unknown the record is
    // removed again, so no node without an instance stays in the project, and the caller gets null
    // along with a test failure.
    if (!node.createInstance(HashName(typeName)))
    {
        ADD_FAILURE() << "no node of class `" << typeName << "' could be made";
        m_runtime.removeNode(node);
        return nullptr;
    }
    node.setDefaultName();
    return node.m_instance;
}

// Looks a reference up by the hash of its key. A wrong key records a test failure and returns
// null, on which the callers do nothing, so the test itself goes on.
NodeRefBase* NodeTestRuntime::findReference(NodeBase& node, const char* key) const
{
    const auto entry = node.m_nodeRefs.find(HashName(key));
    if (entry == node.m_nodeRefs.end() || entry->second == nullptr)
    {
        ADD_FAILURE() << node.m_typeRecord->m_name << " has no node reference `" << key << "'";
        return nullptr;
    }
    return entry->second;
}

void NodeTestRuntime::connect(NodeBase& node, const NodeBase& target)
{
    // A failed ASSERT leaves only this function; the calling test continues without the
    // connection.
    ASSERT_NE(node.m_nodeRef, nullptr) << node.m_typeRecord->m_name << " has no connector";
    node.m_nodeRef->add(idOf(target));
}

void NodeTestRuntime::connect(NodeBase& node, const char* key, const NodeBase& target)
{
    if (NodeRefBase* reference = findReference(node, key))
        reference->add(idOf(target));
}

namespace
{
// Rebuilds the list from the ids to keep, in their old order: 4, 7, 9 without 7 becomes 4, 9. An
// id that is not in the list changes nothing.
void Remove(NodeRefBase& list, UInt32 id)
{
    std::vector<UInt32> kept;
    for (UInt32 i = 0; i < list.m_idCount; ++i)
        if (list.getId(i) != id)
            kept.push_back(list.getId(i));
    list.assignDistinct(kept.data(), static_cast<UInt32>(kept.size()));
}
} // namespace

void NodeTestRuntime::disconnect(NodeBase& node, const NodeBase& target)
{
    ASSERT_NE(node.m_nodeRef, nullptr) << node.m_typeRecord->m_name << " has no connector";
    Remove(*node.m_nodeRef, idOf(target));
}

void NodeTestRuntime::disconnect(NodeBase& node, const char* key, const NodeBase& target)
{
    if (NodeRefBase* reference = findReference(node, key))
        Remove(*reference, idOf(target));
}

void NodeTestRuntime::destroy(NodeBase& node)
{
    m_runtime.removeNode(recordOf(node));
}

ErrorCode NodeTestRuntime::runFrame(double frame)
{
    // Set again for each frame, so a change of state since the last one does not carry over.
    m_runtime.m_playbackState = 1;
    m_runtime.m_currentFrame = frame;
    return m_runtime.update();
}

ErrorCode NodeTestRuntime::load(const char* path)
{
    const ErrorCode code = m_runtime.loadFromFile(path);
    m_runtime.m_playbackState = 1;
    // Numbering starts over because the project may hold other ids now; create() skips those that
    // are taken. This happens after a failed load too.
    m_nextId = 1;
    return code;
}

namespace
{
// Property tables may be constructed during static initialisation in other files, in no fixed
// order. constinit makes sure the list head is null before the first of them links itself in.
constinit const PropertyTable* g_propertyTables = nullptr;

// Without a precision, to_chars writes the shortest text that reads back as the same float, so
// 0.1f becomes 0.1 and not 0.100000. It adds no terminating zero, hence the append up to the
// returned pointer.
void AppendFloat(std::string& text, float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, result.ptr);
}

// Reads `count` components laid out one after another and writes them as (1, 0.5, 0). The count
// comes from the last digit of the type name, 3 for glm::vec3.
template <class Number>
std::string DescribeVector(const void* data, UInt32 count)
{
    const Number* components = static_cast<const Number*>(data);
    std::string text = "(";
    for (UInt32 i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ", ";
        if constexpr (std::is_same_v<Number, float>)
            AppendFloat(text, components[i]);
        else
            text += std::to_string(components[i]);
    }
    return text + ")";
}

// Writes a leaf as its string and anything else as {name: value, ...}, calling itself for each
// member. Below depth 8 it writes {} instead of going further, which bounds the recursion.
std::string DescribeArchiveValue(const Archive::Value& value, UInt32 depth)
{
    if (value.m_kind == 1)
        return value.asString();
    // An empty value at the top is a type without a file form; inside, an empty object.
    if (value.members().empty() || depth > 8)
        return depth == 0 ? "" : "{}";
    std::string text = "{";
    for (const auto& [hash, member] : value.members())
    {
        // The text is longer than the opening brace once a member has been written, so the comma
        // goes only between members.
        if (text.size() > 1)
            text += ", ";
        text += member.m_name;
        text += ": ";
        text += DescribeArchiveValue(member.m_value, depth + 1);
    }
    return text + "}";
}

const char* ModeName(ConnectorMode mode)
{
    switch (mode)
    {
    case CONNECTOR_MODE_SINGLE: return "single";
    case CONNECTOR_MODE_MULTIPLE: return "multiple";
    default: return "member";
    }
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (std::string_view candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// Tells which types are expected to carry their limits in the float pair. Together with
// HasUintRange it leaves bool, enum and string types with no range.
bool HasFloatRange(std::string_view type)
{
    return IsOneOf(type, {"float", "glm::vec2", "glm::vec3", "glm::vec4"});
}

bool HasUintRange(std::string_view type)
{
    return IsOneOf(type, {"uint", "glm::uvec2", "glm::uvec3", "glm::uvec4"});
}

std::string ToHex(UInt32 value)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
    return std::string(buffer, result.ptr);
}

std::string Quoted(const char* text)
{
    return text ? "\"" + std::string(text) + "\"" : std::string("none");
}
} // namespace

// Links the new table in at the head of the list; m_next takes the old head before the body
// replaces it. The list holds this object's address, so the table must stay in place for as long
// as lookups run.
PropertyTable::PropertyTable(const char* typeName, std::vector<PropertyRow> rows)
    : m_typeName(typeName), m_rows(std::move(rows)), m_next(g_propertyTables)
{
    g_propertyTables = this;
}

// Tables are tried newest first, so of two with the same type name the one constructed later is
// found. Null means that the class has no table.
const PropertyTable* FindPropertyTable(UInt64 typeHash)
{
    for (const PropertyTable* table = g_propertyTables; table; table = table->m_next)
        if (HashName(table->m_typeName) == typeHash)
            return table;
    return nullptr;
}

std::string DescribePropertyValue(const NodeBase& node, const NodeProperty& record)
{
    // A property without data is a node reference: its text is the connector mode and then the
    // ids, such as "multiple 3 5", or the mode alone when nothing is connected.
    if (record.m_data == nullptr)
    {
        const auto entry = node.m_nodeRefs.find(record.m_nameHash);
        if (entry == node.m_nodeRefs.end() || entry->second == nullptr)
            return "";
        const NodeRefBase& reference = *entry->second;
        std::string text = ModeName(reference.m_connectorMode);
        for (UInt32 i = 0; i < reference.m_idCount; ++i)
            text += " " + std::to_string(reference.getId(i));
        return text;
    }

    const void* data = record.m_data;
    // The choice goes by the type's registered name, and each branch casts the data accordingly. A
    // type that fits no branch and has no serialize function gives an empty text.
    const std::string_view type = record.m_type ? record.m_type->m_name : "";
    std::string text;
    if (type == "float")
        AppendFloat(text, *static_cast<const float*>(data));
    else if (type == "bool")
        text = *static_cast<const bool*>(data) ? "true" : "false";
    else if (type == "uint")
        text = std::to_string(*static_cast<const UInt32*>(data));
    else if (type == "enum")
        text = std::to_string(*static_cast<const Int32*>(data));
    else if (type == "std::string")
        text = *static_cast<const std::string*>(data);
    else if (type.starts_with("glm::vec"))
        text = DescribeVector<float>(data, type.back() - '0');
    else if (type.starts_with("glm::uvec"))
        text = DescribeVector<UInt32>(data, type.back() - '0');
    else if (type.starts_with("Runtime::AssetRef<"))
    {
        const UInt32 id = static_cast<const AssetRefBase*>(data)->m_assetId;
        text = id == INVALID_ID ? "none" : std::to_string(id);
    }
    else if (record.m_serializeFunction)
    {
        // A class-specific value type: its file form.
        Archive archive;
        Archive::Value object;
        record.m_serializeFunction(const_cast<NodeProperty*>(&record), &archive, &object);
        // If the function wrote no m_data entry, the text stays empty.
        if (const Archive::Value* value = object.findValueForKey(Archive::Key("m_data")))
            text = DescribeArchiveValue(*value, 0);
    }
    return text;
}

::testing::AssertionResult MatchesPropertyTable(const NodeBase& node, const std::vector<PropertyRow>& rows)
{
    // Differences are collected and not returned one by one, so a single run shows everything
    // wrong with a class.
    std::string problems;
    const auto report = [&problems](const char* key, const std::string& what) {
        problems += "\n  ";
        problems += key;
        problems += ": " + what;
    };

    std::vector<UInt64> listed;
    for (const PropertyRow& row : rows)
    {
        // Noted before the lookup; the last loop uses these hashes to find properties that the
        // table leaves out.
        listed.push_back(HashName(row.m_key));
        const auto entry = node.m_nodeProperties.find(HashName(row.m_key));
        if (entry == node.m_nodeProperties.end())
        {
            report(row.m_key, "not registered");
            continue;
        }
        const NodeProperty& record = entry->second;

        if (record.m_index != row.m_index)
            report(row.m_key, "index " + std::to_string(record.m_index) + ", expected " + std::to_string(row.m_index));

        const TypeRecord* type = record.m_type;
        if (type == nullptr)
            report(row.m_key, "no type record");
        else if (std::strcmp(type->m_name, "enum") == 0)
        {
            // All enumerations share the type name "enum", so the hash of the real type name tells
            // them apart. The size must be 4 because the value is read as an Int32.
            if (type->m_hash != HashName(row.m_type) || type->m_size != 4)
                report(row.m_key, std::string("an enumeration other than ") + row.m_type);
        }
        else if (std::strcmp(type->m_name, row.m_type) != 0 || type->m_hash != HashName(row.m_type))
            report(row.m_key, std::string("type ") + type->m_name + ", expected " + row.m_type);

        const std::string value = DescribePropertyValue(node, record);
        if (value != row.m_default)
            report(row.m_key, "default \"" + value + "\", expected \"" + row.m_default + "\"");

        if (record.m_flags != row.m_flags)
            report(row.m_key, "flags 0x" + ToHex(record.m_flags) + ", expected 0x" + ToHex(row.m_flags));

        // The first half catches a group on one side only. Past it both are null or both are set,
        // so strcmp never gets a null pointer.
        if ((record.m_category == nullptr) != (row.m_group == nullptr) ||
            (record.m_category && std::strcmp(record.m_category, row.m_group) != 0))
            report(row.m_key, "group " + Quoted(record.m_category) + ", expected " + Quoted(row.m_group));

        // Each type has one kind of range; the other pair stays 0.
        const std::string_view typeName = type ? type->m_name : "";
        // A float row with limits 0 and 1 thus expects 0 and 1 in the float pair and zeros in the
        // uint pair. For a type with neither range, the row's limits are not checked.
        const double floatMin = HasFloatRange(typeName) ? row.m_min : 0.0;
        const double floatMax = HasFloatRange(typeName) ? row.m_max : 0.0;
        const double uintMin = HasUintRange(typeName) ? row.m_min : 0.0;
        const double uintMax = HasUintRange(typeName) ? row.m_max : 0.0;
        // The row's limits are doubles and are narrowed first: 0.1 as a double does not equal
        // 0.1f, so comparing them directly would report a false difference.
        if (record.m_floatMin != static_cast<float>(floatMin) || record.m_floatMax != static_cast<float>(floatMax) ||
            record.m_uintMin != uintMin || record.m_uintMax != uintMax)
            report(row.m_key, "range float [" + std::to_string(record.m_floatMin) + ", " +
                                  std::to_string(record.m_floatMax) + "] uint [" + std::to_string(record.m_uintMin) +
                                  ", " + std::to_string(record.m_uintMax) + "], expected [" +
                                  std::to_string(row.m_min) + ", " + std::to_string(row.m_max) + "]");
    }

    // The reverse check: a property added to a class without a table row fails as well.
    for (const auto& [hash, record] : node.m_nodeProperties)
        if (std::find(listed.begin(), listed.end(), hash) == listed.end())
            report(record.m_name, "registered (index " + std::to_string(record.m_index) + ") but not in the table");

    if (problems.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << node.m_typeRecord->m_name << " differs from its property table:" << problems;
}
} // namespace ZorvaTest

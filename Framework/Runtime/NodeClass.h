#pragma once

// What every node class is built from, so that a class is a short declaration plus its own
// behaviour:
// - the header: the class, deriving from its family base, and FW_TYPE_RECORD(Runtime::Class)
//   (FW_ENUM_TYPE_RECORD for its enumerations) at namespace Framework scope;
// - the source file: FW_REGISTER_NODE_FACTORY(Runtime::Class), which gives the class its pooled
//   Runtime::CreateNode/DestroyNode pair in the node-factory map;
// - the constructor: the family base, then m_title and m_description, then member defaults,
//   then one FW_NODE_PROPERTY per property in the order of the class's table (the order is each
//   property's index), each followed by what it needs: help text, group, flags, editor, combo;
//   exclusive classes set m_isExclusive;
// - the destructor lets go of what the node made, as its update does when disabled;
// - update(runtime): entity nodes keep their objects through BeginObjectUpkeep, component nodes
//   their components through their family's synchronisation.

#include "Framework/Logger.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/NodePropertyRegistration.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <type_traits>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// Sets up one registered property of a node. Made for a key the node does not hold (a base
// class's property that the class removed, a mistyped key), every call does nothing.
class PropertyDeclaration
{
public:
    PropertyDeclaration(NodeBase& node, NodeProperty* record) : m_node(node), m_record(record) {}

    PropertyDeclaration& help(const char* text);
    PropertyDeclaration& group(const char* label);
    // ORs flags in as NodeBase::setPropertyFlags does: 0x8 also enters the modifier input in
    // the connector map.
    PropertyDeclaration& flags(UInt32 flags);
    PropertyDeclaration& editor(NodeProperty::EditCallback edit, void* userData = nullptr);
    // The enumeration combo: lists the items, resets a stored value beyond them as the record says.
    PropertyDeclaration& combo(const Enumeration& items);
    // The file form of a class-specific value type: "m_data" written and read by these.
    PropertyDeclaration& fileForm(NodeProperty::SerializeCallback serialize, NodeProperty::DeserializeCallback deserialize,
                                  void* userData = nullptr);
    PropertyDeclaration& displayName(const char* name);

    NodeProperty* record() const { return m_record; }

private:
    NodeBase& m_node;
    NodeProperty* m_record;
};

// The declaration of a property the node already holds (one a base class registered), or one
// that changes nothing when it holds no property of that key.
PropertyDeclaration DeclaredProperty(NodeBase& node, const char* key);

// Registers a member under the registration text (its key, optionally followed by ", min, max"
// as FW_NODE_PROPERTY writes it; only the key is read from the text).
template <typename T>
PropertyDeclaration DeclareProperty(NodeBase& node, const char* text, T* member)
{
    return {node, &Internal::RegisterProperty(node, text, member, GetNodePropertyOperations<T>())};
}

namespace Internal
{
template <typename T>
inline constexpr bool HasFloatRange = std::is_same_v<T, float> || std::is_same_v<T, glm::vec2> ||
                                      std::is_same_v<T, glm::vec3> || std::is_same_v<T, glm::vec4>;
template <typename T>
inline constexpr bool HasUintRange = std::is_same_v<T, UInt32> || std::is_same_v<T, glm::uvec2> ||
                                     std::is_same_v<T, glm::uvec3> || std::is_same_v<T, glm::uvec4>;

// The registration text as the macro writes it, refused at compile time when the property
// record could not hold it.
consteval const char* CheckedPropertyText(const char* text)
{
    UInt32 length = 0;
    while (text[length] != '\0')
        ++length;
    if (length >= sizeof(NodeProperty::m_name))
        throw "a property's registration text must be shorter than 64 characters";
    return text;
}
} // namespace Internal

// The same with the range the property panel offers: floats and float vectors get the float
// range, unsigned numbers and vectors the integer range.
template <typename T, typename Min, typename Max>
PropertyDeclaration DeclareProperty(NodeBase& node, const char* text, T* member, Min min, Max max)
{
    static_assert(Internal::HasFloatRange<T> || Internal::HasUintRange<T>,
                  "only float and unsigned properties have a range");
    static_assert(std::is_arithmetic_v<Min> && std::is_arithmetic_v<Max>, "range bounds are numbers");
    PropertyDeclaration declaration = DeclareProperty(node, text, member);
    NodeProperty& record = *declaration.record();
    if constexpr (Internal::HasFloatRange<T>)
    {
        record.m_floatMin = static_cast<float>(min);
        record.m_floatMax = static_cast<float>(max);
    }
    else
    {
        record.m_uintMin = static_cast<UInt32>(min);
        record.m_uintMax = static_cast<UInt32>(max);
    }
    return declaration;
}

// Object upkeep of entity nodes: OBJECT_FLAG_CREATED says the objects were made, or their making
// was tried, since the last release, so that a failed creation is not retried every frame.
enum : UInt32
{
    OBJECT_FLAG_CREATED = 1u << 0,
};

// The steps every entity node's create-object operation begins with. Objects made in another
// scene are released first; a disabled node releases and stops; a node whose objects exist (or
// whose making failed) stops. `release()` lets the objects go from objectScene; the flags and the
// scene are cleared after it. Returns true when the caller makes its objects now; the created
// bit and the scene are set by then, so a failure is tried again only after the next release.
template <class Release>
bool BeginObjectUpkeep(const NodeBase& node, Scene& scene, UInt32& objectFlags, Scene*& objectScene, Release&& release)
{
    const auto releaseAll = [&] {
        release();
        objectFlags = 0;
        objectScene = nullptr;
    };
    if (objectScene != nullptr && objectScene != &scene)
        releaseAll();
    if (!node.m_isEnabled)
    {
        releaseAll();
        return false;
    }
    objectScene = &scene;
    if (objectFlags & OBJECT_FLAG_CREATED)
        return false;
    objectFlags |= OBJECT_FLAG_CREATED;
    return true;
}
} // namespace Framework::Runtime

// Registers the member of that name under its own name as key, inside a node constructor:
// FW_NODE_PROPERTY(m_decimateAmount, 0.0f, 1.0f) registers "m_decimateAmount" with the range
// 0 to 1 from the text "m_decimateAmount, 0.0f, 1.0f". Returns the PropertyDeclaration.
#define FW_NODE_PROPERTY(...)                                                                                          \
    FW_NODE_PROPERTY_(::Framework::Runtime::Internal::CheckedPropertyText(#__VA_ARGS__), __VA_ARGS__)
#define FW_NODE_PROPERTY_(text, member, ...)                                                                           \
    ::Framework::Runtime::DeclareProperty(*this, text, &member __VA_OPT__(, ) __VA_ARGS__)

// The report of an entity node whose objects could not be made, with its display name and code 7:
// FW_NODE_CREATION_FAILED(*this, "transform object") reports
// "Unable to create new transform object for node `Transform' (0x7: Out of memory)".
#define FW_NODE_CREATION_FAILED(node, what)                                                                            \
    ::Framework::LogWarning(FW_SOURCE_FILE, __LINE__, "Unable to create new " what " for node `%s' (0x%x: %s)",        \
                            (node).m_title, ::Framework::ERROR_CODE_OUT_OF_MEMORY,                                     \
                            ::Framework::GetErrorString(::Framework::ERROR_CODE_OUT_OF_MEMORY))

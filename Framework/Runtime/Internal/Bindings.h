#pragma once

#include "Framework/Archive.h"
#include "Framework/Map.h"
#include "Framework/TypeRecord.h"

#include <glm/vec4.hpp>

namespace Framework::Procedurals::Internal
{
struct Bindings;
}

namespace Framework::Runtime
{
class APIBase;
class NodeBase;
struct NodeProperty;

namespace Internal
{
class Bindings;

// One named number or vector that a code node hands to its script or shader. It is also the
// node's numeric property "m_binding<id>", so it can be keyframed and driven by modifiers.
struct Binding
{
    enum Type : UInt32
    {
        TYPE_NUMBER = 0,
        TYPE_VECTOR = 1,
    };

    UInt32 m_id = 0;
    UInt32 m_type = TYPE_NUMBER;
    glm::vec4 m_value{0.0f};
    char m_name[56] = {};
    Bindings* m_owner = nullptr;
};

class Bindings
{
public:
    static constexpr const char* kCategory = "Code bindings";

    Bindings();
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;

    // Registers "m_bindings" on the node and remembers it as the owner of the binding properties.
    void registerProperties(NodeBase& node);
    // Ends the parameter list with one entry per binding, in id order, from index `first`;
    // entries before `first` stay.
    void apply(Procedurals::Internal::Bindings& list, UInt32 first) const;
    // Removes every binding; the node drops their properties itself.
    void clear() { m_bindings.clear(); }

    // Adds a number binding under the next free id and registers its property.
    Binding* addBinding();
    // Removes the binding's property from the node and, when it was there, the binding.
    bool removeBinding(UInt32 id);
    // Switches a binding between number and vector, and its property's type with it.
    void setType(Binding& binding, UInt32 type);

    static void serialize(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void deserialize(void* value, const Archive::Value* data, void* userData);
    static void SerializeBindingValue(const void* value, Archive* archive, Archive::Value* data, void* userData);
    static void DeserializeBindingValue(void* value, const Archive::Value* data, void* userData);
    static bool EditBindings(APIBase* runtime, void* value, void* userData);
    static bool EditBinding(APIBase* runtime, void* value, void* userData);

    const TypeRecord* m_typeRecord;
    NodeBase* m_node = nullptr;
    Map<UInt32, Binding> m_bindings;
    UInt32 m_bindingIdDispenser = 0;

private:
    NodeProperty* registerBindingProperty(Binding& binding);
};

// "m_binding<id>"; false when the name does not fit.
bool FormatBindingPropertyName(char (&name)[64], UInt32 id);
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Internal::Bindings);
}

/*
 * Keeps a code node's named numbers and vectors and connects them with the node's property table,
 * the project file and the parameter list of the procedural code. registerProperties has to come
 * first: until it sets m_node, adding, removing, saving and loading bindings do nothing. A
 * binding's property holds the address of its value, and its callbacks receive the binding itself,
 * so a property must be removed or replaced whenever its binding is freed. The panel callbacks at
 * the end go through the same add, remove and type methods as other callers.
 */
#include "Framework/Runtime/Internal/Bindings.h"

#include "Framework/Editing/Editing.h"
#include "Framework/Hash.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Runtime/Internal/Project.h"
#include "Framework/Runtime/NodeClass.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Runtime::Internal
{
namespace
{
const Archive::Key kBindingsKey("m_bindings");
const Archive::Key kDispenserKey("m_bindingIdDispenser");
const Archive::Key kIdKey("m_id");
const Archive::Key kTypeKey("m_type");
const Archive::Key kNameKey("m_name");
const Archive::Key kDataKey("m_data");
const Archive::Key kFlagsKey("m_flags");
const Archive::Key kKeyframesKey("m_keyframes");
const Archive::Key kComponentKeys[4] = {Archive::Key("x"), Archive::Key("y"), Archive::Key("z"), Archive::Key("w")};

// Floats keep nine significant digits so that a project read back holds the same values.
void WriteFormatted(Archive* archive, Archive::Value& value, const char* format, ...) FW_PRINTF_FORMAT(3, 4);
void WriteFormatted(Archive* archive, Archive::Value& value, const char* format, ...)
{
    // Text is cut at 63 characters, ample for the integers and nine-digit floats written here:
    // -1.17549435e-38 takes 15. Binding names bypass this buffer.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteLiteral(archive, &value, text);
}

// Writes four components whatever the binding's type, so the y, z and w of a number binding
// survive a save and are there again if it is switched to a vector.
void WriteVector(Archive* archive, Archive::Value& data, const glm::vec4& value)
{
    for (UInt32 i = 0; i < 4; ++i)
        WriteFormatted(archive, data.createValueForKey(kComponentKeys[i]), "%.9g", value[i]);
}

// A component missing from the file leaves that element as it was, which is zero for a binding
// just created by deserialize.
void ReadVector(const Archive::Value& data, glm::vec4& value)
{
    for (UInt32 i = 0; i < 4; ++i)
        if (const Archive::Value* component = data.findValueForKey(kComponentKeys[i]))
            value[i] = std::strtof(component->asString(), nullptr);
}

// The node's properties are keyed by the hash of their name, so the name is rebuilt from the id
// for the lookup. Returns null when the node has no such property.
NodeProperty* FindProperty(NodeBase& node, UInt32 id)
{
    char name[64];
    if (!FormatBindingPropertyName(name, id))
        return nullptr;
    const auto found = node.m_nodeProperties.find(HashName(name));
    return found != node.m_nodeProperties.end() ? &found->second : nullptr;
}

bool RemoveProperty(NodeBase& node, UInt32 id)
{
    char name[64];
    return FormatBindingPropertyName(name, id) && node.removeProperty(name);
}

void ReportCorruptBinding()
{
    FW_WARN("Unable to deserialize binding; project file seems corrupted (0x%x: %s)", ERROR_CODE_INVALID_DATA,
            GetErrorString(ERROR_CODE_INVALID_DATA));
}
} // namespace

bool FormatBindingPropertyName(char (&name)[64], UInt32 id)
{
    // snprintf returns the length the full text needs, without the terminator, so a result below
    // 64 means nothing was cut. Id 7 gives "m_binding7"; the largest 32-bit id gives 19
    // characters.
    return std::snprintf(name, sizeof(name), "m_binding%u", id) < int(sizeof(name));
}

Bindings::Bindings() : m_typeRecord(&GetTypeRecord<Bindings>()) {}

void Bindings::registerProperties(NodeBase& node)
{
    DeclareProperty(node, "m_bindings", this)
        .help("The bindings to be used with the code.")
        .group(kCategory)
        .editor(&EditBindings, this)
        .fileForm(&serialize, &deserialize);
    // From here on the other methods work on this node, which must outlive their use.
    m_node = &node;
}

// Declares the node property that stands for one binding. The binding's m_id must already be set,
// because the property name is made from it, and the binding must stay at its address while the
// property exists.
NodeProperty* Bindings::registerBindingProperty(Binding& binding)
{
    char name[64];
    if (m_node == nullptr || !FormatBindingPropertyName(name, binding.m_id))
        return nullptr;
    NodeProperty& record = *DeclareProperty(*m_node, name, &binding.m_value)
                                 .group(kCategory)
                                 .displayName(binding.m_name)
                                 .editor(&EditBinding, &binding)
                                 .fileForm(&SerializeBindingValue, &DeserializeBindingValue, &binding)
                                 .record();
    if (binding.m_type == Binding::TYPE_VECTOR)
        record.m_type = &GetTypeRecord<glm::vec4>();
    return &record;
}

// Resizes the tail of the list to the number of bindings, then rewrites it whole. With first = 2,
// three bindings and seven entries, count is 5: two removals at index 2 leave five entries, and
// indices 2 to 4 are overwritten. With only two entries, the list grows by three instead.
void Bindings::apply(Procedurals::Internal::Bindings& list, UInt32 first) const
{
    // The sum is made in 64 bits so that a large `first` cannot wrap it around.
    const UInt64 count = UInt64(first) + m_bindings.size();
    while (list.m_count > count)
        list.remove(first);
    if (list.m_count < count)
        list.grow(static_cast<UInt32>(count - list.m_count)); // without memory only existing entries are written
    UInt32 index = first;
    for (auto it = m_bindings.begin(); it != m_bindings.end() && index < list.m_count; ++it, ++index)
    {
        const Binding& binding = it->second;
        Procedurals::Internal::Binding& entry = list.m_data[index];
        // The length is that of the entry's name, which must therefore not exceed the 56 bytes of
        // Binding::m_name.
        std::memcpy(entry.m_name, binding.m_name, sizeof(entry.m_name));
        // Clears the whole value first, so a number entry carries no bytes of a vector that held
        // the slot before.
        std::memset(&entry.m_value, 0, sizeof(entry.m_value));
        // m_type can come from a project file unchecked; a value that is neither number nor vector
        // ends as BINDING_NONE with a zero value.
        if (binding.m_type == Binding::TYPE_NUMBER)
        {
            entry.m_type = Procedurals::Internal::BINDING_NUMBER;
            entry.m_value.m_number = binding.m_value.x;
        }
        else if (binding.m_type == Binding::TYPE_VECTOR)
        {
            entry.m_type = Procedurals::Internal::BINDING_VECTOR;
            std::memcpy(entry.m_value.m_vector, &binding.m_value, sizeof(entry.m_value.m_vector));
        }
        else
            entry.m_type = Procedurals::Internal::BINDING_NONE;
    }
}

Binding* Bindings::addBinding()
{
    if (m_node == nullptr)
        return nullptr;
    // An id must be free in the map and as a property name of the node.
    for (UInt32 attempts = 0; attempts < 0xFFFFFFFFu; ++attempts)
    {
        // The dispenser moves on even when the id is taken: at 3, with 3 in use and 4 free, the
        // new binding gets 4 and the dispenser stands at 5. The check matters because a loaded
        // dispenser may lag behind the loaded ids, and because the counter wraps to 0.
        const UInt32 id = m_bindingIdDispenser++;
        if (m_bindings.count(id) != 0 || FindProperty(*m_node, id) != nullptr)
            continue;
        Binding& binding = m_bindings[id];
        // Id and owner are set before registration: the property name needs the id, and
        // EditBinding reaches the list through m_owner.
        binding.m_id = id;
        binding.m_owner = this;
        registerBindingProperty(binding);
        return &binding;
    }
    return nullptr;
}

// The property goes first because it points into the binding. If the node has no such property,
// the binding stays and the result is false.
bool Bindings::removeBinding(UInt32 id)
{
    if (m_node == nullptr || !RemoveProperty(*m_node, id))
        return false;
    m_bindings.erase(id);
    return true;
}

// Changes the type in place on both sides. The four components, the property's flags and its
// keyframe tracks are left alone, so switching to a number and back keeps y, z and w.
void Bindings::setType(Binding& binding, UInt32 type)
{
    binding.m_type = type;
    if (NodeProperty* record = m_node != nullptr ? FindProperty(*m_node, binding.m_id) : nullptr)
        record->m_type = type == Binding::TYPE_VECTOR ? &GetTypeRecord<glm::vec4>() : &GetTypeRecord<float>();
}

// Entries are keyed by consecutive index, not by id; the id is a member of the entry. A binding
// whose property is gone still saves its id, type, name and value, but no flags or keyframes.
void Bindings::serialize(const void* value, Archive* archive, Archive::Value* data, void*)
{
    const auto& self = *static_cast<const Bindings*>(value);
    if (self.m_node == nullptr)
        return;
    Archive::Value& list = data->createValueForKey(kBindingsKey);
    UInt32 index = 0;
    for (const auto& [id, binding] : self.m_bindings)
    {
        Archive::Value& entry = list.createValueForKey(index++);
        WriteFormatted(archive, entry.createValueForKey(kIdKey), "%u", binding.m_id);
        // Written as signed because deserialize reads it back through ParseInt32Text.
        WriteFormatted(archive, entry.createValueForKey(kTypeKey), "%d", static_cast<Int32>(binding.m_type));
        WriteLiteral(archive, &entry.createValueForKey(kNameKey), binding.m_name);
        WriteVector(archive, entry.createValueForKey(kDataKey), binding.m_value);
        const NodeProperty* record = FindProperty(*self.m_node, id);
        if (record == nullptr)
            continue;
        WriteFormatted(archive, entry.createValueForKey(kFlagsKey), "%u", record->m_flags);
        bool hasKeyframes = false;
        for (UInt32 track = 0; track < NODE_PROPERTY_TRACK_COUNT; ++track)
            hasKeyframes = hasKeyframes || record->m_keyframeCount[track] != 0;
        // The keyframe member exists only if some track has keys, and tracks keep their own number
        // as key: with keys on track 2 alone, the single member is 2, where deserialize looks for
        // it.
        if (!hasKeyframes)
            continue;
        Archive::Value& tracks = entry.createValueForKey(kKeyframesKey);
        for (UInt32 track = 0; track < NODE_PROPERTY_TRACK_COUNT; ++track)
            if (record->m_keyframeCount[track] != 0)
                Project::writeKeyframes(*record, track, *archive, tracks.createValueForKey(track));
    }
    // Written even for an empty list, since deserialize takes a missing dispenser as a sign of a
    // damaged file.
    WriteFormatted(archive, data->createValueForKey(kDispenserKey), "%u", self.m_bindingIdDispenser);
}

// Replaces the bindings with those of the file. With ids 0, 1 and 2 present and 1 and 3 in the
// file, 1 and 3 are registered anew, while 0 and 2 stay in `remembered` and lose their properties
// at the end.
void Bindings::deserialize(void* value, const Archive::Value* data, void*)
{
    auto& self = *static_cast<Bindings*>(value);
    if (self.m_node == nullptr)
        return;
    NodeBase& node = *self.m_node;

    // Properties point into the bindings, so every earlier binding either comes back from the
    // file or loses its property below.
    Map<UInt32, bool> remembered;
    for (const auto& [id, binding] : self.m_bindings)
        remembered[id] = true;
    // From here until the properties are removed or replaced, the old ones point at freed
    // bindings, so nothing in between may read a value through them.
    self.m_bindings.clear();

    const Archive::Value* dispenser = data->findValueForKey(kDispenserKey);
    // Without a dispenser no entry is read: the node ends up with no bindings, and the old
    // properties are removed as well.
    if (dispenser == nullptr)
    {
        FW_WARN("Unable to deserialize bindings; project file seems corrupted (0x%x: %s)", ERROR_CODE_INVALID_DATA,
                GetErrorString(ERROR_CODE_INVALID_DATA));
        for (const auto& [id, unused] : remembered)
            RemoveProperty(node, id);
        return;
    }

    if (const Archive::Value* list = data->findValueForKey(kBindingsKey))
        for (const auto& [hash, member] : list->members())
        {
            const Archive::Value& entry = member.m_value;
            const Archive::Value* idValue = entry.findValueForKey(kIdKey);
            char name[64];
            if (idValue == nullptr)
            {
                ReportCorruptBinding();
                continue;
            }
            const UInt32 id = idValue->asUint();
            // The first entry with an id wins. A rejected entry is reported and skipped, and the
            // remaining ones still load.
            if (self.m_bindings.count(id) != 0 || !FormatBindingPropertyName(name, id) || HashName(name) == 0)
            {
                ReportCorruptBinding();
                continue;
            }
            remembered.erase(id);
            Binding& binding = self.m_bindings[id];
            binding.m_id = id;
            binding.m_owner = &self;
            if (const Archive::Value* type = entry.findValueForKey(kTypeKey))
                binding.m_type = static_cast<UInt32>(ParseInt32Text(type->asString()));
            if (const Archive::Value* text = entry.findValueForKey(kNameKey))
                SetName(binding.m_name, sizeof(binding.m_name), text->asString(), "binding", id);
            if (const Archive::Value* values = entry.findValueForKey(kDataKey))
                ReadVector(*values, binding.m_value);

            // A property left from before the load still refers to the old binding; it is removed
            // so that the new record starts out on the new one.
            node.removeProperty(name);
            NodeProperty* record = self.registerBindingProperty(binding);
            if (record == nullptr)
                continue;
            if (const Archive::Value* flags = entry.findValueForKey(kFlagsKey))
            {
                // The saved flags replace the whole word, so the node's modifier connector entry
                // has to be brought in line with the input flag by hand.
                record->m_flags = flags->asUint();
                if (record->m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT)
                    SetModifierConnectorEntry(&node, record, true);
                else
                    EraseModifierConnectorEntry(&node, record);
            }
            // Cleared before reading, so a track absent from the file ends up empty.
            NodeProperty::clearKeyframes(record);
            if (const Archive::Value* tracks = entry.findValueForKey(kKeyframesKey))
                for (UInt32 track = 0; track < NODE_PROPERTY_TRACK_COUNT; ++track)
                    if (const Archive::Value* keys = tracks->findValueForKey(Archive::Key(track)))
                        Project::readKeyframes(*record, track, *keys);
        }

    for (const auto& [id, unused] : remembered)
        RemoveProperty(node, id);
    // Set only after the entries are in; it need not lie above their ids, since addBinding steps
    // over used ones.
    self.m_bindingIdDispenser = dispenser->asUint();
}

// Works on the binding passed as user data and ignores the value pointer, so that four components
// are stored even while the property is typed as a single float.
void Bindings::SerializeBindingValue(const void*, Archive* archive, Archive::Value* data, void* userData)
{
    WriteVector(archive, *data, static_cast<const Binding*>(userData)->m_value);
}

void Bindings::DeserializeBindingValue(void*, const Archive::Value* data, void* userData)
{
    ReadVector(*data, static_cast<Binding*>(userData)->m_value);
}

bool Bindings::EditBindings(APIBase*, void*, void* userData)
{
    auto& self = *static_cast<Bindings*>(userData);
    // Puts the button at the right edge by subtracting its width, the text plus padding on both
    // sides: 300 - 24 - 2 * 4 starts it at 268.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize("Add").x -
                    ImGui::GetStyle().FramePadding.x * 2.0f);
    if (!ImGui::Button("Add"))
        return false;
    return self.addBinding() != nullptr;
}

bool Bindings::EditBinding(APIBase* runtime, void*, void* userData)
{
    Binding& binding = *static_cast<Binding*>(userData);
    Bindings& self = *binding.m_owner;
    bool changed = ImGui::InputText(" Name", binding.m_name, sizeof(binding.m_name));

    static const char* const kTypeNames[] = {"Number", "Vector"};
    int type = binding.m_type == Binding::TYPE_VECTOR ? 1 : 0;
    ImGui::PushID(" Type");
    if (Editing::Combo(&type, kTypeNames, 2))
    {
        // The type changes before the value is drawn below, so the value editor already sees the
        // new property type in this frame.
        self.setType(binding, static_cast<UInt32>(type));
        changed = true;
    }
    ImGui::PopID();
    ImGui::SameLine();
    ImGui::TextUnformatted(" Type");

    // The editor call stands left of || on purpose: the other way round, a change to the name or
    // type would skip the call and the value field would not be drawn in that frame.
    if (NodeProperty* record = FindProperty(*self.m_node, binding.m_id))
        changed = EditNumericValue(runtime, self.m_node, record) || changed;
    ImGui::SameLine();
    ImGui::TextUnformatted(" Value");

    // Removing frees the binding and its record: nothing of either is touched afterwards.
    if (ImGui::Button("Remove") && self.removeBinding(binding.m_id))
        return true;
    return changed;
}
} // namespace Framework::Runtime::Internal

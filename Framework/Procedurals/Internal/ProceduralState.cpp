/*
 * Turns an object's tree of procedural components into one distance function and the constants,
 * buffers and volumes it reads, all stored in the object's shader entry. compile walks the tree
 * into m_processed, where a component's position is its number, then collects the snippets and the
 * sorted lookup from component to number. A signature of all that shapes the text decides between
 * packing new values only and merging the snippets and writing the source again. The later steps
 * depend on the earlier ones: findNumber needs the sorted table, and writeSource needs the merged
 * snippets before they are destroyed.
 */
#include "Framework/Procedurals/Internal/ProceduralState.h"

#include "Framework/Hash.h"
#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/StringFormat.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Framework::Procedurals::Internal
{
namespace
{
// Bits gathered over a whole walk, so that a problem met many times in one tree is still reported
// once.
enum : UInt32
{
    TREE_PROBLEM_CYCLE = 1u << 0,
    TREE_PROBLEM_DEPTH = 1u << 1,
    TREE_PROBLEM_VISITS = 1u << 2,
    TREE_PROBLEM_RESOURCES = 1u << 3,
};

// Each component takes three neighbouring slots, so snippet s of component n sits at 3 * n + s:
// the blend of component 2 is slot 7.
constexpr UInt32 kSlotsPerComponent = 3;
enum : UInt32
{
    SLOT_DISTANCE = 0,
    SLOT_BLEND = 1,
    SLOT_TRANSFORM = 2,
};

// Hands out pointers into the component and copies nothing, so the component must outlive their
// use. Both arrays need room for kSlotsPerComponent entries.
void GetSnippets(const ProceduralComponentBase& component, const Rendering::Shader** shaders, const Bindings** tables)
{
    shaders[SLOT_DISTANCE] = &component.m_shader;
    tables[SLOT_DISTANCE] = &component.m_shaderBindings;
    shaders[SLOT_BLEND] = &component.m_csgShader;
    tables[SLOT_BLEND] = &component.m_csgBindings;
    shaders[SLOT_TRANSFORM] = &component.m_transformShader;
    tables[SLOT_TRANSFORM] = &component.m_transformBindings;
}

// The state of the object whose components are nested in `component`, when it has one.
const ProceduralState* FindChildState(const ProceduralSystem& system, const ProceduralComponentBase& component,
                                      UInt32* childId)
{
    // `childId` is written only for a child with a valid id, so callers use it only when a state
    // comes back.
    const Procedural* child = component.m_child.get();
    if (child == nullptr || child->m_id == ObjectBase::INVALID_ID)
        return nullptr;
    *childId = child->m_id;
    return system.m_states.find(child->m_id);
}

// Expects only the bits that are new since the last compile; the caller masks out the rest.
// Exceeding the resource slots is a warning, the other problems are errors.
void ReportTreeProblems(UInt32 objectId, UInt32 problems)
{
    if ((problems & TREE_PROBLEM_CYCLE) != 0)
        FW_FAIL(ERROR_CODE_INVALID_DATA,
                "The procedural tree of object %u leads back into itself: the component that closes the loop is "
                "left out (0x%x: %s)",
                objectId, ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
    if ((problems & TREE_PROBLEM_DEPTH) != 0)
        FW_FAIL(ERROR_CODE_INVALID_DATA,
                "The procedural tree of object %u nests more than %u objects deep: the components that go deeper "
                "are left out (0x%x: %s)",
                objectId, kMaxTreeDepth, ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
    if ((problems & TREE_PROBLEM_VISITS) != 0)
        FW_FAIL(ERROR_CODE_INVALID_DATA,
                "The procedural tree of object %u reaches more than %u components: the others are left out "
                "(0x%x: %s)",
                objectId, kMaxTreeVisits, ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
    if ((problems & TREE_PROBLEM_RESOURCES) != 0)
        FW_WARN("The procedural tree of object %u samples more than %u buffers or %u volumes: the components past "
                "them are left out (0x%x: %s)",
                objectId, Framework::Internal::BUFFER_CACHE_SIZE, Framework::Internal::VOLUME_CACHE_SIZE,
                ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
}

} // namespace

// The running state of one walk, passed by reference through the whole recursion. m_path works as
// a stack of which the first m_depth entries are valid, and the resource counts cover only
// components that were accepted.
struct ProceduralState::Walk
{
    const ProceduralSystem& m_system;
    // Object ids from the compiled object down to the component being visited.
    UInt32 m_path[kMaxTreeDepth];
    UInt32 m_depth = 0;
    UInt32 m_visits = 0;
    UInt32 m_bufferCount = 0;
    UInt32 m_volumeCount = 0;
    UInt32 m_problems = 0;
};

ProceduralState::ProceduralState() : m_typeRecord(&GetTypeRecord<ProceduralState>()) {}

// Post-order: the components of the child object first, then the component itself. A child
// object reached through two branches is walked (and its components numbered) once per branch.
void ProceduralState::visit(Walk& walk, const ProceduralComponentBase* component)
{
    // The depth limit alone would not bound the work: when every object nests the next one through
    // two components, the visits double at each level. The count includes components that are left
    // out later on.
    if (walk.m_visits == kMaxTreeVisits)
    {
        walk.m_problems |= TREE_PROBLEM_VISITS;
        return;
    }
    ++walk.m_visits;
    UInt32 childId = 0;
    if (const ProceduralState* child = FindChildState(walk.m_system, *component, &childId))
    {
        // Only the current path is searched, not everything visited, so an object shared by two
        // branches is no cycle. With path 1, 2 a component whose child is object 1 closes a loop;
        // that component is dropped while its siblings are still visited.
        if (std::find(walk.m_path, walk.m_path + walk.m_depth, childId) != walk.m_path + walk.m_depth)
        {
            walk.m_problems |= TREE_PROBLEM_CYCLE;
            return;
        }
        // Also keeps the push below inside m_path, which has kMaxTreeDepth entries.
        if (walk.m_depth == kMaxTreeDepth)
        {
            walk.m_problems |= TREE_PROBLEM_DEPTH;
            return;
        }
        walk.m_path[walk.m_depth++] = childId;
        // Children are added before their parent. If a component gets number 2 after its children
        // 0 and 1, writeSource emits their modifiers ahead of the one that calls them, as GLSL
        // needs a function declared before its use.
        for (const ProceduralComponentBase* nested : child->m_components)
            visit(walk, nested);
        // Pops the child so that the next branch may enter the same object again.
        --walk.m_depth;
    }
    // Tested after the children, which have been processed by now and keep their numbers even if
    // this component is left out.
    if (!component->isValid())
        return;
    // The built-in caches have 4 buffer and 16 volume slots for the whole tree.
    const Rendering::Shader* shaders[kSlotsPerComponent];
    const Bindings* tables[kSlotsPerComponent];
    GetSnippets(*component, shaders, tables);
    UInt32 bufferCount = 0;
    UInt32 volumeCount = 0;
    ShaderMerger::CountBindings(shaders, tables, kSlotsPerComponent, &bufferCount, &volumeCount);
    // The three snippets are counted together, so a component goes in whole or not at all. With 3
    // buffers taken, one that needs 2 would make 5 and is left out, while a later one that needs 1
    // still fits.
    if (walk.m_bufferCount + bufferCount > Framework::Internal::BUFFER_CACHE_SIZE ||
        walk.m_volumeCount + volumeCount > Framework::Internal::VOLUME_CACHE_SIZE)
    {
        walk.m_problems |= TREE_PROBLEM_RESOURCES;
        return;
    }
    walk.m_bufferCount += bufferCount;
    walk.m_volumeCount += volumeCount;
    m_processed.pushBack(component);
}

// Binary search in m_numbers, valid only after compile has sorted it. A component reached twice,
// as numbers 1 and 4, gives 1; one that was left out gives ~0u, which callers skip.
UInt32 ProceduralState::findNumber(const ProceduralComponentBase* component) const
{
    const Numbering* end = m_numbers.end();
    const Numbering* found = std::lower_bound(
        m_numbers.begin(), end, component, [](const Numbering& entry, const ProceduralComponentBase* key) {
            // Comparing unrelated pointers with the plain operator has no guaranteed order, but
            // std::less has a total one. It must match the order used by the sort in compile.
            return std::less<const ProceduralComponentBase*>()(entry.m_component, key);
        });
    return found != end && found->m_component == component ? found->m_number : ~0u;
}

// Rebuilds what the object's shader entry holds. An invalid object or a missing entry fails before
// anything is changed; running out of memory keeps the old shader but empties the entry's resource
// lists.
ErrorCode ProceduralState::compile(const ProceduralSystem& system, const ObjectRef<Procedural>& object)
{
    const Procedural* record = object.get();
    if (record == nullptr || record->m_id == ObjectBase::INVALID_ID)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Cannot compile an invalid procedural object");
    const UInt32 objectId = record->m_id;
    MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(objectId);
    if (entry == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Procedural object %u has no shader entry", objectId);

    m_processed.clear();
    Walk walk{system};
    // The compiled object itself opens the path, so a child that leads back to it is found as a
    // cycle.
    walk.m_path[walk.m_depth++] = objectId;
    for (const ProceduralComponentBase* root : m_components)
        visit(walk, root);
    // Reports only what the last compile did not have: with the cycle bit set before and cycle and
    // depth now, only depth is reported. Storing the present set means a problem that goes away
    // and returns is reported again.
    ReportTreeProblems(objectId, walk.m_problems & ~m_treeProblems);
    m_treeProblems = walk.m_problems;

    // A failure keeps the entry's shader, but no resource that a deleted component may have
    // owned: the entry lists only what this compile hands it.
    auto keepShader = [entry](ErrorCode code) {
        entry->m_buffers.clear();
        entry->m_volumes.clear();
        return code;
    };
    const UInt32 componentCount = m_processed.size(); // at most kMaxTreeVisits
    const UInt32 slotCount = kSlotsPerComponent * componentCount;
    if (!m_slots.reserve(slotCount) || !m_numbers.resize(componentCount))
        return keepShader(FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                                  "Failed to allocate scratch memory for compiling procedural state"));
    for (UInt32 n = 0; n < componentCount; ++n)
    {
        GetSnippets(*m_processed[n], m_slots.m_shaders + kSlotsPerComponent * n,
                    m_slots.m_bindingTables + kSlotsPerComponent * n);
        // The number is the position in m_processed, and a component that was walked twice gets
        // two entries here.
        m_numbers[n] = {m_processed[n], n};
    }
    // By component, then number: a lookup lands on the component's first number.
    std::sort(m_numbers.begin(), m_numbers.end(), [](const Numbering& a, const Numbering& b) {
        if (a.m_component != b.m_component)
            return std::less<const ProceduralComponentBase*>()(a.m_component, b.m_component);
        return a.m_number < b.m_number;
    });

    UInt32 bufferCount = 0;
    UInt32 volumeCount = 0;
    // Counts over all slots at once, since the entry's arrays must have their full size before the
    // merger writes into them.
    const UInt32 constantCount =
        ShaderMerger::CountBindings(m_slots.m_shaders, m_slots.m_bindingTables, slotCount, &bufferCount, &volumeCount);
    if (!entry->m_constants.resize(0) || !entry->m_constants.resize(constantCount) ||
        !entry->m_buffers.resize(bufferCount) || !entry->m_volumes.resize(volumeCount) ||
        !m_resourceHandles.resize(bufferCount + volumeCount))
        return keepShader(FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                                  "Unable to size the shader entry of procedural object %u (%u constants)", objectId,
                                  constantCount));
    // The text follows from the snippets, their parameters' names and kinds and the numbering
    // alone: while those stay as they were and the entry still holds the text made from them,
    // only the values are packed again.
    writeSignature(system, m_nextSignature);
    // A zero identity means that no text of this state is in use, and a differing one that the
    // entry's shader has been replaced since. The sizes are compared first because this form of
    // std::equal reads as many elements from the second range as the first one has.
    const bool sameText = m_textIdentity != 0 && entry->m_shader.m_identifier == m_textIdentity &&
                          m_nextSignature.size() == m_signature.size() &&
                          std::equal(m_nextSignature.begin(), m_nextSignature.end(), m_signature.begin());
    // The new signature becomes the one to compare with next time, and the old one's storage is
    // reused for writing. If the shader then fails, the zero m_textIdentity still prevents a false
    // match.
    std::swap(m_signature, m_nextSignature);
    ShaderMerger merger;
    // Both branches fill the constants and the handles; only merge also makes the merged snippets
    // that writeSource needs. The handles share one array, buffers first: with 2 buffers and 3
    // volumes, entries 0 and 1 are buffers and 2 to 4 are volumes.
    if (sameText)
        merger.pack(m_slots.m_shaders, m_slots.m_bindingTables, slotCount, entry->m_constants.data(),
                    m_resourceHandles.data(), m_resourceHandles.data() + bufferCount);
    else
        merger.merge(m_slots.m_shaders, m_slots.m_bindingTables, slotCount, m_slots.m_mergedShaders,
                     entry->m_constants.data(), m_resourceHandles.data(), m_resourceHandles.data() + bufferCount);
    // The handles are integers that carry the addresses, cast back to pointers here in the
    // merger's order.
    for (UInt32 i = 0; i < bufferCount; ++i)
        entry->m_buffers[i] = reinterpret_cast<Rendering::BufferBase*>(static_cast<uintptr_t>(m_resourceHandles[i]));
    for (UInt32 i = 0; i < volumeCount; ++i)
        entry->m_volumes[i] =
            reinterpret_cast<Rendering::Texture3D*>(static_cast<uintptr_t>(m_resourceHandles[bufferCount + i]));
    if (sameText)
        return ERROR_CODE_NONE;

    writeSource(system);
    // Cleared before the attempt, so a failed creation leaves it at 0 and the next compile merges
    // and writes the text again.
    m_textIdentity = 0;
    if (const ErrorCode code = entry->m_shader.create(m_generatedSource.c_str(), "main"); code != ERROR_CODE_NONE)
        FW_FAIL(code, "Failed to create procedural shader (0x%x: %s)", static_cast<UInt32>(code), GetErrorString(code));
    else
        m_textIdentity = entry->m_shader.m_identifier;
    // The merged copies serve only to write the text, so they go whether or not the shader could
    // be made.
    for (UInt32 i = 0; i < slotCount; ++i)
        m_slots.m_mergedShaders[i].destroy();
    return ERROR_CODE_NONE;
}

// Calls `visit` with the number of each processed component of the child object, in that object's
// own order. Both writeSignature and writeSource go through here, so the signature records exactly
// the child calls that the text makes.
template <typename Visit>
void ProceduralState::forEachChildNumber(const ProceduralSystem& system, const ProceduralComponentBase& component,
                                         Visit&& visit) const
{
    UInt32 childId = 0;
    if (const ProceduralState* child = FindChildState(system, component, &childId))
        for (const ProceduralComponentBase* nested : child->m_components)
            if (const UInt32 number = findNumber(nested); number != ~0u)
                visit(number);
}

// What the text is made from, in order: per processed component its three snippets' identities
// with their parameters' kinds and name hashes, its sign and its children's numbers; then the
// roots' numbers. Every list is preceded by its length.
void ProceduralState::writeSignature(const ProceduralSystem& system, Vector<UInt64>& signature) const
{
    signature.clear();
    auto beginList = [&signature] {
        // Reserves a word for the length, which endList fills in. A list whose length word is at
        // index 5 and that receives 4 words ends at size 10, and 10 - 5 - 1 = 4. Without lengths,
        // two different trees could yield the same run of words.
        signature.pushBack(0);
        return signature.size() - 1;
    };
    auto endList = [&signature](UInt32 at) { signature[at] = signature.size() - at - 1; };
    const UInt32 componentCount = m_processed.size();
    for (UInt32 n = 0; n < componentCount; ++n)
    {
        for (UInt32 slot = kSlotsPerComponent * n; slot < kSlotsPerComponent * (n + 1); ++slot)
        {
            signature.pushBack(m_slots.m_shaders[slot]->m_identifier);
            const UInt32 list = beginList();
            const Bindings& bindings = *m_slots.m_bindingTables[slot];
            // Switching a parameter on or off changes the list and so the text. Its value is not
            // recorded, which lets a change of value alone take the pack branch in compile.
            for (UInt32 i = 0; i < bindings.m_count; ++i)
                if (bindings.m_data[i].isEnabled())
                {
                    signature.pushBack(bindings.m_data[i].m_type);
                    signature.pushBack(HashName(bindings.m_data[i].m_name));
                }
            endList(list);
        }
        // The sign is part of the text, as writeSource prints a minus for it.
        signature.pushBack(m_processed[n]->m_invertSignedDistance ? 1 : 0);
        const UInt32 list = beginList();
        forEachChildNumber(system, *m_processed[n], [&signature](UInt32 number) { signature.pushBack(number); });
        endList(list);
    }
    // The roots run to the end of the signature, so its total size, which compile compares, closes
    // this last part.
    for (const ProceduralComponentBase* root : m_components)
        if (const UInt32 number = findNumber(root); number != ~0u)
            signature.pushBack(number);
}

// The merged snippets of every processed component under numbered names, one modifier per
// component that applies its transform, its own snippet, its children's modifiers and its blend,
// and the entry function over the roots.
void ProceduralState::writeSource(const ProceduralSystem& system)
{
    std::string& text = m_generatedSource;
    text.clear();
    const UInt32 componentCount = m_processed.size();
    for (UInt32 n = 0; n < componentCount; ++n)
    {
        const Rendering::Shader* merged = m_slots.m_mergedShaders + kSlotsPerComponent * n;
        // Each call also passes a neutral definition under the same numbered name: a transform
        // that returns the point, a distance of 1e9 that is far from everything, and a blend that
        // keeps the distance it was given.
        AppendMergedSnippet(text, merged[SLOT_TRANSFORM], "_def_%u", "vec3 _def_%u(in vec3 p) { return p; }", n);
        AppendMergedSnippet(text, merged[SLOT_DISTANCE], "_sdf_%u", "float _sdf_%u(in vec3 p) { return 1e9f; }", n);
        AppendMergedSnippet(text, merged[SLOT_BLEND], "_bld_%u",
                       "float _bld_%u(in vec3 p, in float d1, in float d2) { return d2; }", n);
        text.append("\r\n");
    }
    for (UInt32 n = 0; n < componentCount; ++n)
    {
        const ProceduralComponentBase& component = *m_processed[n];
        // d2 is the distance gathered so far by the caller, d1 the one this component builds up.
        AppendFormat(text, "float _mod_%u(in float d2, in vec3 p)\r\n{\r\n", n);
        // p is overwritten, so the component's own snippet, its children and its blend all see the
        // transformed point, and transforms add up down the tree.
        AppendFormat(text, "    p = _def_%u(p);\r\n", n);
        AppendFormat(text, "    float d1 = _sdf_%u(p);\r\n", n);
        // Each child blends into d1, not d2, so the component and its children form one shape
        // before that shape meets the rest.
        forEachChildNumber(system, component,
                           [&text](UInt32 number) { AppendFormat(text, "    d1 = _mod_%u(d1, p);\r\n", number); });
        // The sign is flipped after the children are blended in, so it inverts the whole shape,
        // not just the component's own part.
        AppendFormat(text, "    return _bld_%u(p, %sd1, d2);\r\n}\r\n\r\n", n,
                     component.m_invertSignedDistance ? "-" : "");
    }
    // Starts from a far distance that each root's modifier then takes as d2. For a single root 1
    // with child 0 this runs _mod_1(1e9, p), which calls _mod_0 on its own d1. Without roots the
    // function returns 1e9.
    text.append("float main(in vec3 p)\r\n{\r\n    float d = 1e9f;\r\n");
    for (const ProceduralComponentBase* root : m_components)
        if (const UInt32 number = findNumber(root); number != ~0u)
            AppendFormat(text, "    d = _mod_%u(d, p);\r\n", number);
    text.append("    return d;\r\n}\r\n");
}
} // namespace Framework::Procedurals::Internal

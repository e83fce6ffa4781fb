/*
 * Finds where a mesh's geometry lies this frame, and builds shader text out of snippets. The
 * stream functions look up global tables by mesh id and treat kNoIndex as no mesh. A SnippetList
 * is used in order: reserve, add, optionally keepInBlock after each component's snippets,
 * countConstants to size the constant array, merge, then appendFunction. A snippet's position in
 * the list is the number in its function name, which AppendCalls must be given again.
 */
#include "Framework/Geometry/Internal/MeshStreams.h"

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/StringFormat.h"

#include <cstdio>
#include <cstring>

namespace Framework::Geometry::Internal
{
DynamicMeshRange DynamicStreamOf(UInt32 meshId)
{
    const DynamicMesh* record = meshId != kNoIndex ? g_dynamicMeshes.find(meshId) : nullptr;
    // A record can exist without being in use; its range then does not count as a stream.
    if (record == nullptr || record->m_used == 0)
        return {};
    return {record->m_current.m_indexStart, record->m_current.m_vertexStart, record->m_current.m_indexCount, 0};
}

void EmptyDynamicStream(UInt32 meshId)
{
    if (DynamicMesh* record = meshId != kNoIndex ? g_dynamicMeshes.find(meshId) : nullptr)
        record->m_current.m_indexCount = 0;
}

// Clears the single word at the index. A kNoIndex argument is caught by the capacity test too, and
// a failed clear is only reported, as there is no result to return.
void PublishNoTriangles(UInt32 proceduralMeshIndex)
{
    // A word past the buffer's end reads as no triangles already.
    if (proceduralMeshIndex >= Scene::s_proceduralMeshBuffer.getCapacity())
        return;
    if (const ErrorCode code = Rendering::RenderInterface::Clear(Scene::s_proceduralMeshBuffer, proceduralMeshIndex, 1);
        code != 0)
        FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(Scene::s_proceduralMeshBuffer, proceduralMeshIndex, 1)");
}

UInt32 FindProceduralMeshIndex(UInt32 meshId)
{
    const UInt32* index = meshId != kNoIndex ? g_generatedMeshes.find(meshId) : nullptr;
    return index != nullptr ? *index : kNoIndex;
}

MeshStream CurrentStreamOf(const Mesh& mesh)
{
    const DynamicMeshRange dynamic = DynamicStreamOf(mesh.m_id);
    // Zero means either no stream or one emptied by EmptyDynamicStream; both fall back to the
    // mesh's own blocks.
    if (dynamic.m_indexCount != 0)
        return {dynamic.m_indexStart, dynamic.m_vertexStart, dynamic.m_indexCount, FindProceduralMeshIndex(mesh.m_id)};
    return {mesh.m_firstIndex, mesh.m_baseVertex, mesh.m_indexCount, FindProceduralMeshIndex(mesh.m_id)};
}

UInt32 VertexBlockLength(UInt32 baseVertex)
{
    const Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    return store != nullptr ? store->m_vertexBlocks.sizeAt(baseVertex) : 0;
}

// ---------------------------------------------------------------------------------------------
// SnippetList

bool SnippetList::reserve(UInt32 capacity)
{
    return m_slots.reserve(capacity) && m_stubs.reserve(capacity);
}

void SnippetList::add(const Rendering::Shader* shader, const Procedurals::Internal::Bindings* bindings, const char* stub)
{
    // Slots and stubs have separate capacities, so both are tested; without room the snippet is
    // dropped and the count stays.
    if (m_count == m_slots.m_capacity || m_count == m_stubs.m_capacity)
        return;
    m_slots.m_shaders[m_count] = shader;
    m_slots.m_bindingTables[m_count] = bindings;
    m_stubs.pushBack(stub);
    ++m_count;
}

// Slots that are not live take no number: live, dead, live added to an empty list become snippets
// 0 and 1, and 2 is returned.
UInt32 SnippetList::addGenerators(const Vector<Procedurals::Internal::GeneratorSlot>& generators)
{
    UInt32 added = 0;
    for (const Procedurals::Internal::GeneratorSlot& slot : generators)
        if (slot.isLive())
        {
            add(slot.m_shader, slot.m_bindings, kGeneratorStub);
            ++added;
        }
    return added;
}

bool SnippetList::keepInBlock(Procedurals::Internal::ConstantBlock& block, UInt32 first,
                              Procedurals::Internal::ConstantBlockPlace& place, const char* kind, const char* name)
{
    // Beyond the end, m_count - first would wrap around to a huge count.
    if (first > m_count)
        return false;
    if (block.take(m_slots.m_shaders + first, m_slots.m_bindingTables + first, m_count - first, place, kind, name))
        return true;
    // Cutting both lengths back to first leaves earlier snippets their numbers, and the next add
    // reuses the freed ones.
    m_count = first;
    m_stubs.resize(first);
    return false;
}

// Call it once the list is final, after the last keepInBlock, since merge writes constants for
// whatever the list then holds.
UInt32 SnippetList::countConstants() const
{
    return Procedurals::Internal::ShaderMerger::CountBindings(m_slots.m_shaders, m_slots.m_bindingTables, m_count,
                                                              nullptr, nullptr);
}

void SnippetList::merge(const char* arrayName, glm::vec4* constants)
{
    if (m_count == 0)
        return;
    // A copy that cannot be made is reported inside and stays empty: appendFunction writes its stub.
    Procedurals::Internal::ShaderMerger merger(arrayName);
    // Results land at the same positions as their sources, where appendFunction looks for them.
    merger.merge(m_slots.m_shaders, m_slots.m_bindingTables, m_count, m_slots.m_mergedShaders, constants, nullptr,
                 nullptr);
}

void SnippetList::appendFunction(std::string& text, UInt32 i) const
{
    if (i < m_count)
        Procedurals::Internal::AppendMergedSnippet(text, m_slots.m_mergedShaders[i], "_tgen_%u", m_stubs[i], i);
}

// With first 2 and count 2 this writes calls to _tgen_2 and _tgen_3, so the numbers must match
// those passed to appendFunction.
void AppendCalls(std::string& text, UInt32 first, UInt32 count, const char* arguments)
{
    for (UInt32 i = 0; i < count; ++i)
        AppendFormat(text, "    _tgen_%u(%s);\r\n", first + i, arguments);
}

void NameBinding(Procedurals::Internal::Binding& binding, const char* name, UInt32 kind)
{
    binding.m_type = kind;
    std::memset(&binding.m_value, 0, sizeof(binding.m_value));
    // A name too long for the array is cut and still terminated; passing it through "%s" keeps a
    // percent sign in it literal.
    std::snprintf(binding.m_name, sizeof(binding.m_name), "%s", name);
}
} // namespace Framework::Geometry::Internal

#pragma once
// What the generators and displacers read of a mesh's geometry this frame, and the merging of the
// generator snippets they build their shader texts from.

#include "Framework/Procedurals/Internal/ConstantBlock.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Procedurals/Internal/SnippetSlots.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Vector.h"

#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
struct Mesh;
}

namespace Framework::Geometry::Internal
{
constexpr UInt32 kNoIndex = 0xFFFFFFFFu;

// A mesh's geometry as kernels read it: {first index, base vertex, index count, procedural mesh
// index (-1 when the mesh has none this frame)}.
struct MeshStream
{
    UInt32 m_firstIndex = 0;
    UInt32 m_baseVertex = 0;
    UInt32 m_indexCount = 0;
    UInt32 m_proceduralMeshIndex = kNoIndex;
};
static_assert(sizeof(MeshStream) == 16);

// The mesh's dynamic stream of this frame; zeros when it has none.
DynamicMeshRange DynamicStreamOf(UInt32 meshId);
// The mesh draws nothing of its dynamic stream this frame; the blocks stay for the next one.
void EmptyDynamicStream(UInt32 meshId);
// A generation that stops after taking the mesh's procedural-mesh index publishes no triangles
// there: the index's word may still hold another mesh's count from an earlier frame.
void PublishNoTriangles(UInt32 proceduralMeshIndex);
// The mesh's procedural mesh index of this frame, looked up (never assigned); -1 when none.
UInt32 FindProceduralMeshIndex(UInt32 meshId);
// The geometry the mesh draws this frame: its dynamic stream when that holds indices, else its
// own blocks; with its procedural mesh index.
MeshStream CurrentStreamOf(const Mesh& mesh);
// Length of the vertex data store's vertex block that starts at `baseVertex`; 0 when none does
// (or without a store).
UInt32 VertexBlockLength(UInt32 baseVertex);

// Snippets merged for one generated shader text: every parameter goes into one packed constant
// array under the caller's name, and each merged function is spliced in as "_tgen_<n>". A
// snippet the merger could not make is replaced by an empty function of its kind, so the text
// still calls only what it defines.
class SnippetList
{
public:
    // Empty functions by kind: "void _tgen_%u(...)\r\n{\r\n}\r\n".
    static constexpr const char* kGeneratorStub = "void _tgen_%u(in vec3 uvw, inout vec4 color)\r\n{\r\n}\r\n";
    static constexpr const char* kDissolveStub = "void _tgen_%u(in Surface surface, inout float opacity)\r\n{\r\n}\r\n";

    // False when the lists cannot hold `capacity` snippets. Call it before the first add: growing
    // the slots does not keep what they held.
    bool reserve(UInt32 capacity);
    // Appends a snippet; the list must have room (reserve).
    void add(const Rendering::Shader* shader, const Procedurals::Internal::Bindings* bindings, const char* stub);
    // Appends the live generators of a slot list, in order; returns how many.
    UInt32 addGenerators(const Vector<Procedurals::Internal::GeneratorSlot>& generators);

    // Offers snippets [first, size()) to `block` as one component's (ConstantBlock::take) and
    // drops them from the list when the block has no room for them; true when they stay.
    bool keepInBlock(Procedurals::Internal::ConstantBlock& block, UInt32 first,
                     Procedurals::Internal::ConstantBlockPlace& place, const char* kind, const char* name);

    UInt32 size() const { return m_count; }
    // The vec4 constants that merge writes.
    UInt32 countConstants() const;
    // Merges every snippet, its parameters read from `arrayName` (values into `constants`,
    // countConstants() of them; may be null when that is 0).
    void merge(const char* arrayName, glm::vec4* constants);
    // Appends merged snippet i under the name "_tgen_<i>", or its stub, and a line end.
    void appendFunction(std::string& text, UInt32 i) const;

private:
    Procedurals::Internal::SnippetSlots m_slots;
    Vector<const char*> m_stubs;
    UInt32 m_count = 0;
};

// "    _tgen_<first>(arguments);\r\n" ... for `count` consecutive numbers.
void AppendCalls(std::string& text, UInt32 first, UInt32 count, const char* arguments);
// Names a parameter of a component's own list, of the given kind, with a zero value.
void NameBinding(Procedurals::Internal::Binding& binding, const char* name, UInt32 kind);
} // namespace Framework::Geometry::Internal

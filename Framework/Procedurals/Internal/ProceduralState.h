#pragma once

#include "Framework/Procedurals/Internal/SnippetSlots.h"
#include "Framework/Scene/SlotMap.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

#include <string>

namespace Framework
{
struct Procedural;

namespace Procedurals
{
class ProceduralComponentBase;
class ProceduralSystem;

namespace Internal
{
// How far a tree from a project file is followed. A child object on the path that leads to it
// closes a loop; deeper nesting or more visits than these (a diamond-shaped graph re-walks a
// shared child once per branch) are refused the same way: the component that would go on
// takes no part.
constexpr UInt32 kMaxTreeDepth = 64;
constexpr UInt32 kMaxTreeVisits = 4096;

// The generation state of one procedural object, reused from frame to frame: its live
// components in priority order (filled by the system around each compile) and the scratch of
// the compile, whose tables only grow.
class ProceduralState
{
public:
    ProceduralState();
    ProceduralState(ProceduralState&& other) noexcept = default;
    ProceduralState& operator=(ProceduralState&& other) noexcept = default;

    // Turns the tree of m_components into the object's distance function "float main(in vec3 p)"
    // with its packed parameters, in the object's procedural shader entry. Worker thread: reads
    // the other objects' states of `system` (children), writes only this state and the entry.
    // A text equal to the entry's keeps its identity, so programs that merge it are not rebuilt.
    ErrorCode compile(const ProceduralSystem& system, const ObjectRef<Procedural>& object);

    // The number of a processed component: where the walk first processed it; ~0u for none.
    UInt32 findNumber(const ProceduralComponentBase* component) const;

    const TypeRecord* m_typeRecord;
    // Three slots per processed component: own, blend and transform snippet.
    SnippetSlots m_slots;
    Vector<ProceduralComponentBase*> m_components;
    std::string m_generatedSource;

    // Scratch of one compile: the processed components in walk order (children first) and
    // each one's first number, sorted by component.
    struct Numbering
    {
        const ProceduralComponentBase* m_component;
        UInt32 m_number;
    };
    Vector<const ProceduralComponentBase*> m_processed;
    Vector<Numbering> m_numbers;
    Vector<UInt64> m_resourceHandles;
    // What the entry's text was made from, and its identity (0: no text of ours): an equal
    // signature repacks the values and leaves the text alone.
    Vector<UInt64> m_signature;
    Vector<UInt64> m_nextSignature;
    UInt64 m_textIdentity = 0;
    // TREE_PROBLEM_* bits of the last compile: a problem is reported when it appears.
    UInt32 m_treeProblems = 0;

private:
    struct Walk;
    void visit(Walk& walk, const ProceduralComponentBase* component);
    void writeSignature(const ProceduralSystem& system, Vector<UInt64>& signature) const;
    void writeSource(const ProceduralSystem& system);
    // visit(number) for each component of `component`'s child object that has a number.
    template <typename Visit>
    void forEachChildNumber(const ProceduralSystem& system, const ProceduralComponentBase& component,
                            Visit&& visit) const;
};
} // namespace Internal
} // namespace Procedurals

FW_TYPE_RECORD(Procedurals::Internal::ProceduralState);
} // namespace Framework

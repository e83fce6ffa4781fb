#pragma once

// A component that merges a user's code into an engine program (a code node's text, or a code
// generator among its generators) checks the merged text before the program uses it: a text that
// does not compile would fail every draw or dispatch of the program, and the pass or the frame
// with them. What does not compile is left out instead, and said once.

#include "Framework/Map.h"
#include "Framework/Types.h"
#include "Framework/Vector.h"

#include <string>

namespace Framework::Rendering
{
class Kernel;
class Program;
class Shader;

// What a failed check says: "<kind> `<name>' <outcome>: program `<program>' does not compile with
// <culprit>:\n> <the compiler's errors>".
struct LeftOutReport
{
    const char* m_kind;    // "Background"
    const char* m_name;    // the component's node
    const char* m_outcome; // "is drawn without its generators"
    const char* m_culprit; // "code generator `Noise'"
    const char* m_program;
};

// What a failed check of a material's snippet together with another snippet of its mesh says:
// "The shading layers of material <m> and the <slot> of mesh <n> do not compile together in program
// `<program>' (<the user code on either side>); <outcome>:\n> <the compiler's errors>".
struct PairReport
{
    Int32 m_materialId;
    const char* m_materialCode; // the nodes of the material's user code ("code layer `Pulse'"), or ""
    const char* m_slot;         // "dissolve"
    Int32 m_meshId;
    const char* m_slotCode;     // the nodes of the other snippet's user code, or ""
    const char* m_outcome;      // "the mesh is drawn without the material's shading layers"
};

class SnippetCheck
{
public:
    // Whether a text compiles where it is checked, as `compiles(log)` finds (false with the
    // compiler's log). `key` names the text together with what it is checked against (Key): one
    // that did not compile is remembered and not tried again, its failure reported the first time
    // only, while the same text against anything else (another program, a switch turned, another
    // snippet bound beside it) is checked anew.
    template <typename Compiles>
    bool passes(UInt64 key, Compiles&& compiles, const LeftOutReport& report)
    {
        if (isRejected(key))
            return false;
        std::string log;
        if (compiles(log))
            return true;
        reject(key);
        Report(report, log);
        return false;
    }
    // The key of text `identifier` checked in the program named `program`, whose variant the text
    // and `context` (0 when the text alone decides) choose.
    static UInt64 Key(UInt64 identifier, const char* program, UInt64 context = 0);

    // passes() with `program`'s variant for `kernel` (a compute kernel or not) under the switches on
    // now and with the snippets bound to it now, the variant being what it is checked against; one
    // that compiles is kept for the draws and dispatches. Before the render passes are made
    // everything passes.
    bool passes(UInt64 identifier, Program& program, const Kernel* kernel, bool compute, const LeftOutReport& report);
    // passes() for the user's `snippet`, bound by the caller at `slot` of `program` and left bound
    // there. A variant that fails with it but compiles with `standIn` in its place is the snippet's
    // failure; one that fails with the stand-in too (or without one) is the engine's, reported where
    // it is dispatched or drawn: it passes here.
    bool passesInSlot(Program& program, UInt32 slot, const Shader& snippet, const Shader* standIn, const Kernel* kernel,
                      bool compute, const LeftOutReport& report);

    // Where a draw takes a material's snippet beside another snippet of its mesh (a dissolve, a
    // terrain), the two bound by the caller to `program` with the draw's switches: whether they
    // compile together. Each was checked beside the other slot's default when it was made, and the
    // engine's own texts compile together, but a user's code in either can still clash with the
    // other's text (it declares a name that only the other's variant holds): asked for pairs with
    // user code in one at least. A pair that fails is told once; the caller then draws without the
    // material's snippet.
    static bool PassesTogether(Program& program, const Kernel* kernel, const PairReport& report);
    // The pairs that did not compile together, whichever draw met them: by where they met (the
    // material, the mesh, and the program's variant but for its snippets), the variant the pair
    // made there. A project has as many such places as it draws materials beside meshes' snippets,
    // and a place forgets a pair only for the next that fails there (the user typing), so that each
    // pair is compiled and told once however many clash. Forgotten when a project is unloaded, so
    // that the next one tells its own. Main thread only.
    static Map<UInt64, UInt64> s_rejectedPairs;

    // Whether the text and what it was checked against, as `key` names them, did not compile (and
    // was reported).
    bool isRejected(UInt64 key) const;
    // Bounded while someone types: the oldest of the keys remembered is forgotten first.
    void reject(UInt64 key);
    void clear() { m_rejected.clear(); }

    static void Report(const LeftOutReport& report, const std::string& log);

private:
    Vector<UInt64> m_rejected;
};
} // namespace Framework::Rendering

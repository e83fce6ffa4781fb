/*
 * Compiles a program's variant ahead of its use to decide whether a user's text can stay in it,
 * and remembers failures by hash so that a known failure is neither compiled nor reported again.
 * The two member checks build a key and hand a compile callback to the passes() template, which
 * consults the object's short list of rejected keys. PassesTogether works without an object: it
 * checks two bound snippets at once and keeps its failures in a static map. All three answer true
 * without compiling until the render passes exist.
 */
#include "Framework/Rendering/SnippetCheck.h"

#include "Framework/Hash.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Shader.h"

#include <algorithm>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
bool VariantCompiles(Program& program, const Kernel* kernel, bool compute, std::string& log)
{
    return compute ? program.checkComputeProgram(kernel, log) : program.checkGraphicsProgram(kernel, log);
}

// The compute flag is hashed in too, so one text checked for a compute and for a graphics kernel
// gets two separate keys.
UInt64 VariantKey(UInt64 identifier, const Program& program, const Kernel* kernel, bool compute)
{
    return HashCombine(identifier, HashCombine(Internal::VariantIdentity(program, kernel), compute ? 1 : 0));
}
} // namespace

UInt64 SnippetCheck::Key(UInt64 identifier, const char* program, UInt64 context)
{
    return HashCombine(identifier, HashCombine(HashName(program), context));
}

bool SnippetCheck::passes(UInt64 identifier, Program& program, const Kernel* kernel, bool compute,
                          const LeftOutReport& report)
{
    // A runtime that renders nothing (no passes, maybe no context) compiles nothing either.
    if (!RenderPass::s_renderPassesCreated)
        return true;
    return passes(
        VariantKey(identifier, program, kernel, compute),
        [&](std::string& log) { return VariantCompiles(program, kernel, compute, log); }, report);
}

bool SnippetCheck::passesInSlot(Program& program, UInt32 slot, const Shader& snippet, const Shader* standIn,
                                const Kernel* kernel, bool compute, const LeftOutReport& report)
{
    if (!RenderPass::s_renderPassesCreated)
        return true;
    return passes(
        VariantKey(snippet.m_identifier, program, kernel, compute),
        [&](std::string& log) {
            if (VariantCompiles(program, kernel, compute, log) || standIn == nullptr)
                return true;
            // The second compile writes to its own log, so that `log` still holds the errors met
            // with the snippet when the failure is reported.
            std::string ignored;
            program.setShader(slot, standIn);
            const bool engineFails = !VariantCompiles(program, kernel, compute, ignored);
            // The snippet goes back before either answer is returned, since the caller counts on
            // it staying bound.
            program.setShader(slot, &snippet);
            return engineFails;
        },
        report);
}

Map<UInt64, UInt64> SnippetCheck::s_rejectedPairs;

bool SnippetCheck::PassesTogether(Program& program, const Kernel* kernel, const PairReport& report)
{
    if (!RenderPass::s_renderPassesCreated)
        return true;
    // A pair has no single text to name, so the identifier is 0 and the variant's identity alone
    // tells one pair from another.
    const UInt64 variant = VariantKey(0, program, kernel, false);
    // The ids go through UInt32 first so that a negative one is not sign-extended: -1 enters the
    // hash as 0xFFFFFFFF.
    const UInt64 place =
        HashCombine(HashCombine(UInt64(UInt32(report.m_materialId)), UInt64(UInt32(report.m_meshId))),
                    Internal::VariantIdentity(program, kernel, false));
    const auto rejected = s_rejectedPairs.find(place);
    // Another variant at the same place is not a match and is compiled below.
    if (rejected != s_rejectedPairs.end() && rejected->second == variant)
        return false;
    std::string log;
    if (program.checkGraphicsProgram(kernel, log))
        return true;
    // Overwrites the place's earlier variant, which keeps the map at one entry per place.
    s_rejectedPairs.insert_or_assign(place, variant);
    const bool both = report.m_materialCode[0] != '\0' && report.m_slotCode[0] != '\0';
    FW_FAIL(ERROR_CODE_INVALID_DATA,
            "The shading layers of material %d and the %s of mesh %d do not compile together in program `%s' "
            "(%s%s%s); %s:\n> %s",
            report.m_materialId, report.m_slot, report.m_meshId, program.m_name, report.m_materialCode,
            both ? "; " : "", report.m_slotCode, report.m_outcome, Internal::ErrorsFirst(log.c_str(), false).c_str());
    return false;
}

bool SnippetCheck::isRejected(UInt64 key) const
{
    return std::find(m_rejected.begin(), m_rejected.end(), key) != m_rejected.end();
}

void SnippetCheck::reject(UInt64 key)
{
    constexpr UInt32 kRemembered = 16;
    // With 16 keys held, keys 1 to 15 move down to 0 to 14, the last slot is dropped and the new
    // key takes its place. The ranges overlap, hence memmove.
    if (m_rejected.size() >= kRemembered)
    {
        std::memmove(m_rejected.data(), m_rejected.data() + 1, sizeof(UInt64) * (m_rejected.size() - 1));
        m_rejected.popBack();
    }
    m_rejected.pushBack(key);
}

void SnippetCheck::Report(const LeftOutReport& report, const std::string& log)
{
    // The warnings of the shared header's optional extensions would only hide the user's error.
    FW_FAIL(ERROR_CODE_INVALID_DATA, "%s `%s' %s: program `%s' does not compile with %s:\n> %s", report.m_kind,
            report.m_name != nullptr ? report.m_name : "", report.m_outcome, report.m_program, report.m_culprit,
            Internal::ErrorsFirst(log.c_str(), false).c_str());
}
} // namespace Framework::Rendering

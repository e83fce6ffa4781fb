/*
 * Maps the input list to an equally long output list on the thread pool. With no script loaded, a
 * clone is its input times the affector transform. Otherwise CNT and a common deadline are set up
 * first, then the runs go in parallel, and the warnings and the copy of the results follow once
 * they are done. The runs read m_lastResult as the previous frame left it, so it must not be
 * written before the parallel loop has returned.
 */
#include "Framework/Cloning/CodeAffector.h"

#include "Framework/Cloning/Affectors.h"
#include "Framework/OS.h"

#include <atomic>

namespace Framework::Cloning
{
CodeAffector::CodeAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<CodeAffector>(), entity, system)
{
}

CodeAffector::~CodeAffector()
{
    if (m_script.m_id != 0)
        m_script.destroy();
}

ErrorCode CodeAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (n == 0)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    const glm::mat4 T = m_matrix;
    if (m_script.m_id == 0)
    {
        // The transform stands on the right and so acts in the clone's own frame: a shift of 2 on
        // a clone scaled by 3 moves it 6.
        ParallelForEach(n, 64, [&](UInt32 i) { outMatrices[i] = inMatrices[i] * T; });
        return ERROR_CODE_NONE;
    }
    // Set before the loop because the runs share m_script; what differs per clone goes into a
    // local Value instead.
    m_script.m_parameters["CNT"].setNumber(static_cast<float>(n));

    // One budget for all of the frame's runs: each run is stopped at the frame's deadline, and
    // no run starts after it.
    const UInt64 deadline =
        OS::GetMonotonicNanoseconds() + UInt64(Scripting::Internal::kScriptTimeBudgetMilliseconds) * 1000000u;
    const UInt32 lastCount = m_lastResult.size();
    std::atomic<UInt32> leftOut{0};
    std::atomic<UInt32> refusedRuns{0};
    ParallelForEach(n, 1, [&](UInt32 i) {
        const glm::mat4& input = inMatrices[i];
        const auto keepLast = [&] {
            // The kept result already contains the transform of its frame. With 3 results kept and
            // 5 clones now, clones 3 and 4 fall back to their inputs.
            outMatrices[i] = i < lastCount ? m_lastResult[i] : input * T;
            leftOut.fetch_add(1, std::memory_order_relaxed);
        };
        if (OS::GetMonotonicNanoseconds() >= deadline)
            return keepLast();
        Scripting::Value variables;
        variables["ID"].setNumber(static_cast<float>(i));
        float elements[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                elements[3 * c + r] = input[c][r];
        variables["M"].setMatrix3(elements);
        variables["T"].setVector3(input[3]);
        bool refused = false;
        if (m_script.execute(variables, deadline, &refused) == ERROR_CODE_TIMED_OUT)
            return keepLast();
        if (refused)
            refusedRuns.fetch_add(1, std::memory_order_relaxed);

        // M comes back row by row (script row r in elements 3r..3r+2), so an untouched M
        // rebuilds the clone's own columns.
        const float* m = variables.find("M")->m_payload;
        const float* t = variables.find("T")->m_payload;
        glm::mat4 clone(1.0f);
        for (int c = 0; c < 3; ++c)
            clone[c] = glm::vec4(m[c], m[3 + c], m[6 + c], 0.0f);
        clone[3] = glm::vec4(t[0], t[1], t[2], 1.0f);
        outMatrices[i] = clone * T;
    });

    // The loop has returned, so the relaxed increments are all in.
    const UInt32 keptLast = leftOut.load();
    if (keptLast != 0 && !m_overBudget)
        FW_WARN("Code affector: the clones' scripts ran past this frame's budget of %u ms; %u of %u clones keep their "
                "last result",
                Scripting::Internal::kScriptTimeBudgetMilliseconds, keptLast, n);
    m_overBudget = keptLast != 0;
    const UInt32 refused = refusedRuns.load();
    if (refused != 0 && !m_outputRefused)
        FW_WARN("Code affector: the scripts of %u of %u clones left an M or T that is not finite or of the wrong type; "
                "what they left so keeps the clone's own",
                refused, n);
    m_outputRefused = refused != 0;
    // Kept results are copied along with new ones, so a clone left out for several frames holds
    // its last finished run.
    if (m_lastResult.resize(n))
        for (UInt32 i = 0; i < n; ++i)
            m_lastResult[i] = outMatrices[i];
    else
        m_lastResult.clear(); // without room for them the next frame starts from the inputs
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning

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
        ParallelForEach(n, 64, [&](UInt32 i) { outMatrices[i] = inMatrices[i] * T; });
        return ERROR_CODE_NONE;
    }
    m_script.m_parameters["CNT"].setNumber(static_cast<float>(n));

    // A script stopped at its time budget would stop every clone after it too: the first such
    // run ends the script's work for this frame.
    const UInt64 budget = UInt64(Scripting::Internal::kScriptTimeBudgetMilliseconds) * 1000000u;
    std::atomic<bool> exhausted{false};
    ParallelForEach(n, 1, [&](UInt32 i) {
        const glm::mat4& input = inMatrices[i];
        if (exhausted.load(std::memory_order_relaxed))
        {
            outMatrices[i] = input * T;
            return;
        }
        Scripting::Value variables;
        variables["ID"].setNumber(static_cast<float>(i));
        float elements[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                elements[3 * c + r] = input[c][r];
        variables["M"].setMatrix3(elements);
        variables["T"].setVector3(input[3]);
        const UInt64 start = OS::GetMonotonicNanoseconds();
        m_script.execute(variables);
        if (OS::GetMonotonicNanoseconds() - start >= budget)
            exhausted.store(true, std::memory_order_relaxed);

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
    if (exhausted.load())
        return FW_FAIL(ERROR_CODE_TIMED_OUT, "Code affector: a run took longer than %u ms; the remaining clones were left unchanged (0x%x: %s)",
                       Scripting::Internal::kScriptTimeBudgetMilliseconds, ERROR_CODE_TIMED_OUT,
                       GetErrorString(ERROR_CODE_TIMED_OUT));
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning

/*
 * Flattens a curve's cubic segments into vec4 elements and hands them to the GPU. The upload asks
 * for the size first, writes into mapped memory of that size, and only then readies the
 * destination and records the copy. The writer takes its room for granted, so the size must be
 * computed and accepted before it runs.
 */
#include "Framework/Splines/CurveBuffer.h"

#include "Framework/Rendering/Rendering.h"

#include <bit>

namespace Framework::Splines
{
UInt32 GetCurveBufferSize(const Curve* curve)
{
    const UInt32 n = curve != nullptr ? curve->m_segments.size() : 0;
    // A null or empty curve still takes 1 element, for the count, so 0 can only mean too many
    // segments.
    return n <= kMaxCurveBufferSegments ? 3 * n + 1 : 0;
}

void WriteCurveBuffer(const Curve* curve, glm::vec4* elements)
{
    const UInt32 n = curve != nullptr ? curve->m_segments.size() : 0;
    elements[0] = glm::vec4(std::bit_cast<float>(n));
    for (UInt32 k = 0; k < n; ++k)
    {
        const glm::vec3(&p)[4] = curve->m_segments[k].m_points;
        // Transposes four points into three axis rows: segment 1 fills elements 4, 5 and 6.
        for (int row = 0; row < 3; ++row)
            elements[3 * k + 1 + row] = glm::vec4(p[0][row], p[1][row], p[2][row], p[3][row]);
    }
}

ErrorCode UploadCurveBuffer(const Curve* curve, Rendering::BufferBase& curveBuffer)
{
    const UInt32 elementCount = GetCurveBufferSize(curve);
    // Zero implies a non-null curve, which is why the message can read its segment count.
    if (elementCount == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Unable to pack a curve of %u segments", curve->m_segments.size());
    const Rendering::BufferRange range =
        Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(elementCount);
    auto* elements = static_cast<glm::vec4*>(range.getMappedData());
    if (elements == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(elementCount)");
    WriteCurveBuffer(curve, elements);
    if (!curveBuffer.isCreated() || curveBuffer.getCapacity() != elementCount)
        if (const ErrorCode code = curveBuffer.create(elementCount); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_curveBuffer.create(elementCount)");
    if (const ErrorCode code = Rendering::RenderInterface::Copy(curveBuffer, range); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Copy(m_curveBuffer, curveBuffer)");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Splines

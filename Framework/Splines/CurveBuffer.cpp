#include "Framework/Splines/CurveBuffer.h"

#include <bit>

namespace Framework::Splines
{
UInt32 GetCurveBufferSize(const Curve* curve)
{
    const UInt32 n = curve != nullptr ? curve->m_segments.size() : 0;
    return n <= kMaxCurveBufferSegments ? 3 * n + 1 : 0;
}

void WriteCurveBuffer(const Curve* curve, glm::vec4* elements)
{
    const UInt32 n = curve != nullptr ? curve->m_segments.size() : 0;
    elements[0] = glm::vec4(std::bit_cast<float>(n));
    for (UInt32 k = 0; k < n; ++k)
    {
        const glm::vec3(&p)[4] = curve->m_segments[k].m_points;
        for (int row = 0; row < 3; ++row)
            elements[3 * k + 1 + row] = glm::vec4(p[0][row], p[1][row], p[2][row], p[3][row]);
    }
}
} // namespace Framework::Splines

#pragma once

#include "Framework/Logger.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec4.hpp>

namespace Framework::Rendering
{
class BufferBase;
}

namespace Framework::Splines
{
// The GPU form of a curve that shaders evaluate (Library/Spline.glsl): 3n + 1 vec4 for n
// segments. Element 0 holds n as uint bits in all four lanes; elements 3k + 1, 3k + 2 and
// 3k + 3 hold the x, y and z rows (P0, P1, P2, P3) of segment k. No curve packs as n = 0.
constexpr UInt32 kMaxCurveBufferSegments = (0xFFFFFFFFu - 1u) / 3u;

// Elements of the packed curve; 0 when its segments do not fit 32-bit element counts.
UInt32 GetCurveBufferSize(const Curve* curve);
// Writes GetCurveBufferSize(curve) elements.
void WriteCurveBuffer(const Curve* curve, glm::vec4* elements);
// Packs the curve (none: no segments) into this frame's constant ring and copies it into
// `curveBuffer`, a vec4 storage buffer made again only when its element count differs.
ErrorCode UploadCurveBuffer(const Curve* curve, Rendering::BufferBase& curveBuffer);
} // namespace Framework::Splines

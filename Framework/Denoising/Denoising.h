#pragma once

// What the engine's screen-space denoisers share: their base class, and the disocclusion mask
// that tells where last frame's image cannot be reused. The denoisers themselves are
// DiffuseDenoiser and SpecularDenoiser (the path tracer's two results) and GIDenoiser (photon
// mapping's indirect light).

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
class Texture2D;
}

namespace Framework::Denoising
{
// A screen-space filter that owns GPU resources; derived filters create and free them on their
// own terms. The record names the concrete class.
class FilterBase
{
public:
    explicit FilterBase(const TypeRecord* typeRecord) : m_typeRecord(typeRecord) {}
    virtual ~FilterBase() = default;
    FilterBase(const FilterBase&) = delete;
    FilterBase& operator=(const FilterBase&) = delete;

    // Bytes of GPU memory the filter holds (the path tracer's statistics add them up).
    virtual UInt64 getMemoryUsage() const { return 0; }

    const TypeRecord* m_typeRecord;
};

// Fills `disocclusionMask` (created, TEXEL_FORMAT_R8, the depth image's size) with 1 where a
// pixel's surface was not visible at its reprojected place last frame, by the depths of the two
// frames, 0 where its history holds. Code 2 for a mask that does not qualify; the switches,
// camera, program and pipeline states are as before the call on every way out.
ErrorCode WriteDisocclusionMask(Rendering::Texture2D& disocclusionMask);
} // namespace Framework::Denoising

namespace Framework
{
FW_TYPE_RECORD(Denoising::FilterBase);
} // namespace Framework

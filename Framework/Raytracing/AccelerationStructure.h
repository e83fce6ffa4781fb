#pragma once

// The one interface through which every ray tracer of the engine traces batches of rays against
// the scene's triangles. Tracing is GPU work recorded in submission order: a caller's kernels
// write rays (and, optionally, their count and first index into one-element buffers), one call
// traces the batch, and the caller's later kernels read one result per ray at the ray's own
// index. Nothing is read back and no call waits for the GPU.
//
// The lighting system owns the engine's structure (a Brickmap) and rebuilds it from its triangle
// stream in every pre-draw phase that needs it; see Brickmap.h and TriangleStream.h. A caller
// traces like this:
//
//     // rays: StorageBuffer<Raytracing::Ray>, hits: StorageBuffer<Raytracing::RayHit>,
//     // count: StorageBuffer<UInt32> written by the caller's ray-generation kernel
//     FW_TRY(accelerationStructure.intersectClosest(rays, hits, &count, nullptr));
//
// The range of a batch: without a count every element of `rays` is traced; with a count c,
// rays 0 to c - 1; with an offset o as well (only together with a count), rays o to o + c - 1.
// Rays at or beyond the element count of `rays` are never traced, and nothing outside the range
// is written to `hits`, which must have as many elements as `rays`.

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
class BufferBase;
struct BufferRange;
}

namespace Framework::Raytracing
{
class TriangleStream;

class AccelerationStructure
{
public:
    explicit AccelerationStructure(const TypeRecord* typeRecord) : m_typeRecord(typeRecord) {}
    virtual ~AccelerationStructure() = default;
    AccelerationStructure(const AccelerationStructure&) = delete;
    AccelerationStructure& operator=(const AccelerationStructure&) = delete;

    // Records the GPU work that makes the structure describe the stream's triangles as the GPU
    // holds them when it reaches this work; the stream must have been filled this frame.
    virtual ErrorCode build(const TriangleStream& triangleStream) = 0;
    // Per ray in range: RAY_OCCLUDED when any triangle lies within its extent (4-byte results).
    virtual ErrorCode intersectAny(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                                   const Rendering::BufferBase* count, const Rendering::BufferBase* offset) = 0;
    // Per ray in range: its nearest hit or a miss (16-byte RayHit results).
    virtual ErrorCode intersectClosest(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                                       const Rendering::BufferBase* count, const Rendering::BufferBase* offset) = 0;
    // intersectClosest with the rays passing through some shapes of the stream last built: shape
    // s is passed through when bit s % 32 of word s / 32 of `ignoredShapes` (32-bit words) is
    // set; shapes past the range's words are met as usual.
    virtual ErrorCode intersectClosestIgnoring(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                                               const Rendering::BufferBase* count, const Rendering::BufferBase* offset,
                                               const Rendering::BufferRange& ignoredShapes) = 0;
    // GPU bytes held.
    virtual UInt64 getMemoryUsage() const { return 0; }

    const TypeRecord* m_typeRecord; // of the most derived class
};
} // namespace Framework::Raytracing

namespace Framework
{
FW_TYPE_RECORD(Raytracing::AccelerationStructure);
} // namespace Framework

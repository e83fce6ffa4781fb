#pragma once

// The triangles of the scene's mesh instances in world space, gathered on the GPU into one
// buffer: what the brickmap is built from and traced against. Beside the triangles it keeps one
// shape record and one mesh data record per captured instance (how the consumers of a hit get
// back to the instance, its mesh and its vertices), the bounds of every triangle and the box of
// the whole stream. The GLSL side of the records is Media/Shaders/Library/TriangleStream.glsl.
//
// The lighting system refills its stream in every pre-draw phase that needs ray tracing:
// clear(), then capture(instances, count). Only the GPU knows how many triangles were captured;
// the stream reads the need back five frames later and grows then. Main thread only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Vector.h"

#include <cstddef>

namespace Framework::Rendering
{
struct RenderInstance;
}

namespace Framework::Raytracing
{
// One captured triangle, 48 bytes: its world-space vertices, the shape index of its instance and
// its index within that instance's mesh (the first index of its three is 3 x m_triangleIndex).
struct TriangleRecord
{
    float m_v0[3];
    UInt32 m_shapeIndex;
    float m_v1[3];
    UInt32 m_triangleIndex;
    float m_v2[3];
    UInt32 m_reserved;
};
static_assert(sizeof(TriangleRecord) == 48);
static_assert(offsetof(TriangleRecord, m_shapeIndex) == 12 && offsetof(TriangleRecord, m_v1) == 16 &&
              offsetof(TriangleRecord, m_triangleIndex) == 28 && offsetof(TriangleRecord, m_v2) == 32);

// Where a captured instance's mesh lies in the vertex data store, from its draw command: index
// i of triangle t is IndexBuffer[m_firstIndex + 3t + i], its vertex VertexBuffer[m_baseVertex + index].
struct ShapeRecord
{
    UInt32 m_firstIndex;
    UInt32 m_baseVertex;
};
static_assert(sizeof(ShapeRecord) == 8);

// The stream's bounding box; all zero while it holds no triangle. The w components are unused.
struct BoundingBoxRecord
{
    float m_minimum[4];
    float m_maximum[4];
};
static_assert(sizeof(BoundingBoxRecord) == 32);

// The mesh data record is the instance's draw constants, Rendering::MeshData.

class TriangleStream
{
public:
    static constexpr UInt32 maxShapeCount = 0x8000;     // the scene's Instance capacity
    static constexpr UInt32 maxTriangleCount = 0x80000; // the capacity after create()

    TriangleStream();
    ~TriangleStream();
    TriangleStream(const TriangleStream&) = delete;
    TriangleStream& operator=(const TriangleStream&) = delete;

    // Creates the buffers at the initial capacity and clears; stops at the first failure.
    ErrorCode create();
    // Frees every buffer, the read-back ring included, and forgets the grown capacity.
    ErrorCode destroy();
    // Empties the stream: no shape, no triangle, an all-zero box. Code 5 before create().
    ErrorCode clear();
    // Appends the triangles of `instanceCount` render instances (a CPU array). Triangles beyond
    // the capacity are dropped for the frame; the need reaches the read-back ring in full and
    // the capacity grows to 1.5 times it five frames later. On failure the stream keeps the
    // shapes it had before the call.
    ErrorCode capture(const Rendering::RenderInstance* instanceBuffer, UInt32 instanceCount);

    const Rendering::StorageBuffer<UInt32>& getTriangleCountBuffer() const { return m_triangleCountBuffer; }
    const Rendering::StorageBuffer<TriangleRecord>& getTriangleBuffer() const { return m_triangleBuffer; }
    const Rendering::StorageBuffer<BoundingBoxRecord>& getAABBBuffer() const { return m_aabbBuffer; }
    const Rendering::StorageBuffer<ShapeRecord>& getShapeBuffer() const { return m_shapeBuffer; }
    const Rendering::StorageBuffer<Rendering::MeshData>& getMeshDataBuffer() const { return m_meshDataBuffer; }
    UInt32 getShapeCount() const { return m_shapeCount; }
    // The id of the instance behind each shape (its render instance's m_instanceId, -1 for a
    // record made without one), by shape index: how a tracer tells which instances it meets.
    const Vector<Int32>& getShapeInstanceIds() const { return m_shapeInstanceIds; }
    // Triangles the stream can hold: the element count of its triangle buffer.
    UInt32 getCapacity() const { return m_triangleBuffer.getCapacity(); }

    // The capacity for a reported need: 1.5 times it rounded up, computed wide and capped where
    // the triangle buffer would pass `maxBlockBytes` (a storage block's size limit).
    static UInt64 GrowCapacity(UInt64 need, UInt64 maxBlockBytes);

    const TypeRecord* m_typeRecord;
    UInt32 m_shapeCount = 0;
    Rendering::StorageBuffer<BoundingBoxRecord> m_aabbBuffer;
    Rendering::StorageBuffer<ShapeRecord> m_shapeBuffer;
    Rendering::StorageBuffer<Rendering::MeshData> m_meshDataBuffer;
    Rendering::StorageBuffer<float> m_minBoundsXBuffer;
    Rendering::StorageBuffer<float> m_minBoundsYBuffer;
    Rendering::StorageBuffer<float> m_minBoundsZBuffer;
    Rendering::StorageBuffer<float> m_maxBoundsXBuffer;
    Rendering::StorageBuffer<float> m_maxBoundsYBuffer;
    Rendering::StorageBuffer<float> m_maxBoundsZBuffer;
    Rendering::StorageBuffer<TriangleRecord> m_triangleBuffer;
    Rendering::StorageBuffer<UInt32> m_triangleCountBuffer;
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackCounter;
    Vector<Int32> m_shapeInstanceIds; // one per shape, kept with m_shapeCount

private:
    ErrorCode createTriangleBuffers(UInt32 maxTriangleCount);
    ErrorCode recordCapture(const Rendering::RenderInstance* instanceBuffer, UInt32 instanceCount);
};
} // namespace Framework::Raytracing

namespace Framework
{
FW_TYPE_RECORD(Raytracing::TriangleStream);
FW_TYPE_RECORD(Raytracing::TriangleRecord);
} // namespace Framework

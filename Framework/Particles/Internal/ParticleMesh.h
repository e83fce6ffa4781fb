#pragma once

// One frame's mesh instances as tables a kernel samples from: per instance its first triangle
// (a prefix sum of the triangle counts) and the total, and, for sampling by area, per triangle
// the running sum of the areas (a float CDF) with the total area. The mesh emitter and the mesh
// affector each own one and rescan it every frame; their kernels then bind the tables as
// "InstanceIndexBuffer", "TriangleCountBuffer" and "TriangleIndexBuffer", and the total area as
// "TriangleAreaBuffer".
//
// The triangle count is known on the GPU only: the table is sized from a CPU estimate and from
// the count read back five frames later, never by waiting. Main thread only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

#include <atomic>

namespace Framework::Rendering
{
class Program;
struct RenderInstance;
}

namespace Framework::Particles::Internal
{
class ParticleMesh
{
public:
    // The largest triangle table a read-back count may ask for: a count the GPU wrote is bounded
    // by this and by a small multiple of the CPU estimate before it sizes anything.
    static constexpr UInt32 kMaxTriangleCount = 33554432;
    static constexpr UInt32 kMaxEstimateFactor = 4;

    ParticleMesh() = default;
    ~ParticleMesh();
    ParticleMesh(const ParticleMesh&) = delete;
    ParticleMesh& operator=(const ParticleMesh&) = delete;

    // The instances of `drawCommandBuffer` (one draw command each, m_count instances): their
    // first triangles and the total count. Leaves the triangle table as it was.
    ErrorCode scanInstances(const Rendering::BufferRange& drawCommandBuffer);
    // scanInstances, then every triangle's area from a draw of the instances (their world
    // transforms in `meshDataBuffer`, 64-byte records), summed into the CDF and the total.
    // `instanceBuffer` is the CPU side of the same instances, in the same order.
    ErrorCode scanTriangles(const Rendering::RenderInstance* instanceBuffer, const Rendering::BufferRange& drawCommandBuffer,
                            const Rendering::BufferRange& meshDataBuffer);
    ErrorCode destroy();

    // The triangles of `count` instances as far as the CPU knows them: per instance the larger
    // of its own index count and its geometry's in the scene's table, over 3, summed in 64 bits
    // and kept within 32.
    static UInt32 EstimateTriangleCount(const Rendering::RenderInstance* instanceBuffer, UInt32 count);
    // The triangle table's size: the read-back count (0 while none came back) bounded by
    // kMaxEstimateFactor x the estimate and by kMaxTriangleCount, and at least the estimate.
    static UInt32 ChooseTriangleCount(UInt32 readbackCount, UInt32 estimate);

    // One frame's sources, made from a list of instances: their draw records (as their meshes
    // alone, in the meshes' own space), draw commands and 64-byte records, and the tables scanned
    // from them (by area or by triangle). With no drawable instance the ranges still hold one
    // element each, so a pass can bind them, and the tables say there is nothing to sample.
    struct Sources
    {
        UInt32 m_count = 0;
        const Rendering::RenderInstance* m_instances = nullptr;
        Rendering::BufferRange m_drawCommandBuffer;
        Rendering::BufferRange m_meshDataBuffer;
    };
    // The names a sampling kernel reads the sources under.
    struct SamplingParameters
    {
        UInt32 m_meshDataBuffer, m_drawCommandBuffer, m_instanceIndexBuffer, m_triangleCountBuffer,
            m_triangleIndexBuffer, m_indexBuffer, m_vertexBuffer;

        // The same names of any program that declares them (the emit and affect programs).
        template <typename P>
        static SamplingParameters Of(const P& program)
        {
            return {program.MeshDataBuffer,      program.DrawCommandBuffer, program.InstanceIndexBuffer,
                    program.TriangleCountBuffer, program.TriangleIndexBuffer, program.IndexBuffer,
                    program.VertexBuffer};
        }
    };

    // The draw record of `instance` into the next slot of `instances` unless it cannot be drawn;
    // worker threads call it at once, `counter` being all they share.
    static void CollectInstance(const ObjectRef<Instance>& instance, Rendering::RenderInstance* instances,
                                std::atomic<UInt32>& counter);
    // Collects `meshes` on the thread pool (groups of 64; one group runs here), writes their draw
    // commands and scans them, by area or by triangle. Without a drawable instance it stops after
    // the collection unless `scanEmpty` asks for tables that say so.
    ErrorCode prepareSources(const Vector<ObjectRef<Instance>>& meshes, bool byArea, bool scanEmpty, Sources& sources);
    // Binds the sources and the vertex data store (texel views where the kernel reads them so).
    void bindSources(Rendering::Program& program, const SamplingParameters& parameters, const Sources& sources) const;

    Rendering::StorageBuffer<UInt32> m_instanceIndexBuffer; // per instance: count, then first triangle
    Rendering::StorageBuffer<float> m_triangleAreaBuffer;   // the total area
    Rendering::StorageBuffer<UInt32> m_triangleCountBuffer; // the total triangle count
    // Per triangle: its area, then the running sum of the areas before it. One element more than
    // the triangles, so that the sum over all of them lands in the table too.
    Rendering::StorageBuffer<float> m_triangleIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_asyncReadbackState;
    UInt32 m_maxTriangleCount = 0; // the triangles the last scanTriangles could hold

    Rendering::RenderInstance* m_collectedInstances = nullptr; // this frame's records while collecting
    std::atomic<UInt32> m_collectedCount{0};

private:
    ErrorCode writeInstances(const Rendering::BufferRange& drawCommandBuffer);
};
} // namespace Framework::Particles::Internal

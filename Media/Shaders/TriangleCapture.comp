// The compute half of a triangle-stream capture (the draw that writes the triangles is in
// TriangleCapture.vert and .geom). RWTriangleCountBuffer counts this capture's triangles from
// AllocateTriangleBlocks to ResolveTriangleStream, which makes it the stream's total again;
// TriangleOffsetBuffer holds the triangles the stream had before the capture.

#include "Library/TriangleStream.glsl"

struct DrawCommand
{
    uint indexCount;
    uint instanceCount;
    uint firstIndex;
    uint baseVertex;
    uint baseInstance;
};

layout(std430) readonly buffer DrawCommandBuffer { DrawCommand drawCommands[]; };
layout(std430) readonly buffer MeshDataBuffer { MeshDataRecord meshData[]; };
layout(std430) writeonly buffer RWShapeBuffer { ShapeRecord shapes[]; };
layout(std430) writeonly buffer RWMeshDataBuffer { MeshDataRecord shapeMeshData[]; };
layout(std430) writeonly buffer RWTriangleBlockBuffer { uint triangleBlocks[]; };
layout(std430) buffer RWTriangleCountBuffer { uint triangleCount[]; };
layout(std430) readonly buffer TriangleOffsetBuffer { uint triangleOffset[]; };
layout(std430) writeonly buffer RWAsyncReadbackBuffer { uint readback[]; };
layout(std430) buffer RWAABBBuffer { BoundingBoxRecord streamBounds[]; };

// Element 0 of each holds the capture's extreme after the reductions.
uniform samplerBuffer MinBoundsXBuffer;
uniform samplerBuffer MinBoundsYBuffer;
uniform samplerBuffer MinBoundsZBuffer;
uniform samplerBuffer MaxBoundsXBuffer;
uniform samplerBuffer MaxBoundsYBuffer;
uniform samplerBuffer MaxBoundsZBuffer;

uniform uint MaxTriangleCount;
uniform uint ShapeCount;
uniform uint Count;

// A saturating sum: a scene whose triangles exceed 32 bits reports the largest need rather than
// a small one, and blocks past it start beyond every capacity.
uint AddSaturated(uint a, uint b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

shared uint s_blockStarts[64];
shared uint s_runTotal;

// One group of 64 for the whole capture, over the instances in runs of 64: each instance's triangle
// block, shape and mesh data records. A block starts where the triangles of the instances before
// it end, so the stream holds the instances in their order, whatever order threads run in (the
// brickmap's lists and every hit's triangle follow the stream). An instance beyond the shape
// records' capacity is dropped with all of its triangles.
_kernel void AllocateTriangleBlocks()
{
    uint t = gl_LocalInvocationID.x;
    uint total = 0u;
    for (uint first = 0u; first < Count; first += 64u) // uniform: every thread runs every round
    {
        uint i = first + t;
        bool listed = i < Count && i < uint(drawCommands.length()) && i < uint(triangleBlocks.length());
        uint shape = ShapeCount + i;
        uint n = 0u;
        if (listed && shape >= ShapeCount && shape < uint(shapes.length()) && shape < uint(shapeMeshData.length()))
        {
            DrawCommand command = drawCommands[i];
            n = command.indexCount / 3u;
            shapes[shape] = ShapeRecord(command.firstIndex, command.baseVertex);
            if (i < uint(meshData.length()))
                shapeMeshData[shape] = meshData[i];
        }
        s_blockStarts[t] = n;
        barrier();
        if (t == 0u)
        {
            uint start = total;
            for (uint k = 0u; k < 64u; ++k)
            {
                uint count = s_blockStarts[k];
                s_blockStarts[k] = start;
                start = AddSaturated(start, count);
            }
            s_runTotal = start;
        }
        barrier();
        if (listed)
            triangleBlocks[i] = n != 0u ? s_blockStarts[t] : 0u;
        total = s_runTotal;
        barrier();
    }
    if (t == 0u)
        triangleCount[0] = total;
}

// Reports what the stream needed this frame (before, plus reserved) and cuts the capture's count
// to the room left, so the reductions, the resolve and the brickmap never see more than fits.
_kernel void CheckForTriangleStreamOverflow()
{
    uint offset = triangleOffset[0];
    uint reserved = triangleCount[0];
    readback[0] = reserved > 0xFFFFFFFFu - offset ? 0xFFFFFFFFu : offset + reserved;
    uint room = MaxTriangleCount > offset ? MaxTriangleCount - offset : 0u;
    triangleCount[0] = min(reserved, room);
}

// Merges the capture's reduced bounds into the stream's box (which is all zero while the stream
// is empty, so the first capture replaces it) and makes the count the stream's total.
_kernel void ResolveTriangleStream()
{
    uint offset = triangleOffset[0];
    uint count = triangleCount[0];
    if (count != 0u)
    {
        vec3 minimum = vec3(texelFetch(MinBoundsXBuffer, 0).x, texelFetch(MinBoundsYBuffer, 0).x, texelFetch(MinBoundsZBuffer, 0).x);
        vec3 maximum = vec3(texelFetch(MaxBoundsXBuffer, 0).x, texelFetch(MaxBoundsYBuffer, 0).x, texelFetch(MaxBoundsZBuffer, 0).x);
        if (offset != 0u)
        {
            minimum = min(minimum, streamBounds[0].minimum.xyz);
            maximum = max(maximum, streamBounds[0].maximum.xyz);
        }
        streamBounds[0] = BoundingBoxRecord(vec4(minimum, 0.0), vec4(maximum, 0.0));
    }
    triangleCount[0] = min(offset + count, max(MaxTriangleCount, offset));
}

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
// Per ReduceBounds group: the minimum's x, y, z, then the maximum's.
layout(std430) buffer BoundsPartialBuffer { float boundsPartials[]; };

// Each triangle's bounds at its place in the capture (CaptureTriangles writes them).
uniform samplerBuffer MinBoundsXBuffer;
uniform samplerBuffer MinBoundsYBuffer;
uniform samplerBuffer MinBoundsZBuffer;
uniform samplerBuffer MaxBoundsXBuffer;
uniform samplerBuffer MaxBoundsYBuffer;
uniform samplerBuffer MaxBoundsZBuffer;

uniform uint MaxTriangleCount;
uniform uint ShapeCount;
uniform uint Count;
// The groups ReduceBounds runs.
uniform uint BoundsGroupCount;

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

// The group's extremes, left in thread 0's minimum and maximum.
shared vec3 s_minimum[128];
shared vec3 s_maximum[128];

void ReduceBoundsInGroup(uint t, inout vec3 minimum, inout vec3 maximum)
{
    s_minimum[t] = minimum;
    s_maximum[t] = maximum;
    barrier();
    for (uint stride = 64u; stride > 0u; stride >>= 1u)
    {
        if (t < stride)
        {
            s_minimum[t] = min(s_minimum[t], s_minimum[t + stride]);
            s_maximum[t] = max(s_maximum[t], s_maximum[t + stride]);
        }
        barrier();
    }
    minimum = s_minimum[0];
    maximum = s_maximum[0];
}

// BoundsGroupCount groups of 128 threads, each thread over every (128 x BoundsGroupCount)th place
// of all six bounds buffers at once, so the box takes two dispatches (this and
// ResolveTriangleStream, which reduces the groups' extremes) rather than two per buffer, and a
// few groups whatever the capacity (llvmpipe pays for every group, empty or not). The places
// the capture cut off were never written and are skipped.
_kernel void ReduceBounds()
{
    uint t = gl_LocalInvocationID.x;
    uint count = min(triangleCount[0], uint(textureSize(MinBoundsXBuffer)));
    vec3 minimum = vec3(uintBitsToFloat(0x7F800000u));
    vec3 maximum = -minimum;
    for (uint i = gl_WorkGroupID.x * 128u + t; i < count; i += BoundsGroupCount * 128u)
    {
        minimum = min(minimum, vec3(texelFetch(MinBoundsXBuffer, int(i)).x, texelFetch(MinBoundsYBuffer, int(i)).x,
                                    texelFetch(MinBoundsZBuffer, int(i)).x));
        maximum = max(maximum, vec3(texelFetch(MaxBoundsXBuffer, int(i)).x, texelFetch(MaxBoundsYBuffer, int(i)).x,
                                    texelFetch(MaxBoundsZBuffer, int(i)).x));
    }
    ReduceBoundsInGroup(t, minimum, maximum);
    uint partial = 6u * gl_WorkGroupID.x;
    if (t == 0u && partial + 6u <= uint(boundsPartials.length()))
    {
        boundsPartials[partial] = minimum.x;
        boundsPartials[partial + 1u] = minimum.y;
        boundsPartials[partial + 2u] = minimum.z;
        boundsPartials[partial + 3u] = maximum.x;
        boundsPartials[partial + 4u] = maximum.y;
        boundsPartials[partial + 5u] = maximum.z;
    }
}

// One group of 128: reduces ReduceBounds' groups, merges the capture's box into the stream's
// (which is all zero while the stream is empty, so the first capture replaces it) and makes the
// count the stream's total.
_kernel void ResolveTriangleStream()
{
    uint t = gl_LocalInvocationID.x;
    uint offset = triangleOffset[0];
    uint count = triangleCount[0];
    uint groups = min(BoundsGroupCount, uint(boundsPartials.length()) / 6u);
    vec3 minimum = vec3(uintBitsToFloat(0x7F800000u));
    vec3 maximum = -minimum;
    for (uint group = t; group < groups; group += 128u)
    {
        uint partial = 6u * group;
        minimum = min(minimum, vec3(boundsPartials[partial], boundsPartials[partial + 1u], boundsPartials[partial + 2u]));
        maximum = max(maximum, vec3(boundsPartials[partial + 3u], boundsPartials[partial + 4u], boundsPartials[partial + 5u]));
    }
    ReduceBoundsInGroup(t, minimum, maximum);
    if (t != 0u)
        return;
    if (count != 0u)
    {
        if (offset != 0u)
        {
            minimum = min(minimum, streamBounds[0].minimum.xyz);
            maximum = max(maximum, streamBounds[0].maximum.xyz);
        }
        streamBounds[0] = BoundingBoxRecord(vec4(minimum, 0.0), vec4(maximum, 0.0));
    }
    triangleCount[0] = min(offset + count, max(MaxTriangleCount, offset));
}

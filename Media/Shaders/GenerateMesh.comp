// Marching cubes over a distance field sampled at the centres of a grid's cells (SDFBuffer,
// GridResolution samples spanning the box from GridBias, of size GridScale).
//
// A cell joins eight neighbouring samples; corner bit i of its case is set when corner i lies
// inside (below IsoSurfaceThreshold), with the corner and edge numbering of the triangle table.
// An edge of the grid is named by its origin, the sample at its lower end, and its axis.
//
// EvaluateCells: one thread per sample. A sample is listed when it is a cell with triangles or
// the origin of cut edges (up to three, along +x, +y, +z); the listed sample at slot s gives its
// cut edges the vertices 3 s + axis, and keeps s in EdgeVertexBuffer, where the cells on all
// sides of an edge find its one vertex. A cell with triangles takes room for their indices from
// the index count, which so counts every index the surface needs; its triangles are written
// when that room lies within the capacity (three indices for each of MaxTriangleCount
// triangles). The list holds no more than MaxTriangleCount samples, so the vertices stay within
// the capacity too; a sample past the list has no vertices, and the triangles that need them are
// dropped (collapsed). A cell with room but past the list collapses its triangles itself.
// WriteMarchingCubesArgs: the emission's dispatch over the listed cells, the needed triangles
// into this frame's read-back slot, and the indices written (the count cut to the capacity) as
// the mesh's index count in ProceduralMeshBuffer.
// EmitTriangles: one thread per listed sample writes its cut edges' vertices, then, for a cell
// with room, its triangles as indices of their edges' vertices, facing out of the inside. A
// vertex lies where the field crosses the threshold along its edge, interpolated from the
// edge's lower corner. Normals come from central differences of the filtered field a tenth of a
// cell (of the box's longest side) apart. With USE_FLAT_NORMALS each triangle takes three
// vertices of its own with its plane's normal, and so it does with UNSHARED_VERTICES (a grid too
// large for the table of edge vertices, which is then not bound), the normals then from the
// field as above; the vertices then follow the indices one to one, and only cells are listed.
// WriteProceduralMesh: the kept index count, cut to the capacity, as the mesh's index count
// again (cached triangles).
// WriteProceduralVertexCount: the kept count's triangles into one more read-back slot.
//
// Every index taken from a buffer, a table or the grid is checked before it is used.

#include "Library/Vertex.glsl"

#if defined(USE_FLAT_NORMALS) || defined(UNSHARED_VERTICES)
#define EMIT_UNSHARED_VERTICES
#endif

uniform sampler3D SDFBuffer;
// The same field as an image: the corners' point reads load as an image far cheaper than through
// the sampler, which only the normals' filtered reads need.
layout(r16f) uniform readonly image3D SDFImage;

layout(std430) buffer CellBuffer { uint cells[]; };              // listed samples: x + X (y + Y z)
layout(std430) buffer CellCountBuffer { uint cellCounts[]; };     // the listed samples
layout(std430) writeonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430) buffer VertexCountBuffer { uint vertexCounts[]; }; // every index the surface needs
layout(std430) buffer VertexIndexBuffer { uint cellVertices[]; }; // the listed samples' first indices
// Per sample with cut edges, x + X (y + Y z): its slot in the list, or kNoSlot.
layout(std430) buffer EdgeVertexBuffer { uint edgeVertices[]; };
layout(std430) readonly buffer NumVerticesBuffer { uint numVertices[]; };
layout(std430) readonly buffer TriangleTableBuffer { int triangleTable[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) writeonly buffer ProceduralMeshBuffer { uint proceduralIndexCounts[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };

uniform vec3 GridBias;
uniform vec3 GridScale;
uniform uvec3 GridResolution;
uniform vec3 GridResolutionInverse;
uniform float IsoSurfaceThreshold;
uniform uint ProceduralMeshIndex;
uniform uint MaxTriangleCount;
uniform vec3 FieldDerivatives;
uniform uint FirstIndex;
uniform uint BaseVertex;
uniform uint GroupSize;

const ivec3 kCorners[8] = ivec3[8](ivec3(0, 0, 0), ivec3(1, 0, 0), ivec3(1, 1, 0), ivec3(0, 1, 0),
                                   ivec3(0, 0, 1), ivec3(1, 0, 1), ivec3(1, 1, 1), ivec3(0, 1, 1));
const ivec2 kEdges[12] = ivec2[12](ivec2(0, 1), ivec2(1, 2), ivec2(2, 3), ivec2(3, 0), ivec2(4, 5), ivec2(5, 6),
                                   ivec2(6, 7), ivec2(7, 4), ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));

// An edge's origin, as bit sets over the twelve edges: those whose lower corner lies one step up
// x, y or z from the cell's first corner.
const uint kEdgeOriginX = 0x622u; // edges 1, 5, 9, 10
const uint kEdgeOriginY = 0xC44u; // edges 2, 6, 10, 11
const uint kEdgeOriginZ = 0x0F0u; // edges 4, 5, 6, 7
// A sample past the list, and a listed sample without triangles to write.
const uint kNoSlot = 0xFFFFFFFFu;
const uint kNoIndex = 0xFFFFFFFFu;

// The samples the kernels may read: the grid, within the texture actually bound.
uvec3 SampleCount()
{
    return min(GridResolution, uvec3(max(imageSize(SDFImage), ivec3(0))));
}

// True when the cell's eight corners are samples of the grid.
bool IsCell(uvec3 cell)
{
    uvec3 samples = SampleCount();
    return all(greaterThan(samples, uvec3(1u))) && all(lessThan(cell, samples - 1u));
}

// The cell's corner values and its case.
uint LoadCell(ivec3 cell, out float corners[8])
{
    uint caseIndex = 0u;
    for (int i = 0; i < 8; ++i)
    {
        corners[i] = imageLoad(SDFImage, cell + kCorners[i]).r;
        if (corners[i] < IsoSurfaceThreshold)
            caseIndex |= 1u << uint(i);
    }
    return caseIndex;
}

// Vertices of a case's triangles: a multiple of three, at most fifteen.
uint CaseVertexCount(uint caseIndex)
{
    uint count = caseIndex < uint(numVertices.length()) ? min(numVertices[caseIndex], 15u) : 0u;
    return count - count % 3u;
}

// The triangle table's edge k of a case's triangles, or -1 past the table.
int TableEdge(uint caseIndex, uint k)
{
    uint entry = caseIndex * 16u + k;
    int edge = entry < uint(triangleTable.length()) ? triangleTable[entry] : -1;
    return edge >= 0 && edge <= 11 ? edge : -1;
}

// Where the field crosses the threshold along one of the cell's edges, in grid units (sample i
// at i). Interpolated from the edge's lower corner, whichever cell asks, so the cells on either
// side of an edge find the very same point.
vec3 EdgePoint(ivec3 cell, int edge, in float corners[8])
{
    int a = kEdges[edge].x;
    int b = kEdges[edge].y;
    ivec3 ca = kCorners[a];
    ivec3 cb = kCorners[b];
    if (ca.x + ca.y + ca.z > cb.x + cb.y + cb.z)
    {
        int swapped = a;
        a = b;
        b = swapped;
        ca = kCorners[a];
        cb = kCorners[b];
    }
    // One corner is inside and the other is not, so the two values differ.
    float t = clamp((IsoSurfaceThreshold - corners[a]) / (corners[b] - corners[a]), 0.0, 1.0);
    return vec3(cell + ca) + t * vec3(cb - ca);
}

vec3 WorldPosition(vec3 grid)
{
    return GridBias + (grid + 0.5) * GridScale * GridResolutionInverse;
}

vec3 Direction(vec3 v, vec3 fallback)
{
    float length2 = dot(v, v);
    return length2 > 0.0 && !isinf(length2) ? v * inversesqrt(length2) : fallback;
}

vec3 FieldNormal(vec3 grid, vec3 fallback)
{
    vec3 uvw = (grid + 0.5) * GridResolutionInverse;
    vec3 d = FieldDerivatives;
    vec3 gradient = vec3(texture(SDFBuffer, uvw + vec3(d.x, 0.0, 0.0)).r - texture(SDFBuffer, uvw - vec3(d.x, 0.0, 0.0)).r,
                         texture(SDFBuffer, uvw + vec3(0.0, d.y, 0.0)).r - texture(SDFBuffer, uvw - vec3(0.0, d.y, 0.0)).r,
                         texture(SDFBuffer, uvw + vec3(0.0, 0.0, d.z)).r - texture(SDFBuffer, uvw - vec3(0.0, 0.0, d.z)).r);
    // Per unit of length: the steps differ between axes when the grid's cells are not cubes.
    return Direction(gradient / (2.0 * d * GridScale), fallback);
}

uint SampleIndex(uvec3 sampleCoord)
{
    return sampleCoord.x + GridResolution.x * (sampleCoord.y + GridResolution.y * sampleCoord.z);
}

// The sample's cut edges along +x, +y and +z (bits 0, 1, 2): corner 0 of its case against
// corners 1, 3 and 4, where those are samples.
uint SampleEdges(uvec3 sampleCoord, uint caseIndex)
{
    uvec3 far = (uvec3(caseIndex) >> uvec3(1u, 3u, 4u)) & 1u;
    uvec3 cut = uvec3(notEqual(far, uvec3(caseIndex & 1u))) & uvec3(lessThan(sampleCoord + 1u, SampleCount()));
    return cut.x | (cut.y << 1u) | (cut.z << 2u);
}

// Indices the mesh may take from FirstIndex: its capacity, within the store.
uint IndexLimit()
{
    uint store = uint(indices.length());
    return FirstIndex <= store ? min(3u * MaxTriangleCount, store - FirstIndex) : 0u;
}

_kernel void EvaluateCells()
{
    uvec3 sampleCoord = gl_GlobalInvocationID;
    uvec3 samples = SampleCount();
    if (any(greaterThanEqual(sampleCoord, samples)) || any(lessThan(samples, uvec3(2u))) ||
        vertexCounts.length() == 0 || cellCounts.length() == 0)
        return;
    // Corners past the grid's far faces load as 0: only the edges and the cell inside count.
    float corners[8];
    uint caseIndex = LoadCell(ivec3(sampleCoord), corners);
    uint at = SampleIndex(sampleCoord);
    // Without the table (faceted, or too large a grid) the vertices are the triangles' own.
    bool sharing = at < uint(edgeVertices.length());
    uint edges = sharing ? SampleEdges(sampleCoord, caseIndex) : 0u;
    uint count = IsCell(sampleCoord) ? CaseVertexCount(caseIndex) : 0u;

    uint first = kNoIndex;
    if (count != 0u)
    {
        first = atomicAdd(vertexCounts[0], count);
        first = first < 3u * MaxTriangleCount ? first : kNoIndex;
    }
    uint slot = kNoSlot;
    if (edges != 0u || first != kNoIndex)
    {
        slot = atomicAdd(cellCounts[0], 1u);
        slot = slot < min(MaxTriangleCount, min(uint(cells.length()), uint(cellVertices.length()))) ? slot : kNoSlot;
        if (slot != kNoSlot)
        {
            cells[slot] = at;
            cellVertices[slot] = first;
        }
    }
    if (edges != 0u)
        edgeVertices[at] = slot;
    // A cell with room but past the list is never emitted: its room would keep the indices of an
    // earlier frame. Its triangles collapse onto vertex 0, which slot 0's sample writes once the
    // surface has outgrown the capacity, as the list has when this sample found it full.
    if (first != kNoIndex && slot == kNoSlot)
    {
        uint indexLimit = IndexLimit();
        for (uint t = 0u; t < count && first + t <= indexLimit && indexLimit - (first + t) >= 3u; t += 3u)
        {
            indices[FirstIndex + first + t] = 0u;
            indices[FirstIndex + first + t + 1u] = 0u;
            indices[FirstIndex + first + t + 2u] = 0u;
        }
    }
}

// The index count cut to what the capacity holds.
uint WrittenIndexCount()
{
    return vertexCounts.length() > 0 ? min(vertexCounts[0], 3u * MaxTriangleCount) : 0u;
}

void PublishIndexCount()
{
    if (ProceduralMeshIndex < uint(proceduralIndexCounts.length()))
        proceduralIndexCounts[ProceduralMeshIndex] = WrittenIndexCount();
}

_kernel void WriteMarchingCubesArgs()
{
    uint listed = cellCounts.length() > 0 ? cellCounts[0] : 0u;
    listed = min(listed, min(MaxTriangleCount, min(uint(cells.length()), uint(cellVertices.length()))));
    uint groupSize = max(GroupSize, 1u);
    if (dispatchCommand.length() >= 3)
    {
        dispatchCommand[0] = listed / groupSize + (listed % groupSize != 0u ? 1u : 0u);
        dispatchCommand[1] = 1u;
        dispatchCommand[2] = 1u;
    }
    if (readback.length() > 0)
        readback[0] = vertexCounts.length() > 0 ? vertexCounts[0] / 3u : 0u;
    PublishIndexCount();
}

void WriteVertex(uint v, vec3 position, vec3 normal)
{
    Vertex vertex;
    vertex.position = vec4(position, 1.0);
    vertex.normal = vec4(normal, 0.0);
    vertex.uv0 = vec2(0.0);
    vertex.uv1 = vec2(0.0);
    vertices[BaseVertex + v] = vertex;
}

#ifndef EMIT_UNSHARED_VERTICES
// The vertex of one of the cell's cut edges: three for each slot of the list before its origin's,
// plus its axis; past any capacity when its origin is not listed.
uint EdgeVertex(uvec3 cell, int edge)
{
    uint bit = 1u << uint(edge);
    uvec3 origin = cell + uvec3((kEdgeOriginX & bit) != 0u ? 1u : 0u, (kEdgeOriginY & bit) != 0u ? 1u : 0u,
                                (kEdgeOriginZ & bit) != 0u ? 1u : 0u);
    uint at = SampleIndex(origin);
    uint slot = at < uint(edgeVertices.length()) ? edgeVertices[at] : kNoSlot;
    return slot < MaxTriangleCount ? 3u * slot + (edge >= 8 ? 2u : uint(edge) & 1u) : kNoIndex;
}
#endif

_kernel void EmitTriangles()
{
    uint slot = gl_GlobalInvocationID.x;
    uint listed = cellCounts.length() > 0 ? cellCounts[0] : 0u;
    if (slot >= min(listed, min(MaxTriangleCount, min(uint(cells.length()), uint(cellVertices.length())))))
        return;
    uint index = cells[slot];
    uint first = cellVertices[slot];
    uvec3 resolution = max(GridResolution, uvec3(1u));
    uvec3 sampleCoord = uvec3(index % resolution.x, (index / resolution.x) % resolution.y, index / (resolution.x * resolution.y));
    if (any(greaterThanEqual(sampleCoord, SampleCount())))
        return;
    float corners[8];
    uint caseIndex = LoadCell(ivec3(sampleCoord), corners);
    uint count = IsCell(sampleCoord) && first != kNoIndex ? CaseVertexCount(caseIndex) : 0u;

    uint storeVertices = uint(vertices.length());
    uint storeIndices = uint(indices.length());
    if (BaseVertex > storeVertices || FirstIndex > storeIndices)
        return;
    uint vertexLimit = min(3u * MaxTriangleCount, storeVertices - BaseVertex);
    uint indexLimit = IndexLimit();

#ifdef EMIT_UNSHARED_VERTICES
    vertexLimit = min(vertexLimit, indexLimit);
    for (uint t = 0u; t < count; t += 3u)
    {
        uint v = first + t;
        if (v > vertexLimit || vertexLimit - v < 3u)
            return;
        vec3 grid[3];
        for (uint k = 0u; k < 3u; ++k)
        {
            int edge = TableEdge(caseIndex, t + k);
            if (edge < 0)
                return;
            grid[k] = EdgePoint(ivec3(sampleCoord), edge, corners);
        }
        // The table winds its triangles towards the inside: the last two corners swap.
        vec3 g[3] = vec3[3](grid[0], grid[2], grid[1]);
        vec3 p[3] = vec3[3](WorldPosition(g[0]), WorldPosition(g[1]), WorldPosition(g[2]));
        vec3 faceNormal = cross(p[1] - p[0], p[2] - p[0]);
        for (uint k = 0u; k < 3u; ++k)
        {
#ifdef USE_FLAT_NORMALS
            vec3 normal = Direction(faceNormal, FieldNormal((g[0] + g[1] + g[2]) / 3.0, vec3(0.0, 1.0, 0.0)));
#else
            vec3 normal = FieldNormal(g[k], Direction(faceNormal, vec3(0.0, 1.0, 0.0)));
#endif
            WriteVertex(v + k, p[k], normal);
            indices[FirstIndex + v + k] = v + k;
        }
    }
#else
    // The sample's cut edges are its edges 0 (x), 3 (y) and 8 (z) as a cell's. Where the field
    // gives no gradient, the normal runs along the edge, from its inside corner out.
    // When the surface outgrew the capacity, some triangles name vertices of samples past the
    // list: they collapse onto the first vertex of their cell's slot, which every listed sample
    // then writes (at the sample itself when its x edge is not cut).
    bool outgrown = vertexCounts.length() == 0 || vertexCounts[0] > 3u * MaxTriangleCount || listed > MaxTriangleCount ||
                    listed > min(uint(cells.length()), uint(cellVertices.length()));
    uint cut = SampleEdges(sampleCoord, caseIndex);
    uint edges = cut | (outgrown ? 1u : 0u);
    while (edges != 0u)
    {
        uint axis = uint(findLSB(edges));
        edges &= edges - 1u;
        uint v = 3u * slot + axis;
        int edge = axis == 0u ? 0 : (axis == 1u ? 3 : 8);
        vec3 grid = (cut & (1u << axis)) != 0u ? EdgePoint(ivec3(sampleCoord), edge, corners) : vec3(sampleCoord);
        vec3 outward = vec3(equal(uvec3(axis), uvec3(0u, 1u, 2u))) * ((caseIndex & 1u) != 0u ? 1.0 : -1.0);
        if (v < vertexLimit)
            WriteVertex(v, WorldPosition(grid), FieldNormal(grid, outward));
    }

    for (uint t = 0u; t < count; t += 3u)
    {
        uint at = first + t;
        if (at > indexLimit || indexLimit - at < 3u)
            return;
        uvec3 triangle;
        for (uint k = 0u; k < 3u; ++k)
        {
            int edge = TableEdge(caseIndex, t + k);
            if (edge < 0)
                return;
            triangle[k] = EdgeVertex(sampleCoord, edge);
        }
        // The table winds its triangles towards the inside: the last two corners swap. A triangle
        // with a vertex past the capacity collapses (above): it draws nothing.
        triangle = any(greaterThanEqual(triangle, uvec3(vertexLimit))) ? uvec3(3u * slot) : triangle.xzy;
        indices[FirstIndex + at] = triangle.x;
        indices[FirstIndex + at + 1u] = triangle.y;
        indices[FirstIndex + at + 2u] = triangle.z;
    }
#endif
}

_kernel void WriteProceduralMesh()
{
    PublishIndexCount();
}

_kernel void WriteProceduralVertexCount()
{
    if (readback.length() > 0)
        readback[0] = vertexCounts.length() > 0 ? vertexCounts[0] / 3u : 0u;
}

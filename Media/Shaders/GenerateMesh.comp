// Marching cubes over a distance field sampled at the centres of a grid's cells (SDFBuffer,
// GridResolution samples spanning the box from GridBias, of size GridScale).
//
// A cell joins eight neighbouring samples; corner bit i of its case is set when corner i lies
// inside (below IsoSurfaceThreshold), with the corner and edge numbering of the triangle table.
// An edge of the grid is named by its origin, the sample at its lower end, and its axis.
//
// EvaluateCells: one thread per sample. The sample's cut edges (up to three, along +x, +y, +z)
// take one vertex each from a count of their own, and the sample keeps its first vertex and its
// cut edges in EdgeVertexBuffer: the cells on all sides of an edge find its one vertex there.
// When the sample is a cell with triangles, the cell takes room for its triangles' indices from
// the index count, which so counts every index the surface needs, and is listed with its first
// index when that lies within the capacity (three indices for each of MaxTriangleCount
// triangles). Each listed cell holds a triangle at least, so at most MaxTriangleCount cells are
// listed.
// WriteMarchingCubesArgs: the emission's dispatch over the listed cells, the needed triangles
// into this frame's read-back slot, and the indices written (the count cut to the capacity) as
// the mesh's index count in ProceduralMeshBuffer.
// EmitTriangles: one thread per listed cell writes the vertices of the cut edges the cell owns
// (an edge is owned by the lowest cell that holds it: the cell at its origin, or on the grid's
// far faces the last cell before them), then its triangles that fit as indices of their edges'
// vertices, facing out of the inside. A vertex lies where the field crosses the threshold along
// its edge, interpolated from the edge's lower corner. Normals come from central differences of
// the filtered field a tenth of a cell (of the box's longest side) apart. With USE_FLAT_NORMALS
// each triangle takes three vertices of its own with its plane's normal, and so it does with
// UNSHARED_VERTICES (a grid too large for the table of edge vertices), the normals then from the
// field as above; the vertices then follow the indices one to one.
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

layout(std430) buffer CellBuffer { uint cells[]; };              // listed cells: x + X (y + Y z)
layout(std430) buffer CellCountBuffer { uint cellCounts[]; };     // the listed cells, the edge vertices
layout(std430) writeonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430) buffer VertexCountBuffer { uint vertexCounts[]; }; // every index the surface needs
layout(std430) buffer VertexIndexBuffer { uint cellVertices[]; }; // the listed cells' first indices
// Per sample, x + X (y + Y z): its edges' first vertex << 3 | its cut edges (bit 0 x, 1 y, 2 z).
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
// No vertex: its first vertex beyond any capacity, with room for the cut edges added to it.
const uint kNoEdgeVertices = 0xFFFFFFFFu;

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

_kernel void EvaluateCells()
{
    uvec3 sampleCoord = gl_GlobalInvocationID;
    uvec3 samples = SampleCount();
    if (any(greaterThanEqual(sampleCoord, samples)) || any(lessThan(samples, uvec3(2u))) ||
        vertexCounts.length() == 0 || cellCounts.length() < 2)
        return;
    // Corners past the grid's far faces load as 0: only the edges and the cell inside count.
    float corners[8];
    uint caseIndex = LoadCell(ivec3(sampleCoord), corners);

    // The sample's edges along +x, +y and +z join corner 0 to corners 1, 3 and 4.
    uvec3 far = (uvec3(caseIndex) >> uvec3(1u, 3u, 4u)) & 1u;
    bvec3 cut = bvec3(uvec3(notEqual(far, uvec3(caseIndex & 1u))) & uvec3(lessThan(sampleCoord + 1u, samples)));
    uint edgeMask = (cut.x ? 1u : 0u) | (cut.y ? 2u : 0u) | (cut.z ? 4u : 0u);
    uint at = SampleIndex(sampleCoord);
    if (edgeMask != 0u && at < uint(edgeVertices.length()))
    {
        uint first = atomicAdd(cellCounts[1], uint(bitCount(edgeMask)));
        edgeVertices[at] = (min(first, kNoEdgeVertices >> 3u) << 3u) | edgeMask;
    }

    if (!IsCell(sampleCoord))
        return;
    uint count = CaseVertexCount(caseIndex);
    if (count == 0u)
        return;
    uint first = atomicAdd(vertexCounts[0], count);
    if (first >= 3u * MaxTriangleCount)
        return;
    uint slot = atomicAdd(cellCounts[0], 1u);
    if (slot >= uint(cells.length()) || slot >= uint(cellVertices.length()))
        return;
    cells[slot] = at;
    cellVertices[slot] = first;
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
    listed = min(listed, min(uint(cells.length()), uint(cellVertices.length())));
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
// The vertex of one of the cell's cut edges: its origin's first vertex, plus one for each of the
// origin's cut edges of a lower axis. An edge without one this frame names none (past any capacity).
uint EdgeVertex(uvec3 cell, int edge)
{
    uint bit = 1u << uint(edge);
    uvec3 origin = cell + uvec3((kEdgeOriginX & bit) != 0u ? 1u : 0u, (kEdgeOriginY & bit) != 0u ? 1u : 0u,
                                (kEdgeOriginZ & bit) != 0u ? 1u : 0u);
    uint axis = edge >= 8 ? 2u : uint(edge) & 1u;
    uint at = SampleIndex(origin);
    uint entry = at < uint(edgeVertices.length()) ? edgeVertices[at] : kNoEdgeVertices;
    return (entry >> 3u) + uint(bitCount(entry & ((1u << axis) - 1u)));
}

// The cell's cut edges as bits over the twelve: edges 0-3 and 4-7 ring the lower and upper four
// corners (edge i from corner i to the next), edges 8-11 join corner i to corner i + 4.
uint CutEdges(uint caseIndex)
{
    uint lower = caseIndex & 0xFu;
    uint upper = caseIndex >> 4u;
    uint lowerRing = (lower ^ ((lower >> 1u) | (lower << 3u))) & 0xFu;
    uint upperRing = (upper ^ ((upper >> 1u) | (upper << 3u))) & 0xFu;
    return lowerRing | (upperRing << 4u) | ((lower ^ upper) << 8u);
}

// The edges whose vertices the cell writes: those at its first corner, and on the grid's far
// faces those no later cell holds.
uint OwnedEdges(uvec3 cell)
{
    bvec3 last = equal(cell + 2u, SampleCount());
    uint owned = 0x109u; // 0, 3, 8
    owned |= last.x ? 0x202u : 0u; // 1, 9
    owned |= last.y ? 0x804u : 0u; // 2, 11
    owned |= last.z ? 0x090u : 0u; // 4, 7
    owned |= last.x && last.y ? 0x400u : 0u; // 10
    owned |= last.x && last.z ? 0x020u : 0u; // 5
    owned |= last.y && last.z ? 0x040u : 0u; // 6
    return owned;
}
#endif

_kernel void EmitTriangles()
{
    uint slot = gl_GlobalInvocationID.x;
    uint listed = cellCounts.length() > 0 ? cellCounts[0] : 0u;
    if (slot >= min(listed, min(uint(cells.length()), uint(cellVertices.length()))))
        return;
    uint index = cells[slot];
    uint first = cellVertices[slot];
    uvec3 resolution = max(GridResolution, uvec3(1u));
    uvec3 cell = uvec3(index % resolution.x, (index / resolution.x) % resolution.y, index / (resolution.x * resolution.y));
    if (!IsCell(cell))
        return;
    float corners[8];
    uint caseIndex = LoadCell(ivec3(cell), corners);
    uint count = CaseVertexCount(caseIndex);

    uint storeVertices = uint(vertices.length());
    uint storeIndices = uint(indices.length());
    if (BaseVertex > storeVertices || FirstIndex > storeIndices)
        return;
    uint vertexLimit = min(3u * MaxTriangleCount, storeVertices - BaseVertex);
    uint indexLimit = min(3u * MaxTriangleCount, storeIndices - FirstIndex);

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
            grid[k] = EdgePoint(ivec3(cell), edge, corners);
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
    // The vertices of the cut edges the cell owns. When the surface outgrew the capacity, cells
    // past it are not listed and their edges' vertices would go unwritten: every listed cell then
    // writes all of its own (the same bytes as any other cell round the edge). Where the field
    // gives no gradient, the normal runs along the edge, from its inside corner out.
    bool outgrown = vertexCounts.length() == 0 || vertexCounts[0] > 3u * MaxTriangleCount;
    uint owned = CutEdges(caseIndex) & (outgrown ? 0xFFFu : OwnedEdges(cell));
    while (owned != 0u)
    {
        int edge = findLSB(owned);
        owned &= owned - 1u;
        uint v = EdgeVertex(cell, edge);
        if (v >= vertexLimit)
            continue;
        vec3 grid = EdgePoint(ivec3(cell), edge, corners);
        vec3 outward = vec3(kCorners[kEdges[edge].y] - kCorners[kEdges[edge].x]);
        outward = (caseIndex >> uint(kEdges[edge].x) & 1u) != 0u ? outward : -outward;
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
            triangle[k] = EdgeVertex(cell, edge);
        }
        // The table winds its triangles towards the inside: the last two corners swap. A triangle
        // with a vertex past the capacity collapses onto the first vertex: it draws nothing.
        triangle = any(greaterThanEqual(triangle, uvec3(vertexLimit))) ? uvec3(0u) : triangle.xzy;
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

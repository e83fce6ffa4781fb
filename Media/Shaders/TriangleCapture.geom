// CaptureTriangles, geometry stage: writes each drawn triangle to the stream and emits nothing,
// so nothing is rasterised. Triangle t of instance i goes to the capture's place
// TriangleBlockBuffer[i] + t (its bounds there) and to the stream at the offset plus that place;
// places at or beyond the capture's cut count (TriangleCountBuffer) are dropped.

#include "Library/TriangleStream.glsl"

layout(triangles) in;
layout(points, max_vertices = 1) out;

in CaptureVertex
{
    vec3 worldPosition;
    flat uint drawId;
} vertexIn[];

layout(std430) writeonly buffer RWTriangleBuffer { TriangleRecord triangles[]; };
layout(std430) readonly buffer TriangleBlockBuffer { uint triangleBlocks[]; };
layout(std430) readonly buffer TriangleCountBuffer { uint triangleCount[]; };
layout(std430) readonly buffer TriangleOffsetBuffer { uint triangleOffset[]; };
layout(std430) writeonly buffer RWMinBoundsXBuffer { float minBoundsX[]; };
layout(std430) writeonly buffer RWMinBoundsYBuffer { float minBoundsY[]; };
layout(std430) writeonly buffer RWMinBoundsZBuffer { float minBoundsZ[]; };
layout(std430) writeonly buffer RWMaxBoundsXBuffer { float maxBoundsX[]; };
layout(std430) writeonly buffer RWMaxBoundsYBuffer { float maxBoundsY[]; };
layout(std430) writeonly buffer RWMaxBoundsZBuffer { float maxBoundsZ[]; };

uniform uint MaxTriangleCount;
uniform uint ShapeCount;

_kernel void CaptureTriangles()
{
    uint drawId = vertexIn[0].drawId;
    if (drawId >= uint(triangleBlocks.length()))
        return;
    uint start = triangleBlocks[drawId];
    uint place = start + uint(gl_PrimitiveIDIn);
    if (place < start || place >= triangleCount[0] || place >= uint(minBoundsX.length()))
        return;
    uint index = triangleOffset[0] + place;
    if (index < place || index >= MaxTriangleCount || index >= uint(triangles.length()))
        return;

    vec3 v0 = vertexIn[0].worldPosition;
    vec3 v1 = vertexIn[1].worldPosition;
    vec3 v2 = vertexIn[2].worldPosition;
    triangles[index] = TriangleRecord(v0, ShapeCount + drawId, v1, uint(gl_PrimitiveIDIn), v2, 0u);
    vec3 minimum = min(v0, min(v1, v2));
    vec3 maximum = max(v0, max(v1, v2));
    // A triangle with a non-finite vertex stays out of the stream's box (and out of the brickmap).
    if (any(isnan(minimum)) || any(isinf(minimum)) || any(isnan(maximum)) || any(isinf(maximum)))
    {
        minimum = vec3(uintBitsToFloat(0x7F800000u));
        maximum = -minimum;
    }
    minBoundsX[place] = minimum.x;
    minBoundsY[place] = minimum.y;
    minBoundsZ[place] = minimum.z;
    maxBoundsX[place] = maximum.x;
    maxBoundsY[place] = maximum.y;
    maxBoundsZ[place] = maximum.z;
}

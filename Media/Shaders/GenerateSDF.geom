// CaptureTriangles, geometry stage: appends each drawn triangle to TriangleBuffer with its plane in
// TriangleDataBuffer and emits nothing, so nothing is rasterised. Every triangle is counted, so
// the count reports the need even when the buffer is full.

#include "Library/MeshField.glsl"

layout(triangles) in;
layout(points, max_vertices = 1) out;

in FieldVertex
{
    vec3 position;
    flat uint mirrored;
} vertexIn[];

layout(std430) writeonly buffer TriangleBuffer { FieldTriangle triangles[]; };
layout(std430) writeonly buffer TriangleDataBuffer { vec4 trianglePlanes[]; };
layout(std430) buffer TriangleCountBuffer { uint triangleCount[]; };

uniform uint MaxTriangleCount;

_kernel void CaptureTriangles()
{
    vec3 a = vertexIn[0].position;
    // A mirrored instance's triangles wind the other way: two corners swapped keep the planes'
    // normals, and so the field's sign, outward.
    vec3 b = vertexIn[vertexIn[0].mirrored != 0u ? 2 : 1].position;
    vec3 c = vertexIn[vertexIn[0].mirrored != 0u ? 1 : 2].position;
    // A triangle with a non-finite vertex would poison every distance near it.
    if (any(isnan(a)) || any(isnan(b)) || any(isnan(c)) || any(isinf(a)) || any(isinf(b)) || any(isinf(c)))
        return;
    uint index = atomicAdd(triangleCount[0], 1u);
    if (index >= MaxTriangleCount || index >= uint(triangles.length()) || index >= uint(trianglePlanes.length()))
        return;
    triangles[index] = FieldTriangle(vec4(a, 0.0), vec4(b, 0.0), vec4(c, 0.0));
    vec3 normal = cross(b - a, c - a);
    float area = length(normal);
    normal = area > 0.0 ? normal / area : vec3(0.0);
    trianglePlanes[index] = vec4(normal, dot(normal, a));
}

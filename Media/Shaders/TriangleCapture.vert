// CaptureTriangles, vertex stage: each vertex of the drawn instances to world space with its
// instance's constants (the draw id is the command's index, through its base instance). Shared
// vertices are transformed once, so neighbouring triangles of a mesh meet exactly.

#include "Library/TriangleStream.glsl"

layout(location = 0) in vec3 Position;
layout(location = 4) in int DrawId;

layout(std430) readonly buffer MeshDataBuffer { MeshDataRecord meshData[]; };

out CaptureVertex
{
    vec3 worldPosition;
    flat uint drawId;
} vertexOut;

_kernel void CaptureTriangles()
{
    uint drawId = uint(DrawId);
    vertexOut.drawId = drawId;
    vertexOut.worldPosition = drawId < uint(meshData.length()) ? TransformMeshDataPoint(meshData[drawId], Position) : Position;
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}

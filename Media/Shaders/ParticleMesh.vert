// WriteTriangleBuffer, vertex stage: each vertex of the drawn instances to world space with its
// instance's record (the draw id is the command's index, through its base instance).

#include "Library/MeshData.glsl"

layout(location = 0) in vec3 Position;
layout(location = 4) in int DrawId;

layout(std430) readonly buffer MeshDataBuffer { MeshData meshData[]; };

out ParticleMeshVertex
{
    vec3 worldPosition;
    flat uint drawId;
} vertexOut;

_kernel void WriteTriangleBuffer()
{
    uint drawId = uint(DrawId);
    vertexOut.drawId = drawId;
    vertexOut.worldPosition = drawId < uint(meshData.length()) ? MeshWorldPosition(meshData[drawId], Position) : Position;
    gl_Position = vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

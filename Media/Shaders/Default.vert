// Vertex stage of the render passes' kernel: the instance's MeshData record at the draw's base
// instance places the vertex. The position goes through MeshClipPosition, as in the depth
// pre-pass, and gl_Position is invariant in both, so the equal depth test of the passes finds
// exactly the depth the pre-pass wrote.

#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"
#include "Library/MeshData.glsl"

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec2 TexCoord0;
layout(location = 4) in int DrawId; // the draw's base instance: its record in the run

layout(std430) readonly buffer MeshDataBuffer { MeshData meshData[]; };

out vec3 WorldPosition;
out vec3 ObjectPosition;
out vec3 WorldNormal;
out vec2 SurfaceTexCoord;
flat out uint MaterialId;

invariant gl_Position;

_kernel void DrawDefault()
{
    uint id = uint(DrawId);
    if (id >= uint(meshData.length()))
    {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0); // outside the clip volume: nothing drawn
        WorldPosition = vec3(0.0);
        ObjectPosition = vec3(0.0);
        WorldNormal = vec3(0.0, 0.0, 1.0);
        SurfaceTexCoord = vec2(0.0);
        MaterialId = MESH_DATA_NONE;
        return;
    }
    MeshData mesh = meshData[id];
    gl_Position = MeshClipPosition(mesh, Position);
    WorldPosition = MeshWorldPosition(mesh, Position);
    ObjectPosition = Position;
    WorldNormal = MeshWorldNormal(mesh, Normal);
    SurfaceTexCoord = TexCoord0;
    MaterialId = mesh.m_materialId;
}

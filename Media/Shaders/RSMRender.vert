// Vertex stages of the "RSMRender" kernels. DrawRSM places the handed instances in the current
// face camera's view (its record at the draw's base instance); DebugRSM is a full-screen triangle.

#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"
#include "Library/MeshData.glsl"

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec2 TexCoord0;
layout(location = 4) in int DrawId;

layout(std430) readonly buffer MeshDataBuffer { MeshData meshData[]; };

out vec3 WorldPosition;
out vec3 ObjectPosition;
out vec3 WorldNormal;
out vec2 SurfaceTexCoord;
flat out uint MaterialId;
flat out float Opacity;

_kernel void DrawRSM()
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
        Opacity = 0.0;
        return;
    }
    MeshData mesh = meshData[id];
    gl_Position = MeshClipPosition(mesh, Position);
    WorldPosition = MeshWorldPosition(mesh, Position);
    ObjectPosition = Position;
    WorldNormal = MeshWorldNormal(mesh, Normal);
    SurfaceTexCoord = TexCoord0;
    MaterialId = mesh.m_materialId;
    Opacity = mesh.m_opacity;
}

_kernel void DebugRSM()
{
    gl_Position = vec4(Position.xy, 0.0, 1.0);
    WorldPosition = vec3(0.0);
    ObjectPosition = vec3(0.0);
    WorldNormal = vec3(0.0, 0.0, 1.0);
    SurfaceTexCoord = Position.xy * 0.5 + 0.5;
    MaterialId = MESH_DATA_NONE;
    Opacity = 1.0;
}

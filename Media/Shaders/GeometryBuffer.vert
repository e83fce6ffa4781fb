// Vertex stages of the "GeometryBuffer" graphics kernels. Scene draws (depth pre-pass, shadow
// maps) read their instance's MeshData record at the draw's base instance; full-screen passes
// draw the full-screen triangle; the view-frustum outline leaves its shape to the geometry stage.

#define FW_USE_VIEW_PROJECTION
#define FW_USE_PREVIOUS_VIEW_PROJECTION
#include "BuiltIns.glsl"
#include "Library/MeshData.glsl"

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec2 TexCoord0;
layout(location = 4) in int DrawId; // the draw's base instance: its record in the run

layout(std430) readonly buffer VertexBuffer { MeshVertex vertices[]; };
layout(std430) readonly buffer MeshDataBuffer { MeshData meshData[]; };
layout(std430) readonly buffer PreviousMeshDataBuffer { PreviousMeshData previousMeshData[]; };

// Every stage before the fragment stage declares all of its inputs (the linker wants each one
// matched, read or not): keep this list, GeometryBuffer.geom's and GeometryBuffer.frag's alike.
out vec2 TexCoord;
out vec3 WorldPosition;
out vec3 ObjectPosition;
out vec3 WorldNormal;
out vec2 SurfaceTexCoord;
out vec4 CurrentClip;
out vec4 PreviousClip;
flat out float Opacity;
out vec4 FrustumColor;

invariant gl_Position;

// Scene draws: the instance's record, or nothing drawn when the id is past the run's records.
bool LoadMeshData(out MeshData mesh)
{
    uint id = uint(DrawId);
    if (id >= uint(meshData.length()))
    {
        mesh.m_opacity = 0.0;
        return false;
    }
    mesh = meshData[id];
    return true;
}

void SceneVertex(out MeshData mesh)
{
    if (!LoadMeshData(mesh))
    {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0); // outside the clip volume
        return;
    }
    gl_Position = MeshClipPosition(mesh, Position);
    WorldPosition = MeshWorldPosition(mesh, Position);
    ObjectPosition = Position;
    WorldNormal = MeshWorldNormal(mesh, Normal);
    SurfaceTexCoord = TexCoord0;
    Opacity = mesh.m_opacity;
    CurrentClip = gl_Position;
}

void FullscreenVertex()
{
    // Cube faces are stored upside down (Library/CubeMap.glsl).
    TexCoord = Position.xy * 0.5 + 0.5;
#ifdef FLIP_TEXCOORDS
    TexCoord.y = 1.0 - TexCoord.y;
#endif
    gl_Position = vec4(Position.xy, 0.0, 1.0);
}

_kernel void DrawDepth()
{
    MeshData mesh;
    SceneVertex(mesh);
}

// Shadow-map casters that never discard a fragment: the same vertices as DrawDepth.
_kernel void DrawOpaqueDepth()
{
    MeshData mesh;
    SceneVertex(mesh);
}

_kernel void DrawDepthNormal()
{
    MeshData mesh;
    SceneVertex(mesh);
}

// Where the vertex was in the previous frame: the previous world matrix, and the previous
// frame's vertex when the mesh's geometry is rewritten every frame.
_kernel void DrawDepthNormalVelocity()
{
    MeshData mesh;
    SceneVertex(mesh);
    PreviousClip = CurrentClip;
    uint id = uint(DrawId);
    if (id >= uint(previousMeshData.length()) || id >= uint(meshData.length()))
        return;
    PreviousMeshData previous = previousMeshData[id];
    vec3 position = Position;
    if (previous.m_previousBaseVertex != MESH_DATA_NONE)
    {
        uint index = uint(gl_VertexID) - previous.m_baseVertex + previous.m_previousBaseVertex;
        if (index < uint(vertices.length()))
            position = vertices[index].m_position.xyz;
    }
    mat4 world = GetWorldMatrix(previous.m_world0, previous.m_world1, previous.m_world2);
    PreviousClip = PreviousViewProjection * (world * vec4(position, 1.0));
}

_kernel void DrawHistory() { FullscreenVertex(); }
_kernel void DrawReflections() { FullscreenVertex(); }
_kernel void DrawBrdf() { FullscreenVertex(); }
_kernel void DrawEnvironment() { FullscreenVertex(); }
_kernel void DrawIrradiance() { FullscreenVertex(); }
_kernel void DrawGBuffers() { FullscreenVertex(); }
_kernel void DrawLightCount() { FullscreenVertex(); }
_kernel void DrawDepthBounds() { FullscreenVertex(); }
_kernel void DrawShadowBuffer() { FullscreenVertex(); }

_kernel void DrawViewFrustum() { gl_Position = vec4(Position, 1.0); }

// Geometry stage of the view-frustum outline: the one line drawn becomes the twelve edges of the
// debug camera's frustum (its corners from DebugViewProjectionInverse), seen from the current
// camera. The other kernels link without this stage.

#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"

layout(lines) in;
layout(line_strip, max_vertices = 24) out;

uniform mat4 DebugViewProjectionInverse;

// The fragment stage's inputs (see GeometryBuffer.vert); only the colour is written here.
out vec2 TexCoord;
out vec3 WorldPosition;
out vec3 ObjectPosition;
out vec3 WorldNormal;
out vec2 SurfaceTexCoord;
out vec4 CurrentClip;
out vec4 PreviousClip;
flat out float Opacity;
out vec4 FrustumColor;

// The frustum's corners as (x, y, z) bits of NDC signs, and its edges as corner pairs.
const uint kFrustumEdges[24] = uint[](0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0u, 2u, 1u, 3u,
                                      4u, 6u, 5u, 7u, 0u, 4u, 1u, 5u, 2u, 6u, 3u, 7u);

vec4 FrustumCorner(uint corner)
{
    vec3 ndc = vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)) * 2.0 - 1.0;
    vec4 world = DebugViewProjectionInverse * vec4(ndc, 1.0);
    return ViewProjection * vec4(world.xyz / world.w, 1.0);
}

_kernel void DrawViewFrustum()
{
    for (uint edge = 0u; edge < 12u; ++edge)
    {
        // The far rectangle in a darker tone than the near one and the sides.
        FrustumColor = (edge >= 2u && edge < 4u) || (edge >= 6u && edge < 8u) ? vec4(1.0, 0.6, 0.0, 1.0) : vec4(1.0, 0.85, 0.0, 1.0);
        gl_Position = FrustumCorner(kFrustumEdges[edge * 2u]);
        EmitVertex();
        gl_Position = FrustumCorner(kFrustumEdges[edge * 2u + 1u]);
        EmitVertex();
        EndPrimitive();
    }
}

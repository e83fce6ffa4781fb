// Vertex stages of the "Shadows" graphics kernels: full-screen triangles. With HAS_LIGHT_HULL,
// DrawShadows draws the light's bounding hull instead, a triangle an instance, its corners from
// LightHullBuffer: only the pixels the light may reach are shaded.

#ifdef HAS_LIGHT_HULL
#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"
layout(std430) readonly buffer LightHullBuffer { vec4 lightHull[]; };
#endif
#include "Library/Fullscreen.glsl"

_kernel void ClearShadows() { FullscreenVertex(0.0); }
_kernel void DrawShadows()
{
#ifdef HAS_LIGHT_HULL
    // The full-screen triangle's corners (-1, -1), (3, -1), (-1, 3) pick the hull triangle's.
    uint corner = Position.x > 0.0 ? 1u : Position.y > 0.0 ? 2u : 0u;
    uint index = uint(gl_InstanceID) * 3u + corner;
    gl_Position = index < uint(lightHull.length()) ? ViewProjection * lightHull[index] : vec4(0.0, 0.0, 2.0, 1.0);
#else
    FullscreenVertex(0.0);
#endif
}

// Vertex stages of the "Shadows" graphics kernels: full-screen triangles.

#include "Library/Fullscreen.glsl"

_kernel void ClearShadows() { FullscreenVertex(0.0); }
_kernel void DrawShadows() { FullscreenVertex(0.0); }

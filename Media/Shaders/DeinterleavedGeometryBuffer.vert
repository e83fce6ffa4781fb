// Vertex stages of the deinterleaved geometry buffer's graphics kernels: full-screen triangles.

#include "Library/Fullscreen.glsl"

_kernel void ReinterleaveBuffers() { FullscreenVertex(0.0); }
_kernel void DebugDeinterleavedBuffers() { FullscreenVertex(0.0); }

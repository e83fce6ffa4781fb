// Vertex stage of the "OcclusionMask" program's OcclusionDebug: a full-screen pass.

#include "Library/Fullscreen.glsl"

_kernel void OcclusionDebug() { FullscreenVertex(0.0); }

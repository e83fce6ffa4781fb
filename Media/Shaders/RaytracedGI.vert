// Vertex stage of the "RaytracedGI" program's DebugProbes: a full-screen pass.

#include "Library/Fullscreen.glsl"

_kernel void DebugProbes() { FullscreenVertex(0.0); }

// Vertex stage of the volume's debug view: a full-screen triangle.

#include "Library/Fullscreen.glsl"

_kernel void DebugParticleTiles() { FullscreenVertex(0.0); }

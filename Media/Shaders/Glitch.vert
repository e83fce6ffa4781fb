#include "Library/Fullscreen.glsl"

_kernel void Glitch() { FullscreenVertex(0.0); }

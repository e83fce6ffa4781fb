#include "Library/Fullscreen.glsl"

_kernel void Overlay() { FullscreenVertex(0.0); }

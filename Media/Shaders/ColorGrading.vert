#include "Library/Fullscreen.glsl"

_kernel void ColorGrading() { FullscreenVertex(0.0); }

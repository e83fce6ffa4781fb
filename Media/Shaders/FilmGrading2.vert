#include "Library/Fullscreen.glsl"

_kernel void FilmGrading2() { FullscreenVertex(0.0); }

#include "Library/Fullscreen.glsl"

_kernel void FilmGrading() { FullscreenVertex(0.0); }

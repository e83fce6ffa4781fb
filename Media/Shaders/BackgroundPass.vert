// The background lies on the far plane, where the cleared depth image holds 1.

#include "Library/Fullscreen.glsl"

_kernel void BackgroundPass() { FullscreenVertex(1.0); }

// Fragment stage of the hash grid's cell view: the vertex colour.

#include "BuiltIns.glsl"

in vec4 DrawColor;
layout(location = 0) out vec4 FragColor;

_kernel void DebugParticleHash() { FragColor = DrawColor; }

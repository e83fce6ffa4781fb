// Fragment stage of the fluid solver's density view: a round disc of the vertex colour.

#include "BuiltIns.glsl"

in vec4 DrawColor;
in vec2 QuadCoord;
layout(location = 0) out vec4 FragColor;

_kernel void DebugDensityTiled()
{
    if (dot(QuadCoord, QuadCoord) > 1.0f)
        discard;
    FragColor = DrawColor;
}

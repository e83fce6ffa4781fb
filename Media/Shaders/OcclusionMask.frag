// Fragment stage of the "OcclusionMask" program's OcclusionDebug: the path tracer's final mask in
// grey over the colour image, black where nothing was drawn.

#include "BuiltIns.glsl"

uniform sampler2D DepthBuffer;
uniform sampler2D OutputBuffer;

layout(location = 0) out vec4 FragColor;

_kernel void OcclusionDebug()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
    float mask = clamp(texelFetch(OutputBuffer, pixel, 0).r, 0.0, 1.0);
    FragColor = vec4(vec3(depth < 1.0 ? mask : 0.0), 1.0);
}

// The distance field of a procedural object sampled on a grid.
//
// EvaluateSDFShader: one thread per texel of RWSDFBuffer evaluates the object's distance
// function at the centre of its cell (GridBias is the first cell's centre) and stores it. Half
// floats end at 65504: larger distances are stored as that, and a NaN from a snippet counts as
// far outside, so the mesher never meets an infinity or a NaN.

#define FW_USE_BUFFER_CACHE
#define FW_USE_VOLUME_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/DistanceShader.glsl"

layout(r16f) uniform writeonly image3D RWSDFBuffer;
uniform shader SDFShader; // float SDFShader(in vec3 p)

uniform vec3 GridBias;
uniform vec3 GridScale;
uniform vec3 GridResolutionInverse;

const float kLargestHalf = 65504.0;

_kernel void EvaluateSDFShader()
{
    ivec3 texel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(texel, imageSize(RWSDFBuffer))))
        return;
    vec3 p = GridBias + vec3(texel) * GridScale * GridResolutionInverse;
    float d = SDFShader(p);
    d = isnan(d) ? kLargestHalf : clamp(d, -kLargestHalf, kLargestHalf);
    imageStore(RWSDFBuffer, texel, vec4(d));
}

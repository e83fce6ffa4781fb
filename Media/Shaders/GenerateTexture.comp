// Texture generation: every texel of slice DestinationBuffer of OutputBuffer (size
// BufferDimensions) takes the colour of the texture with cache index SourceBuffer at the same
// place (mirrored vertically when FlipTexture is 1; opaque black when SourceBuffer names no
// texture), passed with the texel's uv through PixelShader, optionally dithered (DitherColors).
//
// The pixel shader calls the merged generator snippets; ConstantBuffer holds their parameters
// and the library below is what the snippets may call.

#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/PixelShader.glsl"
#include "TexturePasses.glsl"

uniform uint SourceBuffer;
uniform uint DestinationBuffer;
uniform uvec2 BufferDimensions;
uniform uint FlipTexture;
uniform uint DitherColors;
uniform shader PixelShader; // vec4 PixelShader(in vec2 uv, inout vec4 color)

_kernel void GenerateTexture()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (!IsOutputTexel(texel, DestinationBuffer, BufferDimensions))
        return;
    vec2 uv = (vec2(texel) + 0.5f) / vec2(BufferDimensions);
    vec2 sourceUV = FlipTexture != 0u ? vec2(uv.x, 1.0f - uv.y) : uv;
    vec4 color = SampleForSize(SourceBuffer, sourceUV, BufferDimensions);
    color = PixelShader(uv, color);
    if (DitherColors != 0u)
        color = DitherColor(color, texel);
    StoreTexel(texel, DestinationBuffer, color);
}

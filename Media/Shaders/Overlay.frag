// The overlay over the input image ColorBuffer: the texture with cache index Texture, covering
// the image's height and repeating across it at TextureAspect (opaque black when the index names
// no texture, so that generators which leave alpha alone still cover the image), passed through
// the generators' pixel shader at the pixel's uv and scaled by Intensity, is blended into the
// input by BlendMode and BlendAmount (times the overlay's alpha) in the channels of
// BlendChannels. With neither a texture nor generators the host gives no amount. The scene depth
// is there for the generators' code (SceneDepth).

#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/PixelShader.glsl"

layout(location = 0) out vec4 FragColor;

uniform sampler2D DepthBuffer;
// An image rather than a texture: a point read through the sampler costs several times more here.
layout(rgba16f) uniform readonly image2D ColorBuffer;
uniform uint Texture;
uniform float TextureAspect;
uniform float Intensity;
uniform uint BlendMode;
uniform float BlendAmount;
uniform uint BlendChannels;

// The depth image's value (0 near to 1 far) under the pixel being shaded.
float SceneDepth() { return texelFetch(DepthBuffer, ivec2(gl_FragCoord.xy), 0).r; }

uniform shader PixelShader; // vec4 PixelShader(in vec2 uv, inout vec4 color)

_kernel void Overlay()
{
    vec2 size = vec2(imageSize(ColorBuffer));
    vec2 uv = gl_FragCoord.xy / size;
    vec2 texcoords = vec2((uv.x - 0.5f) * (size.x / size.y) / max(TextureAspect, 1e-4f) + 0.5f, uv.y);
    vec4 overlay = IsTextureCacheIndexValid(Texture) ? Sample(Texture, texcoords) : vec4(0.0f, 0.0f, 0.0f, 1.0f);
    overlay = PixelShader(uv, overlay);
    overlay.rgb *= Intensity;
    vec4 color = imageLoad(ColorBuffer, ivec2(gl_FragCoord.xy));
    FragColor = Blend(color, overlay, BlendMode, BlendAmount * clamp(overlay.a, 0.0f, 1.0f), BlendChannels);
}

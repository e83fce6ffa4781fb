// Fragment stage of the renderers' draws (Framework/Particles/ParticleRenderers.cpp): the
// particle's colour into the colour image, premultiplied by its alpha for the blend states (over
// and additive). A point is its sprite's texel, or without a texture a round blob whose edge
// BlobSmoothness softens.

#define FW_USE_TEXTURE_CACHE
#include "BuiltIns.glsl"
#include "Library/TextureCache.glsl"

uniform float BlobSmoothness;
uniform uint ParticleTexture;

in vec4 DrawColor;
in vec2 QuadCoord;
in vec2 SpriteTexCoord;
layout(location = 0) out vec4 FragColor;

_kernel void RenderLine() { FragColor = vec4(DrawColor.rgb * DrawColor.a, DrawColor.a); }

_kernel void RenderPoint()
{
    vec4 color = DrawColor;
    if (IsTextureCacheIndexValid(ParticleTexture))
        color *= Sample(ParticleTexture, SpriteTexCoord);
    else
    {
        float edge = 1.0f - length(QuadCoord);
        if (edge <= 0.0f)
            discard;
        color.a *= BlobSmoothness > 0.0f ? smoothstep(0.0f, BlobSmoothness, edge) : 1.0f;
    }
    FragColor = vec4(color.rgb * color.a, color.a);
}

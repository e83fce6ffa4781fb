// Fragment stages of the "RSMRender" kernels.
//
// DrawRSM: the lit surface as the light sees it. Target 0 takes the material's diffuse albedo (a
// metal's share taken out) after its shading layers (USE_MATERIAL_SHADER), its maps read only in
// the variant for segments whose materials have some (USE_MATERIAL_MAPS), target 1 the world
// normal facing the light, encoded as
// in the geometry buffer (normal x 0.5 + 0.5, alpha 1 where something was drawn). Dissolving
// instances are cut like in the depth pre-pass: by their dissolve snippet (USE_DISSOLVE_SHADER)
// where the opacity falls below one half, stochastic ones by a hash of the texel.
// DebugRSM: albedo, normal and linear-looking depth side by side across the target.

// The buffer built-ins are read as storage blocks: samplerBuffer units beside the dynamically
// indexed texture-cache arrays crash this llvmpipe.
#define FW_BUFFER_BUILT_INS_AS_STORAGE
#define FW_USE_VIEW
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#ifdef USE_DISSOLVE_SHADER
// The screen dissolve mode reads the face camera's view-projection.
#define FW_USE_VIEW_PROJECTION
#endif
#define FW_USE_TEXTURE_CACHE
#define FW_USE_MATERIAL_BUFFER
#define FW_USE_BUFFER_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/MeshData.glsl"

#include "Library/Surface.glsl"
#ifdef USE_DISSOLVE_SHADER
// The dissolve snippet's constants have a block of their own beside the material snippet's, under
// the name its merged text reads: a dissolving segment with shading layers runs both snippets.
FW_SNIPPET_CONSTANT_BLOCK(DissolveConstantBuffer, dissolveConstantBuffer);
uniform shader DissolveShader; // void DissolveShader(in Surface surface, inout float opacity)
#endif
#ifdef USE_MATERIAL_SHADER
uniform shader MaterialShader; // void MaterialShader(in Surface surface, inout Material material)
#endif

in vec3 WorldPosition;
in vec3 ObjectPosition;
in vec3 WorldNormal;
in vec2 SurfaceTexCoord;
flat in uint MaterialId;
flat in float Opacity;

layout(location = 0) out vec4 FragColor0;
layout(location = 1) out vec4 FragColor1;

uniform sampler2D AlbedoBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D DepthBuffer;

uint HashTexel(uvec2 texel)
{
    uint x = texel.x * 0x8DA6B343u ^ texel.y * 0xD8163841u;
    x ^= x >> 16u;
    x *= 0x7FEB352Du;
    x ^= x >> 15u;
    return x;
}

Surface MakeSurface(vec3 normal)
{
    Surface surface;
    surface.m_normal = normal;
    surface.m_texcoords = SurfaceTexCoord;
    surface.m_objectPosition = ObjectPosition;
    surface.m_worldPosition = WorldPosition;
    surface.m_shadingLayer = vec3(0.0);
    return surface;
}

_kernel void DrawRSM()
{
    vec3 normal = normalize(WorldNormal);
    if (!gl_FrontFacing)
        normal = -normal;
    Surface surface = MakeSurface(normal);

    bool stochastic = IsStochasticDissolve(Opacity);
    float opacity = abs(Opacity);
    bool dissolving = stochastic;
#ifdef USE_DISSOLVE_SHADER
    DissolveShader(surface, opacity);
    dissolving = true;
#endif
    if (dissolving)
    {
        if (!(opacity > 0.0))
            discard;
        if (!stochastic && opacity < 0.5)
            discard;
        if (stochastic && opacity < 1.0 && float(HashTexel(uvec2(gl_FragCoord.xy)) >> 8u) * (1.0 / 16777216.0) >= opacity)
            discard;
    }

#ifdef USE_MATERIAL_MAPS
    Material material = GetMaterialNoShade(MaterialId, surface.m_texcoords);
#else
    Material material = GetMaterialWithoutMaps(MaterialId);
#endif
#ifdef USE_MATERIAL_SHADER
    MaterialShader(surface, material);
#endif
    FragColor0 = vec4(clamp(material.m_albedo, 0.0, 1.0) * (1.0 - clamp(material.m_metallicity, 0.0, 1.0)), 1.0);
    FragColor1 = vec4(normal * 0.5 + 0.5, 1.0);
}

_kernel void DebugRSM()
{
    vec2 uv = gl_FragCoord.xy / max(ViewportWidthHeight, vec2(1.0));
    int panel = clamp(int(uv.x * 3.0), 0, 2);
    vec2 local = vec2(fract(uv.x * 3.0), uv.y);
    ivec2 size = textureSize(AlbedoBuffer, 0);
    ivec2 texel = clamp(ivec2(local * vec2(size)), ivec2(0), max(size - 1, ivec2(0)));
    vec3 color;
    if (panel == 0)
        color = texelFetch(AlbedoBuffer, texel, 0).rgb;
    else if (panel == 1)
        color = texelFetch(NormalBuffer, texel, 0).rgb;
    else
        color = vec3(pow(texelFetch(DepthBuffer, texel, 0).r, 32.0));
    FragColor0 = vec4(color, 1.0);
}

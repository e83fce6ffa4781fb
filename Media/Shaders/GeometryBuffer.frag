// Fragment stages of the "GeometryBuffer" graphics kernels: the depth passes (shadow maps and the
// pre-pass, with stochastic dissolve and the alpha-resolve queue), the history and reflections
// passes, the lighting tables (BRDF table, prefiltered environment, irradiance) and the debug
// views. Image layouts: Library/GBuffer.glsl.

#define FW_USE_EYE
#define FW_USE_FRAME
#define FW_USE_NEAR_FAR
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#define FW_USE_RANDOM_BUFFER
#define FW_USE_BRDF_BUFFER
#define FW_USE_OCCLUSION_BUFFER
#define FW_USE_TILE_BUFFER
#define FW_USE_LIGHT_LIST_BUFFER
#define FW_USE_Z_BIN_BUFFER
#define FW_USE_MAX_LIGHT_COUNT_PER_TILE
#define FW_USE_TILE_COUNT
#define FW_USE_SHADOW_BUFFER
#ifdef USE_DISSOLVE_SHADER
// The view and screen dissolve modes read the camera's matrices; image generators sample the
// scene's textures (the buffer built-ins then come as storage blocks, the random seeds among them).
#define FW_USE_VIEW
#define FW_USE_VIEW_PROJECTION
#define FW_USE_TEXTURE_CACHE
#endif
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/AlphaSample.glsl"
#include "Library/BRDF.glsl"
#include "Library/CubeMap.glsl"
#include "Library/GBuffer.glsl"
#include "Library/LightTiles.glsl"
#include "Library/MeshData.glsl"
#include "Library/ViewDirection.glsl"

#ifdef USE_DISSOLVE_SHADER
// The dissolve snippet's constants arrive in DissolveConstantBuffer under the name the merged
// snippet text uses ("dissolveConstantBuffer").
#define ConstantBuffer DissolveConstantBuffer
#define constantBuffer dissolveConstantBuffer
#include "Library/Surface.glsl"
#undef constantBuffer
#undef ConstantBuffer
uniform shader DissolveShader; // void DissolveShader(in Surface surface, inout float opacity)
#endif

in vec2 TexCoord;
in vec3 WorldPosition;
in vec3 ObjectPosition;
in vec3 WorldNormal;
in vec2 SurfaceTexCoord;
in vec4 CurrentClip;
in vec4 PreviousClip;
flat in float Opacity;
in vec4 FrustumColor;

layout(location = 0) out vec4 FragColor0;
layout(location = 1) out vec4 FragColor1;

uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D DetailsBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D SpecularBuffer;
// The colour inputs of DrawHistory and DrawReflections, read texel by texel as images: a point read
// through the sampler costs several times more on a software rasteriser. (Depth stays on the
// sampler: its format cannot be an image.)
layout(rgba16f) uniform readonly image2D ColorBuffer;
layout(rgba16f) uniform readonly image2D ReflectionsImage;
layout(rgba16f) uniform readonly image2D SpecularImage;
layout(rgba8) uniform readonly image2D DetailsImage;
layout(r16f) uniform readonly image2D OcclusionImage; // the occlusion image of the built-in OcclusionBuffer
uniform samplerCube LightProbeBuffer;
uniform float LightProbeRoughness;
uniform uint ShadowCasterCount;

layout(std430) readonly buffer DepthBoundsBuffer { vec2 depthBounds[]; };

#ifdef USE_ALPHA_RESOLVE
layout(std430) writeonly buffer AlphaSampleBuffer { AlphaSample alphaSamples[]; };
layout(std430) buffer AlphaSampleCountBuffer { uint alphaSampleCount; };
#endif

// ---------------------------------------------------------------------------------------------
// Depth passes

uint HashUint(uint x)
{
    x ^= x >> 16u;
    x *= 0x7FEB352Du;
    x ^= x >> 15u;
    x *= 0x846CA68Bu;
    x ^= x >> 16u;
    return x;
}

// A value in [0, 1) per pixel and frame, from the pixel's seed in RandomBuffer.
float PixelNoise()
{
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    uint index = pixel.y * uint(max(ViewportWidthHeight.x, 1.0)) + pixel.x;
    uint seed = index < uint(RandomBufferSize()) ? FetchRandomBuffer(int(index)) : index;
    return float(HashUint(seed ^ (Frame * 0x9E3779B9u)) >> 8u) * (1.0 / 16777216.0);
}

// Cut-out of dissolving instances: the dissolve shader may lower the opacity; a stochastic
// instance keeps a fragment with the probability of its opacity (and queues it for the alpha
// resolve), any other dissolving one where the opacity reaches one half.
void DissolveFragment()
{
    bool stochastic = IsStochasticDissolve(Opacity);
    float opacity = abs(Opacity);
    bool dissolving = stochastic;
#ifdef USE_DISSOLVE_SHADER
    Surface surface;
    surface.m_normal = normalize(WorldNormal);
    surface.m_texcoords = SurfaceTexCoord;
    surface.m_objectPosition = ObjectPosition;
    surface.m_worldPosition = WorldPosition;
    surface.m_shadingLayer = vec3(0.0);
    DissolveShader(surface, opacity);
    dissolving = true;
#endif
    if (!dissolving)
        return;
    if (!(opacity > 0.0))
        discard;
    if (!stochastic)
    {
        if (opacity < 0.5)
            discard;
        return;
    }
    if (opacity >= 1.0)
        return;
#ifdef USE_ALPHA_RESOLVE
    uint slot = atomicAdd(alphaSampleCount, 1u);
    if (slot < uint(alphaSamples.length()))
        alphaSamples[slot] = AlphaSample(PackAlphaPixel(uvec2(gl_FragCoord.xy)), PackAlphaDepthOpacity(gl_FragCoord.z, opacity));
#endif
    if (PixelNoise() >= opacity)
        discard;
}

vec3 FacingNormal()
{
    vec3 normal = normalize(WorldNormal);
    return gl_FrontFacing ? normal : -normal;
}

_kernel void DrawDepth() { DissolveFragment(); }
// Without a discard (and its random-buffer read, which the rasterizer makes for every fragment
// whichever side of the branch it takes) a caster's depth is written before any shading.
_kernel void DrawOpaqueDepth() {}

// A segment without cut-out instances (OPAQUE_DEPTH) leaves the dissolve out: nothing of it would
// discard, and a stage without a discard lets the rasterizer test and write depth before shading.
_kernel void DrawDepthNormal()
{
#ifndef OPAQUE_DEPTH
    DissolveFragment();
#endif
    FragColor0 = EncodeNormal(FacingNormal());
}

_kernel void DrawDepthNormalVelocity()
{
#ifndef OPAQUE_DEPTH
    DissolveFragment();
#endif
    FragColor0 = EncodeNormal(FacingNormal());
    vec2 velocity = vec2(0.0);
    if (PreviousClip.w > 1e-6 && CurrentClip.w > 1e-6)
        velocity = (CurrentClip.xy / CurrentClip.w - PreviousClip.xy / PreviousClip.w) * 0.5;
    FragColor1 = vec4(velocity, 0.0, 0.0);
}

// ---------------------------------------------------------------------------------------------
// History and reflections

// What other viewpoints may reuse of this frame: the lit colour without the view-dependent
// radiance the main pass added (the sky stays as it is).
_kernel void DrawHistory()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 color = imageLoad(ColorBuffer, pixel).rgb;
    if (texelFetch(DepthBuffer, pixel, 0).r < 1.0)
        color = max(color - imageLoad(SpecularImage, pixel).rgb, vec3(0.0));
    FragColor0 = vec4(FiniteOrZero(color), 1.0);
}

// Reflected radiance weighted by the split-sum BRDF of the surface, added onto the colour.
_kernel void DrawReflections()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    FragColor0 = vec4(0.0);
    if (texelFetch(DepthBuffer, pixel, 0).r >= 1.0)
        return;
    vec3 reflections = imageLoad(ReflectionsImage, pixel).rgb;
    float NdotV = imageLoad(SpecularImage, pixel).a;
    vec4 details = imageLoad(DetailsImage, pixel);
    vec3 weight = EnvironmentBrdf(details.rgb, NdotV, details.a);
#ifdef HAS_OCCLUSION_BUFFER
    // Specular occlusion from the ambient occlusion, tighter for glossy surfaces.
    float ao = imageLoad(OcclusionImage, pixel).r;
    float roughness = details.a;
    weight *= clamp(pow(NdotV + ao, exp2(-16.0 * roughness - 1.0)) - 1.0 + ao, 0.0, 1.0);
#endif
    FragColor0 = vec4(FiniteOrZero(reflections * weight), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Lighting tables

// The split-sum BRDF table: x = N.V, y = roughness; r and g are the scale and bias of F0 in the
// hemispherical integral of the lobe (Library/BRDF.glsl), by GGX importance sampling.
_kernel void DrawBrdf()
{
    const uint kSampleCount = 256u;
    float NdotV = clamp(TexCoord.x, 1e-4, 1.0);
    float alpha = GgxAlpha(TexCoord.y);
    vec3 V = vec3(sqrt(1.0 - NdotV * NdotV), 0.0, NdotV);
    vec2 sum = vec2(0.0);
    for (uint i = 0u; i < kSampleCount; ++i)
    {
        vec3 H = SampleGgxHalfVector(Hammersley(i, kSampleCount), alpha);
        float VdotH = dot(V, H);
        vec3 L = 2.0 * VdotH * H - V;
        float NdotL = L.z;
        if (NdotL <= 0.0 || VdotH <= 0.0)
            continue;
        // f cos / pdf with pdf = D (N.H) / (4 V.H): the distribution cancels.
        float weight = 4.0 * SmithVisibility(NdotV, NdotL, alpha) * NdotL * VdotH / H.z;
        float fresnel = pow(1.0 - VdotH, 5.0);
        sum += vec2(1.0 - fresnel, fresnel) * weight;
    }
    FragColor0 = vec4(sum / float(kSampleCount), 0.0, 1.0);
}

// The world direction of this texel of the cube face being drawn (the face camera's view).
vec3 CubeTexelDirection() { return ViewDirection(TexCoord); }

vec3 SampleProbe(vec3 direction, float level)
{
    return textureLod(LightProbeBuffer, CubeMapDirection(direction), level).rgb;
}

// Radiance of a white diffuse surface facing each direction: the cosine-weighted mean of the
// probe over the hemisphere, on a stratified grid read from the mip that matches its spacing.
_kernel void DrawIrradiance()
{
    const uint kThetaCount = 16u;
    const uint kPhiCount = 32u;
    vec3 normal = CubeTexelDirection();
    mat3 frame = TangentFrame(normal);
    float probeSize = float(textureSize(LightProbeBuffer, 0).x);
    float level = CubeMapLevelForSolidAngle(2.0 * BRDF_PI / float(kThetaCount * kPhiCount), probeSize) + 1.0;
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < kThetaCount; ++i)
        for (uint j = 0u; j < kPhiCount; ++j)
        {
            float u = (float(i) + 0.5) / float(kThetaCount);
            float phi = 2.0 * BRDF_PI * (float(j) + 0.5) / float(kPhiCount);
            float r = sqrt(u);
            vec3 local = vec3(r * cos(phi), r * sin(phi), sqrt(1.0 - u));
            sum += SampleProbe(frame * local, level);
        }
    FragColor0 = vec4(FiniteOrZero(sum / float(kThetaCount * kPhiCount)), 1.0);
}

// The probe prefiltered with the lobe at LightProbeRoughness for the view along the normal, by
// GGX importance sampling read from the mip that matches each sample's solid angle.
_kernel void DrawEnvironment()
{
    const uint kSampleCount = 64u;
    vec3 N = CubeTexelDirection();
    float probeSize = float(textureSize(LightProbeBuffer, 0).x);
    float outputSize = max(ViewportWidthHeight.x, 1.0);
    float baseLevel = max(log2(probeSize / outputSize), 0.0);
    if (LightProbeRoughness <= 0.0)
    {
        FragColor0 = vec4(FiniteOrZero(SampleProbe(N, baseLevel)), 1.0);
        return;
    }
    float alpha = GgxAlpha(LightProbeRoughness);
    mat3 frame = TangentFrame(N);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < kSampleCount; ++i)
    {
        vec3 H = SampleGgxHalfVector(Hammersley(i, kSampleCount), alpha);
        vec3 L = frame * (2.0 * H.z * H - vec3(0.0, 0.0, 1.0));
        float NdotL = dot(N, L);
        if (NdotL <= 0.0)
            continue;
        // With N = V the pdf of L is D / 4.
        float pdf = GgxDistribution(H.z, alpha) * 0.25;
        float level = max(CubeMapLevelForSolidAngle(1.0 / (float(kSampleCount) * pdf), probeSize) + 1.0, baseLevel);
        sum += SampleProbe(L, level) * NdotL;
        weight += NdotL;
    }
    FragColor0 = vec4(FiniteOrZero(sum / max(weight, 1e-6)), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Debug views

// Distance from the camera (positive) of a depth-buffer value.
float ViewDistance(float depth)
{
    vec4 view = ProjectionInverse * vec4(0.0, 0.0, depth * 2.0 - 1.0, 1.0);
    return -view.z / view.w;
}

vec3 HeatColor(float t)
{
    t = clamp(t, 0.0, 1.0);
    return clamp(vec3(1.5 - abs(4.0 * t - 3.0), 1.5 - abs(4.0 * t - 2.0), 1.5 - abs(4.0 * t - 1.0)), 0.0, 1.0);
}

// Four quadrants: normals (bottom left), specular radiance (bottom right), velocity (top left)
// and distance (top right).
_kernel void DrawGBuffers()
{
    vec2 quadrant = floor(TexCoord * 2.0);
    vec2 uv = fract(TexCoord * 2.0);
    vec3 color;
    if (quadrant.y < 1.0)
        color = quadrant.x < 1.0 ? texture(NormalBuffer, uv).rgb : texture(SpecularBuffer, uv).rgb;
    else if (quadrant.x < 1.0)
    {
#ifdef HAS_VELOCITY_BUFFER
        color = vec3(abs(texture(VelocityBuffer, uv).xy) * 50.0, 0.0);
#else
        color = vec3(0.0);
#endif
    }
    else
    {
        float depth = texture(DepthBuffer, uv).r;
        color = vec3(depth < 1.0 ? 1.0 - ViewDistance(depth) / max(NearFar.y, 1e-6) : 0.0);
    }
    FragColor0 = vec4(color, 1.0);
}

// The light count of each pixel's tile; with z-bins, the lights left for the pixel's depth.
_kernel void DrawLightCount()
{
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    uint tile = LightTileIndex(pixel, TileCount);
    uint count = tile < uint(TileBufferSize()) ? GetTileLightCount(tile) : 0u;
    float depth = texelFetch(DepthBuffer, ivec2(pixel), 0).r;
#ifdef USE_Z_BINS
    if (depth < 1.0)
    {
        uvec2 range = GetLightZBin(LightZBin(ViewDistance(depth), NearFar));
        uint listed = count;
        count = 0u;
        for (uint i = 0u; i < listed; ++i)
        {
            uint light = GetTileLight(tile, i);
            count += light >= range.x && light <= range.y ? 1u : 0u;
        }
    }
#endif
    vec3 color = count == 0u ? vec3(0.0) : HeatColor(float(count) / float(max(MaxLightCountPerTile, 1u)));
    FragColor0 = vec4(depth < 1.0 ? color : color * 0.5, 1.0);
}

// Each tile's nearest (red) and farthest (green) geometry as a share of the far distance; tiles
// without geometry blue.
_kernel void DrawDepthBounds()
{
#ifdef HAS_DEPTH_BOUNDS
    uint tile = LightTileIndex(uvec2(gl_FragCoord.xy), TileCount);
    vec2 bounds = tile < uint(depthBounds.length()) ? depthBounds[tile] : vec2(1.0, 0.0);
    float far = max(NearFar.y, 1e-6);
    FragColor0 = bounds.x > bounds.y ? vec4(0.0, 0.0, 0.5, 1.0) : vec4(bounds.x / far, bounds.y / far, 0.0, 1.0);
#else
    FragColor0 = vec4(0.1, 0.1, 0.1, 1.0);
#endif
}

// The screen-space shadow masks of the frame's casters side by side, one cell each.
_kernel void DrawShadowBuffer()
{
    uint count = min(ShadowCasterCount, 16u);
    FragColor0 = vec4(0.0, 0.0, 0.0, 1.0);
    if (count == 0u)
        return;
    uint columns = uint(ceil(sqrt(float(count))));
    uint rows = (count + columns - 1u) / columns;
    vec2 cells = vec2(columns, rows);
    uvec2 cell = uvec2(min(TexCoord * cells, cells - 1.0));
    uint caster = cell.y * columns + cell.x;
    if (caster >= count)
        return;
    vec2 uv = fract(TexCoord * cells);
    float mask = texture(ShadowBuffer, vec3(uv, float(caster >> 2u)))[caster & 3u];
    FragColor0 = vec4(vec3(mask), 1.0);
}

_kernel void DrawViewFrustum() { FragColor0 = FrustumColor; }

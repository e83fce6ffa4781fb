// Fragment stage of the render passes' kernel: the main shading of the geometry buffer. Runs only
// where the depth pre-pass wrote this fragment's depth (equal test), so dissolving instances were
// already cut there and every pixel is shaded once.
//
// The surface: the interpolated normal, detailed by the mesh's terrain height function
// (USE_TERRAIN_SHADER), the material's normal map and, for water (USE_WATER_SHADER), moving
// waves; then the material's values and its shading layers (USE_MATERIAL_SHADER). The material's
// maps are read only in the variant for draws whose materials have some (USE_MATERIAL_MAPS);
// the others take the values alone, which is the same for them at less cost. The light: the
// frame's lights listed for the pixel's tile (and z-bin, USE_Z_BINS) with their screen-space
// shadows (HAS_SHADOWS), area lights by their tables (USE_LTC), the sky's irradiance and
// prefiltered environment (USE_IBL with USE_DIFFUSE_IBL, USE_SPECULAR_IBL), global illumination
// (HAS_DIFFUSE_BUFFER) and ambient occlusion (HAS_OCCLUSION_BUFFER).
//
// Outputs (Library/GBuffer.glsl): COLOR = lit radiance, SPECULAR = its view-dependent part with
// N.V in alpha, DETAILS = F0 and roughness.
//
// Texture units: 20 TextureCache arrays for the material layers, then BrdfBuffer, LtcAmpBuffer,
// LtcMatBuffer, EnvironmentBuffer, IrradianceBuffer, DiffuseBuffer, OcclusionBuffer and
// ShadowBuffer: 28 of a stage's 32. The buffer built-ins (lights, tiles, z-bins, materials) are
// storage blocks, as in every program with sampler arrays (BuiltIns.glsl), and texel views in the
// variants without the texture cache (runs with no maps and no snippet that samples); the layers'
// 4 BufferCache slots are storage blocks in both.

#define FW_USE_VIEW
#define FW_USE_EYE
#define FW_USE_FRAME
#define FW_USE_NEAR_FAR
// The texture cache's sampler arrays only for runs that read them: a program without sampler
// arrays reads the buffer built-ins through texel views, a SIMD group's records at once.
#if defined(USE_MATERIAL_MAPS) || defined(USE_TEXTURE_CACHE)
#define FW_USE_TEXTURE_CACHE
#endif
#define FW_USE_MATERIAL_BUFFER
#define FW_USE_BUFFER_CACHE
#define FW_USE_LIGHT_BUFFER
#define FW_USE_AREA_LIGHT_BUFFER
#define FW_USE_LIGHT_LIST_BUFFER
#define FW_USE_TILE_BUFFER
#define FW_USE_Z_BIN_BUFFER
#define FW_USE_MAX_LIGHT_COUNT_PER_TILE
#define FW_USE_TILE_COUNT
#define FW_USE_BRDF_BUFFER
#define FW_USE_SKYLIGHT_INTENSITY
#ifdef USE_LTC
#define FW_USE_LTC_AMP_BUFFER
#define FW_USE_LTC_MAT_BUFFER
#endif
#ifdef USE_IBL
#define FW_USE_ENVIRONMENT_BUFFER
#define FW_USE_IRRADIANCE_BUFFER
#endif
// Binding these images asks the geometry buffer for them: only the variants that read them do.
#ifdef HAS_DIFFUSE_BUFFER
#define FW_USE_DIFFUSE_BUFFER
#endif
#ifdef HAS_OCCLUSION_BUFFER
#define FW_USE_OCCLUSION_BUFFER
#endif
#ifdef HAS_SHADOWS
#define FW_USE_SHADOW_BUFFER
#endif
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/Surface.glsl"
uniform shader MaterialShader; // void MaterialShader(in Surface surface, inout Material material)

#include "Library/CubeMap.glsl"
#include "Library/GBuffer.glsl"
#include "Library/LightTiles.glsl"
#include "Library/SurfaceLighting.glsl"

#ifdef USE_TERRAIN_SHADER
// The terrain snippet's constants, under the name its merged text uses.
layout(std430) readonly buffer TerrainConstantBuffer { vec4 terrainConstantBuffer[]; };
uniform shader TerrainShader; // float TerrainShader(in vec2 uv): height at a texture coordinate
#endif

in vec3 WorldPosition;
in vec3 ObjectPosition;
in vec3 WorldNormal;
in vec2 SurfaceTexCoord;
flat in uint MaterialId;

layout(location = 0) out vec4 FragColor0; // GBUFFER_COLOR
layout(location = 1) out vec4 FragColor1; // GBUFFER_SPECULAR
layout(location = 2) out vec4 FragColor2; // GBUFFER_DETAILS

// Screen-space derivatives of the surface, taken once in uniform control flow.
struct SurfaceDerivatives
{
    vec3 dPdx;
    vec3 dPdy;
    vec2 dUVdx;
    vec2 dUVdy;
};

// The normal of a surface displaced along `normal` by a height whose screen-space derivatives are
// dHdx, dHdy (the surface gradient of the height, projected out of the normal).
vec3 PerturbNormal(vec3 normal, SurfaceDerivatives d, float dHdx, float dHdy)
{
    vec3 r1 = cross(d.dPdy, normal);
    vec3 r2 = cross(normal, d.dPdx);
    float det = dot(d.dPdx, r1);
    if (abs(det) < 1e-20)
        return normal;
    vec3 gradient = sign(det) * (dHdx * r1 + dHdy * r2);
    return normalize(abs(det) * normal - gradient);
}

// Tangent frame of the texture coordinates at the fragment, from the derivatives alone.
mat3 CotangentFrame(vec3 normal, SurfaceDerivatives d)
{
    vec3 dp2perp = cross(d.dPdy, normal);
    vec3 dp1perp = cross(normal, d.dPdx);
    vec3 tangent = dp2perp * d.dUVdx.x + dp1perp * d.dUVdy.x;
    vec3 bitangent = dp2perp * d.dUVdx.y + dp1perp * d.dUVdy.y;
    float scale = max(dot(tangent, tangent), dot(bitangent, bitangent));
    if (!(scale > 1e-30))
        return mat3(vec3(0.0), vec3(0.0), normal);
    scale = inversesqrt(scale);
    return mat3(tangent * scale, bitangent * scale, normal);
}

#ifdef USE_TERRAIN_SHADER
// The terrain's detail from its height function, finer than its patches resolve.
vec3 TerrainNormal(vec3 normal, SurfaceDerivatives d, vec2 uv)
{
    const float kStep = 1.0 / 2048.0;
    float height = TerrainShader(uv);
    vec2 slope = vec2(TerrainShader(uv + vec2(kStep, 0.0)) - height, TerrainShader(uv + vec2(0.0, kStep)) - height) / kStep;
    return PerturbNormal(normal, d, dot(slope, d.dUVdx), dot(slope, d.dUVdy));
}
#endif

#ifdef USE_WATER_SHADER
// Four travelling waves over the world's horizontal plane: their height's gradient tilts the
// normal. Time comes from the frame count, as nothing else reaches the pass.
vec3 WaterNormal(vec3 normal, vec3 position)
{
    const vec2 kDirections[4] = vec2[4](vec2(0.8, 0.6), vec2(-0.6, 0.8), vec2(0.3, -0.95), vec2(-0.97, -0.25));
    const vec4 kFrequencies = vec4(0.9, 1.7, 3.1, 5.3);
    const vec4 kAmplitudes = vec4(0.05, 0.025, 0.012, 0.006);
    const vec4 kSpeeds = vec4(0.9, 1.3, 1.9, 2.6);
    float time = float(Frame) * (1.0 / 60.0);
    vec2 gradient = vec2(0.0);
    for (int i = 0; i < 4; ++i)
    {
        float phase = dot(kDirections[i], position.xz) * kFrequencies[i] + time * kSpeeds[i];
        gradient += kDirections[i] * (kAmplitudes[i] * kFrequencies[i] * cos(phase));
    }
    // Tilts only surfaces that face up or down; walls of a water mesh keep their normal.
    float facing = abs(normal.y);
    return normalize(normal - facing * vec3(gradient.x, 0.0, gradient.y) * sign(normal.y));
}
#endif

#ifdef USE_MATERIAL_MAPS
vec3 MaterialNormal(vec3 normal, SurfaceDerivatives d, vec2 uv)
{
    if (MaterialId >= GetMaterialCount())
        return normal;
    MaterialRecord record = LoadMaterial(MaterialId);
    if (record.normalMap == MATERIAL_NO_TEXTURE || !IsTextureCacheIndexValid(record.normalMap))
        return normal;
    mat3 frame = CotangentFrame(normal, d);
    vec3 tangentNormal = Sample(record.normalMap, uv).xyz * 2.0 - 1.0;
    vec3 mapped = frame * tangentNormal;
    return dot(mapped, mapped) > 1e-12 ? normalize(mapped) : normal;
}
#endif

// The light of the frame's lights that reaches the point: those of its tile, within its z-bin.
LightingResult DirectLight(ShadingPoint point, uvec2 pixel)
{
    LightingResult result = LightingResult(vec3(0.0), vec3(0.0));
    uint tile = LightTileIndex(pixel, TileCount);
    uint count = GetTileLightCount(tile);
    uint lightCount = GetFrameLightCount();
#ifdef USE_Z_BINS
    uvec2 range = GetLightZBin(LightZBin(-(View * vec4(point.position, 1.0)).z, NearFar));
#endif
    for (uint i = 0u; i < count; ++i)
    {
        uint index = GetTileLight(tile, i);
        if (index >= lightCount)
            continue;
#ifdef USE_Z_BINS
        if (index < range.x || index > range.y)
            continue;
#endif
        GpuLight light = LoadFrameLight(index);
        LightingResult lit = LightingResult(vec3(0.0), vec3(0.0));
        AddFrameLight(lit, point, light);
        float visibility = 1.0;
#ifdef HAS_SHADOWS
        if (light.shadowIndex >= 0 && light.shadowIndex < 16)
            visibility = texelFetch(ShadowBuffer, ivec3(ivec2(pixel), light.shadowIndex >> 2), 0)[light.shadowIndex & 3];
#endif
        result.diffuse += lit.diffuse * visibility;
        result.specular += lit.specular * visibility;
    }
    return result;
}

_kernel void DrawDefault()
{
    SurfaceDerivatives derivatives;
    derivatives.dPdx = dFdx(WorldPosition);
    derivatives.dPdy = dFdy(WorldPosition);
    derivatives.dUVdx = dFdx(SurfaceTexCoord);
    derivatives.dUVdy = dFdy(SurfaceTexCoord);

    // Back faces of double-sided meshes are lit from their own side.
    vec3 normal = normalize(WorldNormal);
    if (!gl_FrontFacing)
        normal = -normal;
#ifdef USE_TERRAIN_SHADER
    normal = TerrainNormal(normal, derivatives, SurfaceTexCoord);
#endif
#ifdef USE_MATERIAL_MAPS
    normal = MaterialNormal(normal, derivatives, SurfaceTexCoord);
#endif
#ifdef USE_WATER_SHADER
    normal = WaterNormal(normal, WorldPosition);
#endif

    Surface surface;
    surface.m_normal = normal;
    surface.m_texcoords = SurfaceTexCoord;
    surface.m_objectPosition = ObjectPosition;
    surface.m_worldPosition = WorldPosition;
    surface.m_shadingLayer = vec3(0.0);
#ifdef USE_MATERIAL_MAPS
    Material material = GetMaterialNoShade(MaterialId, surface.m_texcoords);
#else
    Material material = GetMaterialWithoutMaps(MaterialId);
#endif
#ifdef USE_MATERIAL_SHADER
    MaterialShader(surface, material);
#endif

    vec3 albedo = clamp(material.m_albedo, 0.0, 1.0);
    float metallicity = clamp(material.m_metallicity, 0.0, 1.0);
    ShadingPoint point;
    point.position = WorldPosition;
    point.view = normalize(Eye - WorldPosition);
    // A normal turned away by the detail still shades as if it grazed the eye.
    point.normal = normal;
    point.NdotV = max(dot(point.normal, point.view), 1e-4);
    point.diffuseColor = albedo * (1.0 - metallicity);
    point.f0 = mix(vec3(0.04), albedo, metallicity);
    point.roughness = clamp(material.m_roughness, 0.0, 1.0);

    uvec2 pixel = uvec2(gl_FragCoord.xy);
    LightingResult lit = DirectLight(point, pixel);

    float occlusion = clamp(material.m_ao, 0.0, 1.0);
#ifdef HAS_OCCLUSION_BUFFER
    occlusion *= texelFetch(OcclusionBuffer, ivec2(pixel), 0).r;
#endif
    vec3 indirect = vec3(0.0);
#if defined(USE_IBL) && defined(USE_DIFFUSE_IBL)
    indirect += texture(IrradianceBuffer, CubeMapDirection(point.normal)).rgb * SkylightIntensity;
#endif
#ifdef HAS_DIFFUSE_BUFFER
    indirect += texelFetch(DiffuseBuffer, ivec2(pixel), 0).rgb;
#endif
    lit.diffuse += point.diffuseColor * indirect * occlusion;
#if defined(USE_IBL) && defined(USE_SPECULAR_IBL)
    {
        vec3 reflected = reflect(-point.view, point.normal);
        float levels = float(textureQueryLevels(EnvironmentBuffer));
        float level = min(point.roughness * 4.0, max(levels - 1.0, 0.0));
        vec3 prefiltered = textureLod(EnvironmentBuffer, CubeMapDirection(reflected), level).rgb * SkylightIntensity;
        // Specular occlusion from the ambient occlusion, tighter for glossy surfaces.
        float specularOcclusion =
            clamp(pow(point.NdotV + occlusion, exp2(-16.0 * point.roughness - 1.0)) - 1.0 + occlusion, 0.0, 1.0);
        lit.specular += prefiltered * EnvironmentBrdf(point.f0, point.NdotV, point.roughness) * specularOcclusion;
    }
#endif

    vec3 specular = FiniteOrZero(lit.specular);
    vec3 color = FiniteOrZero(lit.diffuse + material.m_emissivity) + specular;
    FragColor0 = vec4(color, 1.0);
    FragColor1 = vec4(specular, point.NdotV);
    FragColor2 = EncodeDetails(point.f0, point.roughness);
}

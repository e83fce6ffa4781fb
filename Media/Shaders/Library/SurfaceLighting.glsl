// Direct light at a shaded point from the frame's light records (Light.glsl): punctual lights
// with a windowed distance falloff, spot cones, directional lights, and quad area lights by
// linearly transformed cosines (LTC.glsl). The lobe is BRDF.glsl's, with a Lambertian diffuse.
//
// Needs FW_USE_LIGHT_BUFFER and FW_USE_AREA_LIGHT_BUFFER before BuiltIns.glsl, and for area
// lights with their tables USE_LTC with FW_USE_LTC_AMP_BUFFER and FW_USE_LTC_MAT_BUFFER.

#ifndef LIBRARY_SURFACE_LIGHTING_GLSL
#define LIBRARY_SURFACE_LIGHTING_GLSL

#include "BRDF.glsl"
#include "Light.glsl"
#ifdef USE_LTC
#include "LTC.glsl"
#endif

// What the lighting of one point needs, in world space.
struct ShadingPoint
{
    vec3 position;
    vec3 normal; // unit, facing the viewer's side
    vec3 view;   // unit, toward the eye
    float NdotV; // clamped above 0
    vec3 diffuseColor;
    vec3 f0;
    float roughness;
};

// Radiance toward the eye, split so the view-dependent part can be kept apart.
struct LightingResult
{
    vec3 diffuse;
    vec3 specular;
};

uint GetFrameLightCount() { return uint(LightBufferSize()) / 4u; }

// Light `index` of the frame's light buffer; the caller bounds it by GetFrameLightCount().
GpuLight LoadFrameLight(uint index)
{
    int texel = int(index) * 4;
    return UnpackLight(FetchLightBuffer(texel), FetchLightBuffer(texel + 1), FetchLightBuffer(texel + 2),
                       FetchLightBuffer(texel + 3));
}

// One light's radiance arriving from direction L (unit, toward the light).
void AddPunctualLight(inout LightingResult result, ShadingPoint point, vec3 L, vec3 radiance)
{
    float NdotL = dot(point.normal, L);
    if (NdotL <= 0.0)
        return;
    vec3 H = normalize(point.view + L);
    float alpha = GgxAlpha(point.roughness);
    float NdotH = max(dot(point.normal, H), 0.0);
    vec3 F = FresnelSchlick(point.f0, dot(point.view, H));
    vec3 specular = F * (GgxDistribution(NdotH, alpha) * SmithVisibility(point.NdotV, NdotL, alpha));
    result.diffuse += point.diffuseColor * (NdotL / BRDF_PI) * radiance;
    result.specular += specular * NdotL * radiance;
}

#ifdef USE_LTC
// The light's colour is the quad's radiance; both integrals are of normalised distributions.
void AddAreaLight(inout LightingResult result, ShadingPoint point, vec3 corners[4], bool twoSided, vec3 radiance)
{
    vec2 uv = LtcTableCoords(point.roughness, point.NdotV);
    mat3 minv = LtcInverseMatrix(LtcMatBuffer, uv);
    float specular = LtcIntegrateQuad(point.normal, point.view, point.position, minv, corners, twoSided);
    float diffuse = LtcIntegrateQuad(point.normal, point.view, point.position, mat3(1.0), corners, twoSided);
    result.specular += radiance * specular * LtcSpecularScale(LtcAmpBuffer, uv, point.f0);
    result.diffuse += radiance * point.diffuseColor * diffuse;
}
#endif

// Everything `light` sends to the point, before shadowing. Every type but an area light comes
// down to one direction and radiance, so the lobe is evaluated once: a software rasteriser runs
// both sides of a branch, and a lobe on each would cost it twice.
void AddFrameLight(inout LightingResult result, ShadingPoint point, GpuLight light)
{
    bool directional = light.type == LIGHT_TYPE_DIRECTIONAL;
    vec3 toLight = light.position - point.position;
    float distanceSquared = dot(toLight, toLight);
    float falloff = directional ? 1.0 : LightDistanceFalloff(light, distanceSquared);
    if (falloff <= 0.0)
        return;
#ifdef USE_LTC
    if (light.type == LIGHT_TYPE_AREA)
    {
        vec3 corners[4];
        bool twoSided;
        if (LoadAreaLightCorners(GetLightIndex(light), corners, twoSided))
            AddAreaLight(result, point, corners, twoSided, light.color * falloff);
        return;
    }
#endif
    // Area lights without their tables light as points at their centre.
    vec3 L = directional ? -light.direction : distanceSquared > 1e-12 ? toLight * inversesqrt(distanceSquared) : point.normal;
    if (light.type == LIGHT_TYPE_SPOT)
        falloff *= GetSpotFalloff(light, L);
    if (falloff > 0.0)
        AddPunctualLight(result, point, L, light.color * falloff);
}

#endif

// The 64-byte light record (C++: Framework/Lighting/GpuLight.h, built by PackLight). Storage
// blocks hold it as GpuLight (std430: 64-byte stride); the light buffers' texel views read it as
// four RGBA32F texels per light:
//
//     GpuLight light = LoadLight(LightBuffer, lightIndex);
//     if (light.type == LIGHT_TYPE_SPOT)
//         falloff = smoothstep(light.spotCosOuter, GetSpotCosInner(light), dot(-L, light.direction));

#ifndef LIBRARY_LIGHT_GLSL
#define LIBRARY_LIGHT_GLSL

#define LIGHT_TYPE_POINT 0u
#define LIGHT_TYPE_SPOT 1u
#define LIGHT_TYPE_DIRECTIONAL 2u
#define LIGHT_TYPE_AREA 3u // an area light without an area index this frame reads as a point light

#define LIGHT_NO_INDEX 0xFFFFFFFFu

struct GpuLight
{
    vec3 position;  // world space
    float radius;   // outer radius
    vec3 color;     // premultiplied by the intensity
    uint type;      // LIGHT_TYPE_*
    vec3 direction; // unit, where the light points
    uint typeData;  // spot: float bits of the inner cosine; directional: directional index; area: area index
    float innerRadius;
    float radiusRatio;  // min(innerRadius^2 / radius^2, 1)
    int shadowIndex;    // channel of the screen shadow buffer, -1 for none
    float spotCosOuter; // spot: the cosine where the falloff ends
};

GpuLight UnpackLight(vec4 t0, vec4 t1, vec4 t2, vec4 t3)
{
    GpuLight light;
    light.position = t0.xyz;
    light.radius = t0.w;
    light.color = t1.xyz;
    light.type = floatBitsToUint(t1.w);
    light.direction = t2.xyz;
    light.typeData = floatBitsToUint(t2.w);
    light.innerRadius = t3.x;
    light.radiusRatio = t3.y;
    light.shadowIndex = floatBitsToInt(t3.z);
    light.spotCosOuter = t3.w;
    return light;
}

// Light `index` of a buffer's RGBA32F texel view; the caller bounds the index by its light count.
GpuLight LoadLight(samplerBuffer lights, uint index)
{
    int texel = int(index) * 4;
    return UnpackLight(texelFetch(lights, texel), texelFetch(lights, texel + 1), texelFetch(lights, texel + 2),
                       texelFetch(lights, texel + 3));
}

// The cosine where a spot light's falloff begins.
float GetSpotCosInner(GpuLight light)
{
    return uintBitsToFloat(light.typeData);
}

// The index into the frame's directional shadow data or area-light records, LIGHT_NO_INDEX for none.
uint GetLightIndex(GpuLight light)
{
    return light.type == LIGHT_TYPE_DIRECTIONAL || light.type == LIGHT_TYPE_AREA ? light.typeData : LIGHT_NO_INDEX;
}

// Full strength inside the inner radius, none beyond the outer one (the light's range), in
// between a squared window over the squared distance: radiusRatio = inner^2 / outer^2 puts the
// window's top at the inner radius.
float LightDistanceFalloff(GpuLight light, float distanceSquared)
{
    float radiusSquared = light.radius * light.radius;
    if (!(radiusSquared > 0.0))
        return 0.0;
    float t = (1.0 - distanceSquared / radiusSquared) / max(1.0 - light.radiusRatio, 1e-4);
    float window = clamp(t, 0.0, 1.0);
    return window * window;
}

// A spot light's cone: full inside the inner cosine, none outside the outer one; L is the unit
// direction toward the light.
float GetSpotFalloff(GpuLight light, vec3 L)
{
    return smoothstep(light.spotCosOuter, GetSpotCosInner(light), dot(-L, light.direction));
}

#ifdef FW_USE_AREA_LIGHT_BUFFER
// The quad of area light `areaIndex` (four corners; the first corner's w tells two-sided).
bool LoadAreaLightCorners(uint areaIndex, out vec3 corners[4], out bool twoSided)
{
    int texel = int(areaIndex) * 4;
    twoSided = false;
    if (areaIndex >= uint(AreaLightBufferSize()) / 4u)
        return false;
    vec4 first = FetchAreaLightBuffer(texel);
    corners[0] = first.xyz;
    corners[1] = FetchAreaLightBuffer(texel + 1).xyz;
    corners[2] = FetchAreaLightBuffer(texel + 2).xyz;
    corners[3] = FetchAreaLightBuffer(texel + 3).xyz;
    twoSided = first.w != 0.0;
    return true;
}

#endif

#endif

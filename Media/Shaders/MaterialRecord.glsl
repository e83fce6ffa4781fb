// The packed material record, 64 bytes per material id (C++: PackedMaterial in
// Framework/Scene/MaterialDataStore.h). "MaterialBuffer" views it as four RGBA32F texels.

#ifndef MATERIAL_RECORD_GLSL
#define MATERIAL_RECORD_GLSL

#define MATERIAL_NO_TEXTURE 0xFFFFFFFFu
// The albedo of the scene's default material, which surfaces without a material record have.
#define MATERIAL_DEFAULT_ALBEDO 0.7

struct MaterialRecord
{
    vec3 albedo;
    float metallicity;
    vec3 emissivity;
    float roughness;
    uint albedoMap;     // texture-cache index: array << 16 | slice
    uint emissivityMap;
    uint metallicityMap;
    uint roughnessMap;
    uint normalMap;
    uint aoMap;
    float packedMetallicRoughness; // 1.0: roughnessMap holds metallicity (b) and roughness (g)
};

MaterialRecord UnpackMaterial(vec4 t0, vec4 t1, vec4 t2, vec4 t3)
{
    MaterialRecord m;
    m.albedo = t0.xyz;
    m.metallicity = t0.w;
    m.emissivity = t1.xyz;
    m.roughness = t1.w;
    uvec4 maps = floatBitsToUint(t2);
    m.albedoMap = maps.x;
    m.emissivityMap = maps.y;
    m.metallicityMap = maps.z;
    m.roughnessMap = maps.w;
    m.normalMap = floatBitsToUint(t3.x);
    m.aoMap = floatBitsToUint(t3.y);
    m.packedMetallicRoughness = t3.z;
    return m;
}

#ifdef FW_USE_MATERIAL_BUFFER
// Records in MaterialBuffer, whichever form the program declares it in (BuiltIns.glsl).
uint GetMaterialCount() { return uint(MaterialBufferSize()) / 4u; }

// The caller bounds the id by GetMaterialCount().
MaterialRecord LoadMaterial(uint materialId)
{
    int base = int(materialId) * 4;
    return UnpackMaterial(FetchMaterialBuffer(base), FetchMaterialBuffer(base + 1), FetchMaterialBuffer(base + 2),
                          FetchMaterialBuffer(base + 3));
}
#endif

#endif

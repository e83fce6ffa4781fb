// The surface-shading library: the records a material or dissolve snippet is called with and
// everything the generated shading code calls.
//
// A program that calls a material shader:
//
//     #define FW_USE_TEXTURE_CACHE
//     #define FW_USE_MATERIAL_BUFFER
//     #define FW_USE_BUFFER_CACHE
//     #include "Library/UserBuiltIns.glsl"
//     #include "BuiltIns.glsl"
//     #include "Library/Surface.glsl"
//     uniform shader MaterialShader; // void MaterialShader(in Surface surface, inout Material material)
//
//     Surface surface; ...                     // every member filled
//     Material material = GetMaterialNoShade(materialId, surface.m_texcoords);
//     MaterialShader(surface, material);
//
// and binds its "ConstantBuffer" parameter to the entry's packed constants. The snippet may
// use the user built-ins, Sample/SampleGrad (texture cache), GetMaterialNoShade (material buffer)
// and "bufferCache[n]" (spline layers, through FetchBufferCache and BufferCacheSize); functions
// whose built-ins are not declared are left out. A dissolve snippet may use the first two.

#ifndef LIBRARY_SURFACE_GLSL
#define LIBRARY_SURFACE_GLSL

// The shaded point. Snippets read it; a layer may write m_shadingLayer for the layers after it.
struct Surface
{
    vec3 m_normal;         // world space, unit length
    vec2 m_texcoords;
    vec3 m_objectPosition; // local space of the drawn mesh
    vec3 m_worldPosition;
    vec3 m_shadingLayer;   // scratch colour passed between layers; (0, 0, 0) at the start
};

// The shading properties that layers blend into.
struct Material
{
    vec3 m_albedo;
    vec3 m_emissivity;
    float m_metallicity;
    float m_roughness;
    float m_ao;
};

// Packed parameter values of the bound material shader, four floats per element. A uniform
// block, not a storage buffer: layers derive texture coordinates from these values, and the
// software rasterizer reads storage buffers only on the pixels a triangle covers, so the quad
// neighbours that implicit derivatives difference against would see zeros. The footprint that
// gives at every triangle edge is wrong, and its anisotropic filter spends seconds walking it.
// A program that calls a second snippet declares that one's block beside this one with the same
// macro, under the block and array names its merged text reads. The engine's header defines the
// length (FW_SNIPPET_CONSTANT_CAPACITY), from the number it checks every merge against.
#define FW_SNIPPET_CONSTANT_BLOCK(Block, array) layout(std140) uniform Block { vec4 array[FW_SNIPPET_CONSTANT_CAPACITY]; }
FW_SNIPPET_CONSTANT_BLOCK(ConstantBuffer, constantBuffer);

#include "Blend.glsl"
#include "Noise.glsl"
#include "Spline.glsl"

#ifdef FW_USE_TEXTURE_CACHE
#include "TextureCache.glsl"
#endif

#ifdef FW_USE_MATERIAL_BUFFER
#include "MaterialRecord.glsl"

// The scene's default material, which ids outside the material buffer get.
Material GetDefaultMaterial()
{
    Material material;
    material.m_albedo = vec3(MATERIAL_DEFAULT_ALBEDO);
    material.m_emissivity = vec3(0.0f);
    material.m_metallicity = 0.0f;
    material.m_roughness = 0.3f;
    material.m_ao = 1.0f;
    return material;
}

// A material record's own values, before its maps.
Material GetRecordValues(in MaterialRecord record)
{
    Material material;
    material.m_albedo = record.albedo;
    material.m_emissivity = record.emissivity;
    material.m_metallicity = record.metallicity;
    material.m_roughness = record.roughness;
    material.m_ao = 1.0f;
    return material;
}

#ifdef FW_USE_TEXTURE_CACHE
// A material's own values at the given texture coordinates, its maps applied, before any
// shading layer. An id outside the material buffer gives the scene's default material.
Material GetMaterialNoShade(in uint materialId, in vec2 texcoords)
{
    if (materialId >= GetMaterialCount())
        return GetDefaultMaterial();
    MaterialRecord record = LoadMaterial(materialId);
    Material material = GetRecordValues(record);
    if (record.albedoMap != MATERIAL_NO_TEXTURE)
        material.m_albedo *= Sample(record.albedoMap, texcoords).xyz;
    if (record.emissivityMap != MATERIAL_NO_TEXTURE)
        material.m_emissivity *= Sample(record.emissivityMap, texcoords).xyz;
    if (record.packedMetallicRoughness != 0.0f)
    {
        // One map holds both: metallicity in blue, roughness in green.
        if (record.roughnessMap != MATERIAL_NO_TEXTURE)
        {
            vec4 texel = Sample(record.roughnessMap, texcoords);
            material.m_metallicity *= texel.b;
            material.m_roughness *= texel.g;
        }
    }
    else
    {
        if (record.metallicityMap != MATERIAL_NO_TEXTURE)
            material.m_metallicity *= Sample(record.metallicityMap, texcoords).x;
        if (record.roughnessMap != MATERIAL_NO_TEXTURE)
            material.m_roughness *= Sample(record.roughnessMap, texcoords).x;
    }
    if (record.aoMap != MATERIAL_NO_TEXTURE)
        material.m_ao = Sample(record.aoMap, texcoords).x;
    return material;
}
#endif

// The same for a material known to have no maps, without their reads: a program whose draws'
// materials all lack maps compiles this instead, as the software rasterizer runs every read of a
// branch even where no pixel takes it.
Material GetMaterialWithoutMaps(in uint materialId)
{
    if (materialId >= GetMaterialCount())
        return GetDefaultMaterial();
    return GetRecordValues(LoadMaterial(materialId));
}
#endif

#endif

// The engine's built-in shader parameters, under the names and in the forms the engine binds
// them. Declare only what a program uses (each stage has 32 sampler units, 32 image units and 16
// storage blocks): define FW_USE_<NAME> for every built-in needed, then include this file.
//
//     #define FW_USE_VIEW_PROJECTION
//     #define FW_USE_EYE
//     #include "BuiltIns.glsl"
//
// The buffer built-ins (LightBuffer, AreaLightBuffer, LightListBuffer, MaterialBuffer, TileBuffer,
// RandomBuffer, ZBinBuffer, ShadowSplitBuffer, ShadowMatrixBuffer) are sampler buffers by default
// and storage blocks of the same buffers, which take no texture unit, when
// FW_BUFFER_BUILT_INS_AS_STORAGE is defined. Either way read them through their Fetch<Name> and
// <Name>Size functions below, whose indices the caller bounds by the size.
//
// A program with a sampler array (ShadowAtlas, TextureCache, VolumeCache) always gets the storage
// forms, and BufferCache is storage only: llvmpipe (Mesa 22.3) compiles a read through a
// dynamically indexed sampler array for every sampler unit of the program, from the state each
// unit holds at the draw, and a buffer texture's unit keeps whatever sampler object an earlier
// draw left there; an anisotropic one makes its LLVM crash. Such programs declare no sampler
// buffer at all.

#if defined(FW_USE_SHADOW_ATLAS) || defined(FW_USE_TEXTURE_CACHE) || defined(FW_USE_VOLUME_CACHE)
#ifndef FW_BUFFER_BUILT_INS_AS_STORAGE
#define FW_BUFFER_BUILT_INS_AS_STORAGE
#endif
#if defined(FW_USE_RANKING_TILE_BUFFER) || defined(FW_USE_SCRAMBLING_TILE_BUFFER) || defined(FW_USE_SOBOL_BUFFER)
#error "RankingTileBuffer, ScramblingTileBuffer and SobolBuffer are sampler buffers: keep them out of programs with sampler arrays"
#endif
#endif

#ifdef FW_USE_EYE
uniform vec3 Eye;
#endif
#ifdef FW_USE_FRAME
uniform uint Frame;
#endif
#ifdef FW_USE_DISPATCH_ID
uniform uint DispatchId;
#endif
#ifdef FW_USE_REPROJECTION
uniform mat4 Reprojection;
#endif
#ifdef FW_USE_VIEW
uniform mat4 View;
#endif
#ifdef FW_USE_VIEW_INVERSE
uniform mat4 ViewInverse;
#endif
#ifdef FW_USE_PREVIOUS_VIEW
uniform mat4 PreviousView;
#endif
#ifdef FW_USE_PREVIOUS_VIEW_INVERSE
uniform mat4 PreviousViewInverse;
#endif
#ifdef FW_USE_PROJECTION
uniform mat4 Projection;
#endif
#ifdef FW_USE_PROJECTION_INVERSE
uniform mat4 ProjectionInverse;
#endif
#ifdef FW_USE_PREVIOUS_PROJECTION
uniform mat4 PreviousProjection;
#endif
#ifdef FW_USE_PREVIOUS_PROJECTION_INVERSE
uniform mat4 PreviousProjectionInverse;
#endif
#ifdef FW_USE_VIEW_PROJECTION
uniform mat4 ViewProjection;
#endif
#ifdef FW_USE_VIEW_PROJECTION_INVERSE
uniform mat4 ViewProjectionInverse;
#endif
#ifdef FW_USE_PREVIOUS_VIEW_PROJECTION
uniform mat4 PreviousViewProjection;
#endif
#ifdef FW_USE_PREVIOUS_VIEW_PROJECTION_INVERSE
uniform mat4 PreviousViewProjectionInverse;
#endif
#ifdef FW_USE_ASPECT
uniform float Aspect;
#endif
#ifdef FW_USE_FOV_Y
uniform float FovY;
#endif
#ifdef FW_USE_NEAR_FAR
uniform vec2 NearFar;
#endif
#ifdef FW_USE_NEAR_TIMES_FAR
uniform float NearTimesFar;
#endif
#ifdef FW_USE_FAR_MINUS_NEAR
uniform float FarMinusNear;
#endif
#ifdef FW_USE_FAR_MINUS_NEAR_INVERSE
uniform float FarMinusNearInverse;
#endif
#ifdef FW_USE_SCREEN_WIDTH_HEIGHT
uniform vec2 ScreenWidthHeight;
#endif
#ifdef FW_USE_SCREEN_WIDTH_HEIGHT_INVERSE
uniform vec2 ScreenWidthHeightInverse;
#endif
#ifdef FW_USE_VIEWPORT_XY
uniform vec2 ViewportXY;
#endif
#ifdef FW_USE_VIEWPORT_WIDTH_HEIGHT
uniform vec2 ViewportWidthHeight;
#endif
#ifdef FW_USE_VIEWPORT_WIDTH_HEIGHT_INVERSE
uniform vec2 ViewportWidthHeightInverse;
#endif
#ifdef FW_USE_LIGHT_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer LightBuffer { vec4 lightBufferTexels[]; };
vec4 FetchLightBuffer(int i) { return lightBufferTexels[i]; }
int LightBufferSize() { return lightBufferTexels.length(); }
#else
uniform samplerBuffer LightBuffer;
vec4 FetchLightBuffer(int i) { return texelFetch(LightBuffer, i); }
int LightBufferSize() { return textureSize(LightBuffer); }
#endif
#endif
#ifdef FW_USE_AREA_LIGHT_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer AreaLightBuffer { vec4 areaLightBufferTexels[]; };
vec4 FetchAreaLightBuffer(int i) { return areaLightBufferTexels[i]; }
int AreaLightBufferSize() { return areaLightBufferTexels.length(); }
#else
uniform samplerBuffer AreaLightBuffer;
vec4 FetchAreaLightBuffer(int i) { return texelFetch(AreaLightBuffer, i); }
int AreaLightBufferSize() { return textureSize(AreaLightBuffer); }
#endif
#endif
#ifdef FW_USE_LIGHT_LIST_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer LightListBuffer { uint lightListBufferWords[]; };
uint FetchLightListBuffer(int i) { return lightListBufferWords[i]; }
int LightListBufferSize() { return lightListBufferWords.length(); }
#else
uniform samplerBuffer LightListBuffer;
uint FetchLightListBuffer(int i) { return floatBitsToUint(texelFetch(LightListBuffer, i).r); }
int LightListBufferSize() { return textureSize(LightListBuffer); }
#endif
#endif
#ifdef FW_USE_BRDF_BUFFER
uniform sampler2D BrdfBuffer;
#endif
#ifdef FW_USE_LTC_AMP_BUFFER
uniform sampler2D LtcAmpBuffer;
#endif
#ifdef FW_USE_LTC_MAT_BUFFER
uniform sampler2D LtcMatBuffer;
#endif
#ifdef FW_USE_ENVIRONMENT_BUFFER
uniform samplerCube EnvironmentBuffer;
#endif
#ifdef FW_USE_IRRADIANCE_BUFFER
uniform samplerCube IrradianceBuffer;
#endif
#ifdef FW_USE_SKYLIGHT_INTENSITY
uniform float SkylightIntensity;
#endif
#ifdef FW_USE_MATERIAL_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer MaterialBuffer { vec4 materialBufferTexels[]; };
vec4 FetchMaterialBuffer(int i) { return materialBufferTexels[i]; }
int MaterialBufferSize() { return materialBufferTexels.length(); }
#else
uniform samplerBuffer MaterialBuffer;
vec4 FetchMaterialBuffer(int i) { return texelFetch(MaterialBuffer, i); }
int MaterialBufferSize() { return textureSize(MaterialBuffer); }
#endif
#endif
#ifdef FW_USE_TILE_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer TileBuffer { uint tileBufferWords[]; };
uint FetchTileBuffer(int i) { return tileBufferWords[i]; }
int TileBufferSize() { return tileBufferWords.length(); }
#else
uniform samplerBuffer TileBuffer;
uint FetchTileBuffer(int i) { return floatBitsToUint(texelFetch(TileBuffer, i).r); }
int TileBufferSize() { return textureSize(TileBuffer); }
#endif
#endif
#ifdef FW_USE_MAX_LIGHT_COUNT_PER_TILE
uniform uint MaxLightCountPerTile;
#endif
#ifdef FW_USE_TILE_COUNT
uniform uvec2 TileCount;
#endif
#ifdef FW_USE_RANDOM_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer RandomBuffer { uint randomBufferWords[]; };
uint FetchRandomBuffer(int i) { return randomBufferWords[i]; }
int RandomBufferSize() { return randomBufferWords.length(); }
#else
uniform samplerBuffer RandomBuffer;
uint FetchRandomBuffer(int i) { return floatBitsToUint(texelFetch(RandomBuffer, i).r); }
int RandomBufferSize() { return textureSize(RandomBuffer); }
#endif
#endif
#ifdef FW_USE_DIFFUSE_BUFFER
uniform sampler2D DiffuseBuffer;
#endif
#ifdef FW_USE_OCCLUSION_BUFFER
uniform sampler2D OcclusionBuffer;
#endif
#ifdef FW_USE_RANKING_TILE_BUFFER
uniform samplerBuffer RankingTileBuffer;
#endif
#ifdef FW_USE_SCRAMBLING_TILE_BUFFER
uniform samplerBuffer ScramblingTileBuffer;
#endif
#ifdef FW_USE_SOBOL_BUFFER
uniform samplerBuffer SobolBuffer;
#endif
#ifdef FW_USE_SHADOW_BUFFER
uniform sampler2DArray ShadowBuffer;
#endif
#ifdef FW_USE_SHADOW_SPLIT_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer ShadowSplitBuffer { vec4 shadowSplitBufferTexels[]; };
vec4 FetchShadowSplitBuffer(int i) { return shadowSplitBufferTexels[i]; }
int ShadowSplitBufferSize() { return shadowSplitBufferTexels.length(); }
#else
uniform samplerBuffer ShadowSplitBuffer;
vec4 FetchShadowSplitBuffer(int i) { return texelFetch(ShadowSplitBuffer, i); }
int ShadowSplitBufferSize() { return textureSize(ShadowSplitBuffer); }
#endif
#endif
#ifdef FW_USE_SHADOW_MATRIX_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer ShadowMatrixBuffer { vec4 shadowMatrixBufferTexels[]; };
vec4 FetchShadowMatrixBuffer(int i) { return shadowMatrixBufferTexels[i]; }
int ShadowMatrixBufferSize() { return shadowMatrixBufferTexels.length(); }
#else
uniform samplerBuffer ShadowMatrixBuffer;
vec4 FetchShadowMatrixBuffer(int i) { return texelFetch(ShadowMatrixBuffer, i); }
int ShadowMatrixBufferSize() { return textureSize(ShadowMatrixBuffer); }
#endif
#endif
#ifdef FW_USE_SHADOW_ATLAS
uniform sampler2DArrayShadow ShadowAtlas[16]; // depth maps with the comparison sampler
#endif
#ifdef FW_USE_BUFFER_CACHE
// Four vec4 buffers of the merged shading layers, which place them as "bufferCache[slot]" in
// their texts; those read them through these two.
layout(std430) readonly buffer BufferCache { vec4 texels[]; } bufferCache[4];
#define FetchBufferCache(buffer, i) (buffer).texels[i]
#define BufferCacheSize(buffer) (buffer).texels.length()
#endif
#ifdef FW_USE_TEXTURE_CACHE
uniform sampler2DArray TextureCache[20];
// Each array's (width, height, slices, 0), zero for an array not made. Read these rather than
// textureSize: through a dynamically indexed sampler array llvmpipe (Mesa 22.3) answers a size
// query for a whole SIMD group with the array of its first lane, even where that lane lies
// outside the triangle.
uniform uvec4 TextureCacheSize[20];
#endif
#ifdef FW_USE_VOLUME_CACHE
uniform sampler3D VolumeCache[16];
#endif
#ifdef FW_USE_Z_BIN_BUFFER
#ifdef FW_BUFFER_BUILT_INS_AS_STORAGE
layout(std430) readonly buffer ZBinBuffer { uint zBinBufferWords[]; };
uint FetchZBinBuffer(int i) { return zBinBufferWords[i]; }
int ZBinBufferSize() { return zBinBufferWords.length(); }
#else
uniform samplerBuffer ZBinBuffer;
uint FetchZBinBuffer(int i) { return floatBitsToUint(texelFetch(ZBinBuffer, i).r); }
int ZBinBufferSize() { return textureSize(ZBinBuffer); }
#endif
#endif

#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/SceneObjects.h"

namespace Framework
{
// The GPU home of every scene texture: one 2D array per texel class and size, bound to shaders
// as "TextureCache[0]". Array j holds squares of 512 << (j & 3) texels of class j >> 2 (RGBA8,
// DXT5, R8, DXT1, RGBA16F); a texture's m_cacheIndex is (j << 16) | slice.
inline constexpr UInt32 TEXTURE_CACHE_ARRAY_COUNT = 20;
extern Rendering::Texture2DArray s_textureCache[TEXTURE_CACHE_ARRAY_COUNT];

// Set by every completed commit, cleared by the application at the start of each frame: slices
// of textures made on the GPU were renumbered this frame and their contents are gone.
extern bool g_textureCacheRebuilt;

namespace Internal
{
// max(P(width), P(height)) for P the next power of two, clamped to [512, 4096].
UInt32 GetTextureCacheSize(UInt32 width, UInt32 height);
// The array a texture belongs in, or TEXTURE_CACHE_ARRAY_COUNT or more when it has none.
UInt32 GetTextureCacheArray(const Texture& texture);

// Decodes one image file's bytes into the texture: resampled square, then block-compressed
// (8-bit images) or kept as clamped floats (Radiance HDR). 4 for bytes that do not decode (the
// record is untouched), 7 when the pixels cannot be stored. Reports through LogWarning. Safe on
// worker threads: it writes only `texture`.
ErrorCode DecodeTextureImage(Texture& texture, const void* data, UInt64 size, bool flipVertically, bool intelVendor);

// What the commit reads of the device: the GL vendor text (Intel stores every 8-bit image as
// DXT5; NVIDIA allows full mip chains) and the array layer limit. Read from GL on the first
// commit unless set here first; tests set them to reach other vendors' paths. A null vendor or a
// zero limit forgets the setting, so the next commit reads GL again.
void SetTextureCacheDevice(const char* vendor, UInt32 maxArrayLayers);

// Destroys the arrays and the commit's GPU scratch (shut-down).
void DestroyTextureCache();
} // namespace Internal
} // namespace Framework

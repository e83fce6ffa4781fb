#include "Framework/Rendering/TexelFormat.h"

#include <GL/glew.h>

namespace Framework::Rendering
{
// Compressed rows carry GL_INVALID_ENUM as pixel type: no call uploads them as plain pixels.
const TextureFormat s_textureFormats[TEXEL_FORMAT_COUNT] = {
    {&GetTypeRecord<TextureFormat>(), "R8", TEXEL_FORMAT_R8, 1, 8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {&GetTypeRecord<TextureFormat>(), "R16", TEXEL_FORMAT_R16, 1, 16, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {&GetTypeRecord<TextureFormat>(), "R16F", TEXEL_FORMAT_R16F, 1, 16, GL_R16F, GL_RED, GL_HALF_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "R32F", TEXEL_FORMAT_R32F, 1, 32, GL_R32F, GL_RED, GL_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "R32I", TEXEL_FORMAT_R32I, 1, 32, GL_R32I, GL_RED_INTEGER, GL_INT},
    {&GetTypeRecord<TextureFormat>(), "R32UI", TEXEL_FORMAT_R32UI, 1, 32, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {&GetTypeRecord<TextureFormat>(), "RG8", TEXEL_FORMAT_RG8, 2, 16, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {&GetTypeRecord<TextureFormat>(), "RG16", TEXEL_FORMAT_RG16, 2, 32, GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {&GetTypeRecord<TextureFormat>(), "RG16F", TEXEL_FORMAT_RG16F, 2, 32, GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RG32F", TEXEL_FORMAT_RG32F, 2, 64, GL_RG32F, GL_RG, GL_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RG32I", TEXEL_FORMAT_RG32I, 2, 64, GL_RG32I, GL_RG_INTEGER, GL_INT},
    {&GetTypeRecord<TextureFormat>(), "RG32UI", TEXEL_FORMAT_RG32UI, 2, 64, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
    {&GetTypeRecord<TextureFormat>(), "RGB8", TEXEL_FORMAT_RGB8, 3, 24, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {&GetTypeRecord<TextureFormat>(), "RGB16", TEXEL_FORMAT_RGB16, 3, 48, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {&GetTypeRecord<TextureFormat>(), "RGB16F", TEXEL_FORMAT_RGB16F, 3, 48, GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RGB32F", TEXEL_FORMAT_RGB32F, 3, 96, GL_RGB32F, GL_RGB, GL_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RGB32I", TEXEL_FORMAT_RGB32I, 3, 96, GL_RGB32I, GL_RGB_INTEGER, GL_INT},
    {&GetTypeRecord<TextureFormat>(), "RGB32UI", TEXEL_FORMAT_RGB32UI, 3, 96, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
    {&GetTypeRecord<TextureFormat>(), "RGBA8", TEXEL_FORMAT_RGBA8, 4, 32, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {&GetTypeRecord<TextureFormat>(), "RGBA16", TEXEL_FORMAT_RGBA16, 4, 64, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {&GetTypeRecord<TextureFormat>(), "RGBA16F", TEXEL_FORMAT_RGBA16F, 4, 64, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RGBA32F", TEXEL_FORMAT_RGBA32F, 4, 128, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {&GetTypeRecord<TextureFormat>(), "RGBA32I", TEXEL_FORMAT_RGBA32I, 4, 128, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    {&GetTypeRecord<TextureFormat>(), "RGBA32UI", TEXEL_FORMAT_RGBA32UI, 4, 128, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {&GetTypeRecord<TextureFormat>(), "DXT1", TEXEL_FORMAT_DXT1, 3, 4, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_RGB, GL_INVALID_ENUM},
    {&GetTypeRecord<TextureFormat>(), "DXT5", TEXEL_FORMAT_DXT5, 4, 8, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_INVALID_ENUM},
    {&GetTypeRecord<TextureFormat>(), "DEPTH16", TEXEL_FORMAT_DEPTH16, 1, 16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {&GetTypeRecord<TextureFormat>(), "DEPTH24", TEXEL_FORMAT_DEPTH24, 1, 24, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {&GetTypeRecord<TextureFormat>(), "DEPTH32F", TEXEL_FORMAT_DEPTH32F, 1, 32, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
};
} // namespace Framework::Rendering

#pragma once

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"


namespace Framework::Rendering
{
// A GL sampler object; textures carry no sampling state of their own.
class SamplerState
{
public:
    enum TextureFilter : UInt32
    {
        TEXTURE_FILTER_NEAREST,
        TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST,
        TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR,
        TEXTURE_FILTER_LINEAR,
        TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST,
        TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
        TEXTURE_FILTER_COUNT,
    };

    enum TextureWrap : UInt32
    {
        TEXTURE_WRAP_CLAMP_TO_EDGE,
        TEXTURE_WRAP_REPEAT,
        TEXTURE_WRAP_MIRRORED_REPEAT,
        TEXTURE_WRAP_CLAMP_TO_BORDER, // GL's default border colour (0, 0, 0, 0)
        TEXTURE_WRAP_COUNT,
    };

    SamplerState();
    ~SamplerState();
    SamplerState(const SamplerState&) = delete;
    SamplerState& operator=(const SamplerState&) = delete;

    // Anisotropy above the device maximum is clamped, and the clamped value is stored.
    ErrorCode create(TextureFilter magFilter, TextureFilter minFilter, TextureWrap wrapS = TEXTURE_WRAP_CLAMP_TO_EDGE,
                     TextureWrap wrapT = TEXTURE_WRAP_CLAMP_TO_EDGE, TextureWrap wrapR = TEXTURE_WRAP_CLAMP_TO_EDGE,
                     float maxAnisotropy = 0.0f);
    // The same with depth comparison (reference <= texel), for shadow maps.
    ErrorCode createShadow(TextureFilter magFilter, TextureFilter minFilter,
                           TextureWrap wrapS = TEXTURE_WRAP_CLAMP_TO_EDGE,
                           TextureWrap wrapT = TEXTURE_WRAP_CLAMP_TO_EDGE,
                           TextureWrap wrapR = TEXTURE_WRAP_CLAMP_TO_EDGE, float maxAnisotropy = 0.0f);
    ErrorCode destroy();

    // The sampler object a compute stage reads through: this one, or for an anisotropic state a
    // twin without the anisotropy, made on first use and destroyed with the state. A compute read
    // has no screen footprint for anisotropy to follow; llvmpipe (Mesa 22.3) takes one from the
    // neighbouring invocations instead and filters across it (for particles, unrelated points: a
    // footprint as wide as the texture), and with explicit gradients reads a wrong level. Through
    // the twin a read takes level 0, as GL defines reads outside the fragment stage.
    UInt32 getComputeHandle() const;

    static ErrorCode CreateDefaultSamplerStates();
    static ErrorCode DestroyDefaultSamplerStates();

    // GL values of the enumerations; anything outside them gives GL_INVALID_ENUM.
    static UInt32 GetGLFilter(TextureFilter filter);
    static UInt32 GetGLWrap(TextureWrap wrap);

    const TypeRecord* m_typeRecord = nullptr;
    UInt32 m_handle = 0;
    TextureFilter m_magFilter = TEXTURE_FILTER_NEAREST;
    TextureFilter m_minFilter = TEXTURE_FILTER_NEAREST;
    TextureWrap m_wrapS = TEXTURE_WRAP_CLAMP_TO_EDGE;
    TextureWrap m_wrapT = TEXTURE_WRAP_CLAMP_TO_EDGE;
    TextureWrap m_wrapR = TEXTURE_WRAP_CLAMP_TO_EDGE;
    float m_maxAnisotropy = 0.0f;
    mutable UInt32 m_computeHandle = 0; // the twin of getComputeHandle, 0 until made

    static SamplerState s_nearestSamplerState;
    static SamplerState s_linearSamplerState;
};
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::SamplerState);
} // namespace Framework

/*
 * Wraps GL sampler objects: a state is built by setting the parameters of a fresh object and only
 * then taking it over in place of the old one. A second object, the anisotropy-free twin for
 * compute reads, is derived from the first on demand and shares its lifetime, so replacing or
 * destroying the state drops both. The device's anisotropy limit is queried through GL when first
 * needed and kept in file-level variables shared by all states. The GL calls here need a current
 * context, which is why the two static default states are filled and emptied by explicit calls.
 */
#include "Framework/Rendering/SamplerState.h"

#include "Framework/Rendering/GraphicsStateCache.h"

#include <GL/glew.h>

#include <algorithm>

namespace Framework::Rendering
{
SamplerState::SamplerState() : m_typeRecord(&GetTypeRecord<SamplerState>()) {}

// Construction makes no GL call; both handles stay 0 until CreateDefaultSamplerStates fills them.
SamplerState SamplerState::s_nearestSamplerState;
SamplerState SamplerState::s_linearSamplerState;

namespace
{
// Asked once per process: 0 not yet, 1 absent, 2 present.
UInt8 s_anisotropySupport = 0;
float s_deviceMaxAnisotropy = 0.0f;
} // namespace

UInt32 SamplerState::GetGLFilter(TextureFilter filter)
{
    switch (filter)
    {
    case TEXTURE_FILTER_NEAREST: return GL_NEAREST;
    case TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST: return GL_NEAREST_MIPMAP_NEAREST;
    case TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR: return GL_NEAREST_MIPMAP_LINEAR;
    case TEXTURE_FILTER_LINEAR: return GL_LINEAR;
    case TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST: return GL_LINEAR_MIPMAP_NEAREST;
    case TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR: return GL_LINEAR_MIPMAP_LINEAR;
    default: return GL_INVALID_ENUM;
    }
}

UInt32 SamplerState::GetGLWrap(TextureWrap wrap)
{
    switch (wrap)
    {
    case TEXTURE_WRAP_CLAMP_TO_EDGE: return GL_CLAMP_TO_EDGE;
    case TEXTURE_WRAP_REPEAT: return GL_REPEAT;
    case TEXTURE_WRAP_MIRRORED_REPEAT: return GL_MIRRORED_REPEAT;
    case TEXTURE_WRAP_CLAMP_TO_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_INVALID_ENUM;
    }
}

SamplerState::~SamplerState()
{
    // The default states are statics: at exit the context may be gone already.
    if (m_handle != 0 && glDeleteSamplers != nullptr)
        destroy();
}

// The new object is set up under a local name first, so when glGenSamplers yields nothing the
// state keeps its old object and fields.
ErrorCode SamplerState::create(TextureFilter magFilter, TextureFilter minFilter, TextureWrap wrapS, TextureWrap wrapT,
                               TextureWrap wrapR, float maxAnisotropy)
{
    GLuint name = 0;
    glGenSamplers(1, &name);
    if (name == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the sampler state object");

    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GLint(GetGLFilter(magFilter)));
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(GetGLFilter(minFilter)));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GLint(GetGLWrap(wrapR)));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GLint(GetGLWrap(wrapS)));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GLint(GetGLWrap(wrapT)));

    if (maxAnisotropy > 0.0f)
    {
        if (s_anisotropySupport == 0)
            s_anisotropySupport = IsExtensionSupported("GL_EXT_texture_filter_anisotropic") ? 2 : 1;
        if (s_anisotropySupport == 2)
        {
            if (s_deviceMaxAnisotropy == 0.0f)
                glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &s_deviceMaxAnisotropy);
            // With a device maximum of 16, a request for 32 is set, and further down stored, as
            // 16.
            maxAnisotropy = std::min(maxAnisotropy, s_deviceMaxAnisotropy);
            glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT, maxAnisotropy);
        }
    }

    // This also drops the compute twin, so the next getComputeHandle copies the new parameters
    // instead of returning a twin of the old ones.
    if (m_handle != 0)
        destroy();
    m_handle = name;
    m_magFilter = magFilter;
    m_minFilter = minFilter;
    m_wrapS = wrapS;
    m_wrapT = wrapT;
    m_wrapR = wrapR;
    m_maxAnisotropy = maxAnisotropy;
    return 0;
}

// The comparison is set on the object create has just made; a compute twin made afterwards copies
// it too.
ErrorCode SamplerState::createShadow(TextureFilter magFilter, TextureFilter minFilter, TextureWrap wrapS,
                                     TextureWrap wrapT, TextureWrap wrapR, float maxAnisotropy)
{
    FW_TRY(create(magFilter, minFilter, wrapS, wrapT, wrapR, maxAnisotropy));
    glSamplerParameteri(m_handle, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glSamplerParameteri(m_handle, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    return 0;
}

ErrorCode SamplerState::destroy()
{
    for (UInt32* handle : {&m_computeHandle, &m_handle})
    {
        if (*handle == 0)
            continue;
        // Must come before the delete: GL may hand a deleted name out again, and a binding still
        // remembered under it would then pass for the new object.
        Internal::ForgetSamplerBindings(*handle);
        const GLuint name = *handle;
        glDeleteSamplers(1, &name);
        *handle = 0;
    }
    return 0;
}

UInt32 SamplerState::getComputeHandle() const
{
    // A maximum of 1 means no anisotropy, so 1.0 returns the state's own object while 8.0 goes on
    // to the twin.
    if (m_handle == 0 || !(m_maxAnisotropy > 1.0f))
        return m_handle;
    if (m_computeHandle == 0)
    {
        GLuint name = 0;
        glGenSamplers(1, &name);
        if (name == 0)
            return m_handle; // the anisotropic state rather than none
        // Maximum anisotropy is left out on purpose, so the twin keeps GL's default of 1. The
        // values are read back from GL because the comparison mode has no field in the class.
        for (const GLenum parameter : {GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
                                       GL_TEXTURE_WRAP_R, GL_TEXTURE_COMPARE_MODE, GL_TEXTURE_COMPARE_FUNC})
        {
            GLint value = 0;
            glGetSamplerParameteriv(m_handle, parameter, &value);
            glSamplerParameteri(name, parameter, value);
        }
        m_computeHandle = name;
    }
    return m_computeHandle;
}

ErrorCode SamplerState::CreateDefaultSamplerStates()
{
    FW_TRY(s_nearestSamplerState.create(TEXTURE_FILTER_NEAREST, TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST));
    FW_TRY(s_linearSamplerState.create(TEXTURE_FILTER_LINEAR, TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR));
    return 0;
}

// Leaves both handles at 0, so the destructors of the statics have nothing to delete at exit.
ErrorCode SamplerState::DestroyDefaultSamplerStates()
{
    FW_TRY(s_nearestSamplerState.destroy());
    FW_TRY(s_linearSamplerState.destroy());
    return 0;
}
} // namespace Framework::Rendering

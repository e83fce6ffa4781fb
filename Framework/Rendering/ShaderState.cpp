// Shader-state installation: before every draw and dispatch the kernel's compiled program is made
// current and every built-in and program parameter it uses is uploaded or bound, through the
// binding cache and with memory barriers only where a shader-written resource is read again.

#include "Framework/Application.h"
#include "Framework/Hash.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/BuiltInResources.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/ViewConstants.h"

#include <GL/glew.h>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
using Internal::BindingCache;

// True (and remembered) when `size` bytes of `value` differ from the entry's last upload.
bool Changed(CompiledParameter& entry, const void* value, UInt32 size)
{
    // The comparison is on raw bytes, so 0.0 and -0.0 count as different while a NaN with the same
    // bits counts as unchanged. Only the first `size` bytes take part, so an entry has to be used
    // with one size throughout.
    if (std::memcmp(entry.m_lastValue, value, size) == 0)
        return false;
    // The value is remembered before any GL call is made, so a caller that gets true has to upload
    // it. Otherwise the next equal value would be skipped and the program would keep the old one.
    std::memcpy(entry.m_lastValue, value, size);
    return true;
}

// This and the setters below write to the program that is current in GL, which is why both install
// functions call useProgram before anything is uploaded. The remembered value sits in the compiled
// program's own table, matching GL, where uniform values belong to the program object.
void SetUInt(CompiledParameter& entry, UInt32 value)
{
    // The 4 is the byte size of the value; the other setters pass 8 for two components, 12 for
    // three and 64 for a 4x4 float matrix.
    if (Changed(entry, &value, 4))
        glUniform1ui(entry.m_location, value);
}

void SetFloat(CompiledParameter& entry, float value)
{
    if (Changed(entry, &value, 4))
        glUniform1f(entry.m_location, value);
}

void SetVec2(CompiledParameter& entry, float x, float y)
{
    // The components are gathered into an array so that both are compared in one step; a change in
    // either one uploads the pair.
    const float value[2] = {x, y};
    if (Changed(entry, value, 8))
        glUniform2f(entry.m_location, x, y);
}

void SetUVec2(CompiledParameter& entry, UInt32 x, UInt32 y)
{
    const UInt32 value[2] = {x, y};
    if (Changed(entry, value, 8))
        glUniform2ui(entry.m_location, x, y);
}

void SetVec3(CompiledParameter& entry, const glm::vec3& value)
{
    // Comparing 12 bytes through the address relies on glm::vec3 being three packed floats.
    if (Changed(entry, &value, 12))
        glUniform3f(entry.m_location, value.x, value.y, value.z);
}

void SetMat4(CompiledParameter& entry, const glm::mat4& value)
{
    // glm stores matrices column by column, as GL expects, hence GL_FALSE for the transpose
    // argument. With 16 floats this is the largest value the setters here remember, so m_lastValue
    // must hold at least 64 bytes.
    if (Changed(entry, glm::value_ptr(value), 64))
        glUniformMatrix4fv(entry.m_location, 1, GL_FALSE, glm::value_ptr(value));
}

// The TextureCache arrays' sizes, uploaded when they changed (the entry keeps their hash: 20
// sizes do not fit its last value).
void SetTextureCacheSizes(CompiledParameter& entry)
{
    // The local array has the full size whatever the program declares, because
    // GetTextureCacheSizes is given no count.
    glm::uvec4 sizes[Internal::kTextureCacheSizeCount];
    Internal::GetTextureCacheSizes(sizes);
    // A program may declare fewer elements than the engine has. Only the sizes it declares are
    // hashed and uploaded, so with a count of 4 the hash covers 64 bytes and a change in the fifth
    // size causes no upload.
    const UInt32 count = std::min(entry.m_count, Internal::kTextureCacheSizeCount);
    const UInt64 hash = HashName(reinterpret_cast<const char*>(sizes), sizeof(glm::uvec4) * count);
    if (Changed(entry, &hash, sizeof(hash)) && count != 0)
        glUniform4uiv(entry.m_location, GLsizei(count), &sizes[0].x);
}

// The inverse is taken in double precision and rounded to float only at the end, which keeps the
// rounding errors of a float inversion out of the result.
glm::mat4 InverseInDouble(const glm::mat4& matrix) { return glm::mat4(glm::inverse(glm::dmat4(matrix))); }

// Zero maps to zero instead of infinity. This matters for the window size without an application
// and for a camera whose near and far planes are equal.
float Reciprocal(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }

// Which sampler a built-in texture is read through when its resource names none itself.
// BindBuiltInResource resolves these values per slot.
enum DefaultSampler : UInt32
{
    DEFAULT_SAMPLER_NEAREST, // the nearest sampler, whatever the texture holds
    DEFAULT_SAMPLER_OWN,     // the texture's own sampler state; none binds sampler 0
    DEFAULT_SAMPLER_NONE,    // sampler 0
    // The texture's own sampler state, or the shared linear one when there is no texture or it has
    // no state. Unlike DEFAULT_SAMPLER_OWN, this never ends in a null sampler state.
    DEFAULT_SAMPLER_OWN_OR_LINEAR,
};

// How a built-in resource is bound when it is declared as a sampler. Storage-block declarations do
// not use these rows.
struct BuiltInBinding
{
    // The GL texture target, which has to agree with the sampler type declared in the shader; 0 in
    // rows that bind no texture.
    UInt32 m_target;
    DefaultSampler m_defaultSampler;
    // The number of consecutive texture units the built-in takes, starting at the entry's binding.
    // With 0 the binding loop does nothing, which is what the value and block-only rows rely on.
    UInt32 m_slotCount;
};

// The built-in resources from LightBuffer (27) on, by their declared forms.
constexpr BuiltInBinding kBuiltInBindings[BUILT_IN_COUNT - BUILT_IN_LIGHT_BUFFER] = {
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // LightBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // AreaLightBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // LightListBuffer
    {GL_TEXTURE_2D, DEFAULT_SAMPLER_OWN, 1},                  // BrdfBuffer
    {GL_TEXTURE_2D, DEFAULT_SAMPLER_OWN, 1},                  // LtcAmpBuffer
    {GL_TEXTURE_2D, DEFAULT_SAMPLER_OWN, 1},                  // LtcMatBuffer
    {GL_TEXTURE_CUBE_MAP, DEFAULT_SAMPLER_OWN, 1},            // EnvironmentBuffer
    {GL_TEXTURE_CUBE_MAP, DEFAULT_SAMPLER_OWN, 1},            // IrradianceBuffer
    {0, DEFAULT_SAMPLER_NONE, 0},                             // SkylightIntensity (a value)
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // MaterialBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // TileBuffer
    {0, DEFAULT_SAMPLER_NONE, 0},                             // MaxLightCountPerTile (a value)
    {0, DEFAULT_SAMPLER_NONE, 0},                             // TileCount (a value)
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // RandomBuffer
    {GL_TEXTURE_2D, DEFAULT_SAMPLER_OWN, 1},                  // DiffuseBuffer
    {GL_TEXTURE_2D, DEFAULT_SAMPLER_OWN, 1},                  // OcclusionBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // RankingTileBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // ScramblingTileBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // SobolBuffer
    {GL_TEXTURE_2D_ARRAY, DEFAULT_SAMPLER_OWN, 1},            // ShadowBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // ShadowSplitBuffer
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // ShadowMatrixBuffer
    {GL_TEXTURE_2D_ARRAY, DEFAULT_SAMPLER_OWN, 16},           // ShadowAtlas[16]
    {0, DEFAULT_SAMPLER_NONE, 0},                             // BufferCache[4] (storage blocks only)
    {GL_TEXTURE_2D_ARRAY, DEFAULT_SAMPLER_OWN, 20},           // TextureCache[20]
    {GL_TEXTURE_3D, DEFAULT_SAMPLER_OWN_OR_LINEAR, 16},       // VolumeCache[16]
    {GL_TEXTURE_BUFFER, DEFAULT_SAMPLER_NEAREST, 1},          // ZBinBuffer
    {0, DEFAULT_SAMPLER_NONE, 0},                             // TextureCacheSize (values)
};

// The sampler object a stage reads through (SamplerState::getComputeHandle for compute stages).
UInt32 SamplerHandle(const SamplerState* samplerState, bool compute)
{
    // In GL, sampler object 0 means that no sampler object is bound and the texture's own
    // parameters apply, so a null state is still a usable answer.
    if (samplerState == nullptr)
        return 0;
    return compute ? samplerState->getComputeHandle() : samplerState->m_handle;
}

// A buffer built-in that a program reads through a storage block of the same buffer (BuiltIns.glsl
// declares them so where a program has sampler arrays, or would run out of texture units): the
// whole buffer at the block's binding point, none while the buffer does not exist. Element k of a
// block array (BufferCache) reads slot k.
void BindBuiltInStorageBlock(const CompiledParameter& entry, BuiltInParameter parameter)
{
    // The elements of a block array take consecutive binding points: with m_binding 5 and m_count
    // 4, slots 0 to 3 go to points 5 to 8.
    for (UInt32 slot = 0; slot < entry.m_count; ++slot)
    {
        const TextureBase* texture = Internal::GetBuiltInResource(parameter, slot).m_texture;
        // The isBuffer test has to come before the downcast, since a built-in resource is handed
        // over as a general TextureBase.
        const auto* buffer = texture != nullptr && texture->isBuffer() ? static_cast<const BufferBase*>(texture) : nullptr;
        // The barrier check goes by the buffer's texture handle m_handle, while the block itself
        // is bound by the buffer object m_buffer. The two are separate GL names and must not be
        // swapped.
        if (buffer != nullptr && buffer->m_handle != 0)
            Internal::CheckMemoryBarrier(buffer->m_handle);
        // Binding also happens when there is no buffer: object 0 then replaces whatever an earlier
        // program left at this point.
        BindingCache::GetInstance().bindStorageBuffer(entry.m_binding + slot, buffer != nullptr ? buffer->m_buffer : 0, 0, 0);
    }
}

void BindBuiltInResource(const CompiledParameter& entry, BuiltInParameter parameter, bool compute)
{
    // The type found in the compiled program decides, not the parameter: the same built-in can be
    // a storage block in one program and a buffer texture in another. BufferCache depends on this
    // branch, as its table row has no slots.
    if (entry.m_glType == GL_SHADER_STORAGE_BLOCK)
    {
        BindBuiltInStorageBlock(entry, parameter);
        return;
    }
    // The table starts at LightBuffer, so its rows must stay in enum order. With LightBuffer at
    // 27, parameter 30 reads row 3, which is BrdfBuffer.
    const BuiltInBinding& binding = kBuiltInBindings[parameter - BUILT_IN_LIGHT_BUFFER];
    BindingCache& cache = BindingCache::GetInstance();
    for (UInt32 slot = 0; slot < binding.m_slotCount; ++slot)
    {
        const Internal::BuiltInResource resource = Internal::GetBuiltInResource(parameter, slot);
        const UInt32 texture = resource.m_texture != nullptr ? resource.m_texture->m_handle : 0;
        const SamplerState* samplerState = resource.m_samplerState;
        // A sampler state delivered with the resource wins; the table's default is only a
        // fallback.
        if (samplerState == nullptr)
        {
            switch (binding.m_defaultSampler)
            {
            case DEFAULT_SAMPLER_NEAREST:
                samplerState = &SamplerState::s_nearestSamplerState;
                break;
            case DEFAULT_SAMPLER_OWN:
                // This can be null, either without a texture or when the texture has no state;
                // SamplerHandle then turns it into 0.
                samplerState = resource.m_texture != nullptr ? resource.m_texture->m_samplerState : nullptr;
                break;
            case DEFAULT_SAMPLER_OWN_OR_LINEAR:
                samplerState = resource.m_texture != nullptr ? resource.m_texture->m_samplerState : nullptr;
                if (samplerState == nullptr)
                    samplerState = &SamplerState::s_linearSamplerState;
                break;
            case DEFAULT_SAMPLER_NONE:
                break;
            }
        }
        if (texture != 0)
            Internal::CheckMemoryBarrier(texture);
        // A missing resource is bound as texture 0 rather than skipped, so the unit does not keep
        // a texture from an earlier draw.
        cache.bindTexture(entry.m_binding + slot, binding.m_target, texture, SamplerHandle(samplerState, compute));
    }
    // Only entries present in the program get this far, so the request is raised just when a
    // program really samples one of these two images, and it is raised even if no texture exists
    // yet.
    if (parameter == BUILT_IN_DIFFUSE_BUFFER || parameter == BUILT_IN_OCCLUSION_BUFFER)
        Internal::MarkGeometryBufferImageRequested(parameter);
}

// The first BUILT_IN_COUNT entries of the table are indexed by the BuiltInParameter value itself,
// so the loop counter is both table index and enum value.
void InstallBuiltIns(CompiledParameter* table, bool compute)
{
    const Internal::ViewConstants& view = Internal::ViewConstants::GetInstance();
    const Camera& camera = s_currentCamera;
    // Without a running application (tools, tests) the frame and the window read as zero.
    static const Application::Viewport kNoViewport = {};
    const Application* application = Application::GetInstancePointer();
    const UInt32 frameIndex = Application::GetFrameIndex();
    const Application::Viewport& renderArea = application != nullptr ? application->m_viewport : kNoViewport;
    const float windowWidth = application != nullptr ? static_cast<float>(application->getWindowWidth()) : 0.0f;
    const float windowHeight = application != nullptr ? static_cast<float>(application->getWindowHeight()) : 0.0f;

    // The current matrices serve as starting values. Wherever GetPreviousCameraMatrices leaves one
    // untouched, the previous camera equals the current one and reprojection shows no motion.
    glm::mat4 previousView = view.m_view, previousProjection = view.m_projection;
    glm::mat4 previousViewProjection = view.m_viewProjection;
    Internal::GetPreviousCameraMatrices(previousView, previousProjection, previousViewProjection);

    for (UInt32 i = 0; i < BUILT_IN_COUNT; ++i)
    {
        CompiledParameter& entry = table[i];
        // A location of -1 marks a built-in the program does not use. The test comes before the
        // type is looked at, so a built-in declared as a storage block needs another value here to
        // be bound at all.
        if (entry.m_location == -1)
            continue;
        switch (static_cast<BuiltInParameter>(i))
        {
        case BUILT_IN_EYE: SetVec3(entry, camera.m_eye); break;
        case BUILT_IN_FRAME: SetUInt(entry, frameIndex); break;
        case BUILT_IN_DISPATCH_ID: SetUInt(entry, 0); break;
        case BUILT_IN_REPROJECTION:
            // Read from right to left: current clip space back to world space, then forward into
            // the previous clip space. The inversion and the product are both done in double, so
            // that an unmoved camera gives very nearly the identity instead of accumulated float
            // error.
            SetMat4(entry, glm::mat4(glm::dmat4(previousViewProjection) * glm::inverse(glm::dmat4(view.m_viewProjection))));
            break;
        case BUILT_IN_VIEW: SetMat4(entry, view.m_view); break;
        case BUILT_IN_VIEW_INVERSE: SetMat4(entry, view.m_viewInverse); break;
        case BUILT_IN_PREVIOUS_VIEW: SetMat4(entry, previousView); break;
        // The previous inverses are computed on demand, unlike the current ones held by
        // ViewConstants, so their cost falls only on programs that use them.
        case BUILT_IN_PREVIOUS_VIEW_INVERSE: SetMat4(entry, InverseInDouble(previousView)); break;
        case BUILT_IN_PROJECTION: SetMat4(entry, view.m_projection); break;
        case BUILT_IN_PROJECTION_INVERSE: SetMat4(entry, view.m_projectionInverse); break;
        case BUILT_IN_PREVIOUS_PROJECTION: SetMat4(entry, previousProjection); break;
        case BUILT_IN_PREVIOUS_PROJECTION_INVERSE: SetMat4(entry, InverseInDouble(previousProjection)); break;
        case BUILT_IN_VIEW_PROJECTION: SetMat4(entry, view.m_viewProjection); break;
        case BUILT_IN_VIEW_PROJECTION_INVERSE: SetMat4(entry, view.m_viewProjectionInverse); break;
        case BUILT_IN_PREVIOUS_VIEW_PROJECTION: SetMat4(entry, previousViewProjection); break;
        case BUILT_IN_PREVIOUS_VIEW_PROJECTION_INVERSE: SetMat4(entry, InverseInDouble(previousViewProjection)); break;
        case BUILT_IN_ASPECT: SetFloat(entry, camera.m_aspectRatio); break;
        case BUILT_IN_FOV_Y: SetFloat(entry, camera.m_fieldOfView); break;
        case BUILT_IN_NEAR_FAR: SetVec2(entry, camera.m_near, camera.m_far); break;
        case BUILT_IN_NEAR_TIMES_FAR: SetFloat(entry, camera.m_far * camera.m_near); break;
        case BUILT_IN_FAR_MINUS_NEAR: SetFloat(entry, camera.m_far - camera.m_near); break;
        // With near 1 and far 101 the difference is 100 and this uploads 0.01; with equal planes
        // it uploads 0.
        case BUILT_IN_FAR_MINUS_NEAR_INVERSE: SetFloat(entry, Reciprocal(camera.m_far - camera.m_near)); break;
        case BUILT_IN_SCREEN_WIDTH_HEIGHT: SetVec2(entry, windowWidth, windowHeight); break;
        case BUILT_IN_SCREEN_WIDTH_HEIGHT_INVERSE: SetVec2(entry, Reciprocal(windowWidth), Reciprocal(windowHeight)); break;
        case BUILT_IN_VIEWPORT_XY:
            SetVec2(entry, static_cast<float>(renderArea.m_x), static_cast<float>(renderArea.m_y));
            break;
        case BUILT_IN_VIEWPORT_WIDTH_HEIGHT:
        case BUILT_IN_VIEWPORT_WIDTH_HEIGHT_INVERSE:
        {
            // The pipeline state's viewport takes precedence over the window, and width and height
            // fall back separately. A 0x512 viewport in a 1920x1080 window gives 1920x512.
            const GraphicsPipelineState* state = RenderInterface::s_graphicsPipelineState;
            float width = windowWidth, height = windowHeight;
            if (state != nullptr && state->m_viewport.m_width != 0)
                width = static_cast<float>(state->m_viewport.m_width);
            if (state != nullptr && state->m_viewport.m_height != 0)
                height = static_cast<float>(state->m_viewport.m_height);
            // Both built-ins share the size computed above, so the inverse always belongs to the
            // same width and height.
            if (i == BUILT_IN_VIEWPORT_WIDTH_HEIGHT)
                SetVec2(entry, width, height);
            else
                SetVec2(entry, Reciprocal(width), Reciprocal(height));
            break;
        }
        case BUILT_IN_SKYLIGHT_INTENSITY: SetFloat(entry, Internal::GetSkylightIntensity()); break;
        case BUILT_IN_MAX_LIGHT_COUNT_PER_TILE: SetUInt(entry, Internal::GetMaxLightCountPerTile()); break;
        case BUILT_IN_TEXTURE_CACHE_SIZE: SetTextureCacheSizes(entry); break;
        case BUILT_IN_TILE_COUNT:
        {
            const glm::uvec2 tileCount = Internal::GetTileCount();
            SetUVec2(entry, tileCount.x, tileCount.y);
            break;
        }
        // Everything without a case above is taken as a resource. A new value built-in needs its
        // own case: one numbered below BUILT_IN_LIGHT_BUFFER would otherwise index outside
        // kBuiltInBindings, and a later one would never be uploaded.
        default: BindBuiltInResource(entry, static_cast<BuiltInParameter>(i), compute); break;
        }
    }
}

// Any type other than an atomic counter or a uniform block is described as a storage buffer, so
// this must be called only for the three buffer kinds.
void ReportMismatch(UInt32 glType, const CompiledParameter& entry)
{
    const char* kind = glType == GL_UNSIGNED_INT_ATOMIC_COUNTER ? "atomic counter"
                       : glType == GL_UNIFORM_BLOCK           ? "uniform buffer"
                                                              : "shader storage buffer";
    FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Assigning non-matching buffer type to %s shader parameter `%s'", kind,
            entry.m_name);
}

// True when an empty parameter stands in a buffer slot: skipped without a word.
bool IsQuietlyEmpty(const ShaderParameter& parameter, const TextureBase* resource)
{
    // For a resource parameter only a null resource is quiet. A texture that is not a buffer, or a
    // buffer with the wrong target, is a real mismatch and gets reported.
    if (parameter.m_type == SHADER_PARAMETER_TYPE_RESOURCE)
        return resource == nullptr;
    if (parameter.m_type == SHADER_PARAMETER_TYPE_SHADER || parameter.m_type == SHADER_PARAMETER_TYPE_UNSET)
    {
        const void* first = nullptr;
        // A shader or unset parameter counts as empty when the first pointer-sized bytes of its
        // value are zero. The copy avoids reading the byte array through a pointer of another
        // type.
        std::memcpy(&first, parameter.m_value, sizeof(first));
        return first == nullptr;
    }
    // Parameters of the remaining types hold plain values, which can never fill a buffer slot, so
    // they are reported even when the value is zero.
    return false;
}

// Binds a buffer parameter in three steps whose order matters: validate it, check for earlier
// writes that it reads, then bind it and register its own write.
void InstallBuffer(CompiledParameter& entry, const ShaderParameter& parameter, const ShaderResourceAccess& access)
{
    // The access was copied from raw value bytes, so its pointer means something only if the
    // parameter is of resource type; for other types it is treated as null.
    const auto* resource = static_cast<const TextureBase*>(
        parameter.m_type == SHADER_PARAMETER_TYPE_RESOURCE ? access.m_resource : nullptr);
    const BufferBase* buffer = resource != nullptr && resource->isBuffer() ? static_cast<const BufferBase*>(resource) : nullptr;
    // Atomic counters and uniform blocks accept only a buffer created for that target. The 0 for
    // storage blocks means that a buffer of any target will do.
    const UInt32 requiredTarget = entry.m_glType == GL_UNSIGNED_INT_ATOMIC_COUNTER ? GL_ATOMIC_COUNTER_BUFFER
                                  : entry.m_glType == GL_UNIFORM_BLOCK             ? GL_UNIFORM_BUFFER
                                                                                   : 0;
    // On a mismatch nothing is bound, and the binding point keeps what it had.
    if (buffer == nullptr || (requiredTarget != 0 && buffer->m_target != requiredTarget))
    {
        if (!IsQuietlyEmpty(parameter, resource))
            ReportMismatch(entry.m_glType, entry);
        return;
    }
    // The access counts in elements while GL wants bytes. With 16-byte elements, first element 256
    // and count 64, the offset is 4096 and the size 1024.
    const UInt64 size = UInt64(buffer->m_elementSize) * access.m_elementCount;
    const UInt64 offset = UInt64(buffer->m_elementSize) * access.m_firstElement;
    // Counters and uniform blocks always count as read. A storage block bound for writing only
    // skips the check, as it does not depend on earlier shader writes being visible.
    const bool reads = entry.m_glType != GL_SHADER_STORAGE_BLOCK || (parameter.m_access & SHADER_PARAMETER_ACCESS_READ) != 0;
    if (reads)
        Internal::CheckMemoryBarrier(buffer->m_handle, access.m_firstElement, access.m_elementCount);
    BindingCache& cache = BindingCache::GetInstance();
    switch (entry.m_glType)
    {
    case GL_UNSIGNED_INT_ATOMIC_COUNTER:
        // GL rejects a range of size 0, so an element count of 0 binds the whole buffer instead.
        if (size != 0)
            glBindBufferRange(GL_ATOMIC_COUNTER_BUFFER, entry.m_binding, buffer->m_buffer, GLintptr(offset), GLsizeiptr(size));
        else
            glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, entry.m_binding, buffer->m_buffer);
        break;
    case GL_UNIFORM_BLOCK:
        cache.bindUniformBuffer(entry.m_binding, buffer->m_buffer, UInt32(offset), UInt32(size));
        break;
    default:
        // The write is registered after this parameter's own barrier check, and installShaderState
        // commits the pending writes once all parameters are in.
        if ((parameter.m_access & SHADER_PARAMETER_ACCESS_WRITE) != 0 && buffer->m_handle != 0)
            Internal::AddPendingWrite(buffer->m_handle, access.m_firstElement, access.m_elementCount);
        cache.bindStorageBuffer(entry.m_binding, buffer->m_buffer, UInt32(offset), UInt32(size));
        break;
    }
}

// Picks the GL target from the texture's type. Sample counts of 0 and 1 both mean an ordinary
// texture; only larger ones select the multisample targets.
UInt32 GetSamplerTarget(const TextureBase& texture)
{
    switch (texture.m_textureType)
    {
    case TEXTURE_TYPE_2D: return texture.m_sampleCount > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    case TEXTURE_TYPE_2D_ARRAY: return texture.m_sampleCount > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY;
    case TEXTURE_TYPE_3D: return GL_TEXTURE_3D;
    case TEXTURE_TYPE_CUBE: return GL_TEXTURE_CUBE_MAP;
    case TEXTURE_TYPE_CUBE_ARRAY: return GL_TEXTURE_CUBE_MAP_ARRAY;
    case TEXTURE_TYPE_BUFFER: return GL_TEXTURE_BUFFER;
    }
    // Reached for a type with no sampler target; InstallSampler answers 0 by emptying the unit.
    return 0;
}

// Expects a non-null resource, which InstallParameter has checked.
void InstallSampler(const CompiledParameter& entry, const ShaderResourceAccess& access, bool compute)
{
    const auto* texture = static_cast<const TextureBase*>(access.m_resource);
    const auto* samplerState = static_cast<const SamplerState*>(access.m_samplerState);
    // The sampler is chosen in order: the one set with the parameter, the texture's own, then the
    // shared linear one. The handle passed on therefore comes from a real sampler state.
    if (samplerState == nullptr)
        samplerState = texture->m_samplerState;
    if (samplerState == nullptr)
        samplerState = &SamplerState::s_linearSamplerState;
    Internal::CheckMemoryBarrier(texture->m_handle);
    const UInt32 target = GetSamplerTarget(*texture);
    if (target == 0)
        BindingCache::GetInstance().bindTexture(entry.m_binding, GL_TEXTURE_2D, 0, 0);
    else
        BindingCache::GetInstance().bindTexture(entry.m_binding, target, texture->m_handle, SamplerHandle(samplerState, compute));
}

// Like InstallSampler this needs a non-null resource, but it binds one mip level as an image unit,
// where no sampler applies.
void InstallImage(const CompiledParameter& entry, const ShaderParameter& parameter, const ShaderResourceAccess& access)
{
    const auto* texture = static_cast<const TextureBase*>(access.m_resource);
    const TextureFormat* format = GetTextureFormat(texture->m_texelFormat);
    // The format is dereferenced for the bind below, so an unknown texel format is replaced by
    // RGBA8 instead of leaving a null pointer.
    if (format == nullptr)
        format = GetTextureFormat(TEXEL_FORMAT_RGBA8);
    const UInt32 id = texture->m_handle;
    if ((parameter.m_access & SHADER_PARAMETER_ACCESS_READ) != 0 && id != 0)
        Internal::CheckMemoryBarrier(id);
    // Images pass 0, 0 where InstallBuffer passes an element range. As there, the read check comes
    // first, so a read-write image is checked before its own write is registered.
    if ((parameter.m_access & SHADER_PARAMETER_ACCESS_WRITE) != 0 && id != 0)
        Internal::AddPendingWrite(id, 0, 0);
    // The access is compared as a whole, not bit by bit: exactly WRITE or exactly READ_WRITE is
    // recognised, and any other value, including none, binds read-only.
    const UInt32 glAccess = parameter.m_access == SHADER_PARAMETER_ACCESS_WRITE        ? GL_WRITE_ONLY
                            : parameter.m_access == SHADER_PARAMETER_ACCESS_READ_WRITE ? GL_READ_WRITE
                                                                                       : GL_READ_ONLY;
    BindingCache::GetInstance().bindImage(entry.m_binding, id, access.m_mipLevel, glAccess, format->m_internalFormat);
}

// Uploads a value uniform of the entry's type from the parameter's first value bytes.
void InstallValue(CompiledParameter& entry, const ShaderParameter& parameter)
{
    // The type in the compiled program alone decides how these bytes are read; the parameter's own
    // type is not consulted here.
    const Byte* bytes = parameter.m_value;
    const GLint location = entry.m_location;
    const auto* f = reinterpret_cast<const float*>(bytes);
    const auto* i = reinterpret_cast<const GLint*>(bytes);
    const auto* u = reinterpret_cast<const GLuint*>(bytes);
    const auto* d = reinterpret_cast<const double*>(bytes);
    // Size of the value as the parameter stores it, tightly packed: a vec3 takes 12 bytes and a
    // mat3 36, without the padding of GLSL block layouts. Booleans take one byte each.
    UInt32 size = 0;
    switch (entry.m_glType)
    {
    case GL_INT: case GL_UNSIGNED_INT: case GL_FLOAT: size = 4; break;
    case GL_DOUBLE: size = 8; break;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: size = 8; break;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: size = 12; break;
    case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: size = 16; break;
    case GL_BOOL: size = 1; break;
    case GL_BOOL_VEC2: size = 2; break;
    case GL_BOOL_VEC3: size = 3; break;
    case GL_BOOL_VEC4: size = 4; break;
    case GL_FLOAT_MAT2: size = 16; break;
    case GL_FLOAT_MAT3: size = 36; break;
    case GL_FLOAT_MAT4: size = 64; break;
    // Types that differ only in orientation share a size: 2x3 and 3x2 floats are both 6 * 4 = 24
    // bytes.
    case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT3x2: size = 24; break;
    case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT4x2: size = 32; break;
    case GL_FLOAT_MAT3x4: case GL_FLOAT_MAT4x3: size = 48; break;
    case GL_DOUBLE_VEC2: size = 16; break;
    case GL_DOUBLE_VEC3: size = 24; break;
    case GL_DOUBLE_VEC4: size = 32; break;
    case GL_DOUBLE_MAT2: size = 32; break;
    case GL_DOUBLE_MAT2x3: case GL_DOUBLE_MAT3x2: size = 48; break;
    // The largest size in this list is 64 bytes, the same as SetMat4 remembers. Bigger double
    // matrices, such as a 3x3 with 72 bytes, go to the default and are refused.
    case GL_DOUBLE_MAT2x4: case GL_DOUBLE_MAT4x2: size = 64; break;
    default:
        FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "Unsupported type %u was found for shader parameter `%s'", entry.m_glType,
                entry.m_name);
        // Leaving before Changed keeps an unsupported type from overwriting the remembered value.
        return;
    }
    if (!Changed(entry, bytes, size))
        return;
    // This switch has to cover each type listed above. A type with a size but no upload would be
    // remembered as sent and never reach the program.
    switch (entry.m_glType)
    {
    case GL_INT: glUniform1i(location, i[0]); break;
    case GL_UNSIGNED_INT: glUniform1ui(location, u[0]); break;
    case GL_FLOAT: glUniform1f(location, f[0]); break;
    case GL_DOUBLE: glUniform1d(location, d[0]); break;
    case GL_FLOAT_VEC2: glUniform2f(location, f[0], f[1]); break;
    case GL_FLOAT_VEC3: glUniform3f(location, f[0], f[1], f[2]); break;
    case GL_FLOAT_VEC4: glUniform4f(location, f[0], f[1], f[2], f[3]); break;
    case GL_INT_VEC2: glUniform2i(location, i[0], i[1]); break;
    case GL_INT_VEC3: glUniform3i(location, i[0], i[1], i[2]); break;
    case GL_INT_VEC4: glUniform4i(location, i[0], i[1], i[2], i[3]); break;
    case GL_UNSIGNED_INT_VEC2: glUniform2ui(location, u[0], u[1]); break;
    case GL_UNSIGNED_INT_VEC3: glUniform3ui(location, u[0], u[1], u[2]); break;
    case GL_UNSIGNED_INT_VEC4: glUniform4ui(location, u[0], u[1], u[2], u[3]); break;
    // GL has no upload call for booleans, so each byte is widened to an integer; any non-zero
    // value becomes true.
    case GL_BOOL: glUniform1i(location, bytes[0]); break;
    case GL_BOOL_VEC2: glUniform2i(location, bytes[0], bytes[1]); break;
    case GL_BOOL_VEC3: glUniform3i(location, bytes[0], bytes[1], bytes[2]); break;
    case GL_BOOL_VEC4: glUniform4i(location, bytes[0], bytes[1], bytes[2], bytes[3]); break;
    case GL_FLOAT_MAT2: glUniformMatrix2fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT3: glUniformMatrix3fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT4: glUniformMatrix4fv(location, 1, GL_FALSE, f); break;
    // In GL's naming the first number is the columns, the second the rows: 2x3 reads two columns
    // of three floats each.
    case GL_FLOAT_MAT2x3: glUniformMatrix2x3fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT2x4: glUniformMatrix2x4fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT3x2: glUniformMatrix3x2fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT4x2: glUniformMatrix4x2fv(location, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT4x3: glUniformMatrix4x3fv(location, 1, GL_FALSE, f); break;
    case GL_DOUBLE_VEC2: glUniform2d(location, d[0], d[1]); break;
    case GL_DOUBLE_VEC3: glUniform3d(location, d[0], d[1], d[2]); break;
    case GL_DOUBLE_VEC4: glUniform4d(location, d[0], d[1], d[2], d[3]); break;
    case GL_DOUBLE_MAT2: glUniformMatrix2dv(location, 1, GL_FALSE, d); break;
    case GL_DOUBLE_MAT2x3: glUniformMatrix2x3dv(location, 1, GL_FALSE, d); break;
    case GL_DOUBLE_MAT2x4: glUniformMatrix2x4dv(location, 1, GL_FALSE, d); break;
    case GL_DOUBLE_MAT3x2: glUniformMatrix3x2dv(location, 1, GL_FALSE, d); break;
    case GL_DOUBLE_MAT4x2: glUniformMatrix4x2dv(location, 1, GL_FALSE, d); break;
    default: break;
    }
}

// Routes one program parameter by the type the compiled program gave it: buffers first, then
// samplers and images, and everything else as a plain value.
void InstallParameter(CompiledParameter& entry, const ShaderParameter& parameter, bool compute)
{
    ShaderResourceAccess access;
    // Copied before the type is known, so for value parameters the access holds meaningless bytes.
    // hasResource and InstallBuffer both test the parameter type before using the pointer.
    std::memcpy(&access, parameter.m_value, sizeof(access));
    const bool hasResource = parameter.m_type == SHADER_PARAMETER_TYPE_RESOURCE && access.m_resource != nullptr;
    // The buffer kinds have to be handled before the location test: GL gives blocks and atomic
    // counters no uniform location, so they would be dropped there as unused.
    if (entry.m_glType == GL_UNSIGNED_INT_ATOMIC_COUNTER || entry.m_glType == GL_UNIFORM_BLOCK ||
        entry.m_glType == GL_SHADER_STORAGE_BLOCK)
    {
        InstallBuffer(entry, parameter, access);
        return;
    }
    if (entry.m_location == -1)
        return;
    switch (Internal::GetBindingClass(entry.m_glType))
    {
    case 1: // samplers
        // An empty sampler or image parameter is skipped without a message, and the unit keeps its
        // present binding.
        if (hasResource)
            InstallSampler(entry, access, compute);
        return;
    case 2: // images
        if (hasResource)
            InstallImage(entry, parameter, access);
        return;
    default:
        InstallValue(entry, parameter);
        return;
    }
}

// A variant that failed to compile draws nothing: say so once, then only return the code.
ErrorCode ReportUnusable(CompiledProgram& compiledProgram, const Program& program, const Kernel* kernel)
{
    // The flag is stored in the compiled program, so the message appears once per variant, while
    // each later call still returns the error to the caller.
    if (compiledProgram.m_failureReported)
        return ERROR_CODE_INVALID_DATA;
    compiledProgram.m_failureReported = true;
    return FW_FAIL(ERROR_CODE_INVALID_DATA, "Program `%s' has no usable compiled program for kernel `%s'", program.m_name,
                   kernel->m_name);
}
} // namespace

// Shared by the compute and graphics paths, which must have made the compiled program current
// first. The compute flag only affects which sampler handles are bound.
ErrorCode Program::installShaderState(CompiledProgram& compiledProgram, bool compute)
{
    CompiledParameter* table = compiledProgram.m_parameters;
    // A program without a parameter table has nothing to upload, which counts as success.
    if (table == nullptr)
        return 0;
    // The view constants have to be refreshed before InstallBuiltIns reads the matrices from them,
    // or the program would get those of an earlier camera.
    Internal::ViewConstants::GetInstance().update();
    InstallBuiltIns(table, compute);
    // Program parameter i lives right behind the built-ins, at BUILT_IN_COUNT + i. The second
    // bound stops the loop when the compiled table is shorter than the program's parameter list.
    for (UInt32 i = 0; i < m_parameterCount && BUILT_IN_COUNT + i < compiledProgram.m_parameterCount; ++i)
        InstallParameter(table[BUILT_IN_COUNT + i], m_parameters[i], compute);
    // Committing comes last, after every barrier check of this draw or dispatch, so the writes
    // registered above are handed on for later ones.
    Internal::CommitPendingWrites();
    return 0;
}

ErrorCode Program::installComputeShaderState(const Kernel* kernel)
{
    CompiledProgram& compiledProgram = getCompiledComputeProgram(kernel);
    Internal::CurrentComputeProgram& current = Internal::CurrentComputeProgram::GetInstance();
    // The kernel and program are recorded before the check for failure, so the current compute
    // state also names a kernel that turned out to be unusable.
    current.m_kernelId = static_cast<Int32>(kernel->m_id);
    current.m_programHash = m_hash;
    current.m_compiledProgram = compiledProgram;
    // Called for program 0 as well, so after a failed compile the previous program does not stay
    // current.
    BindingCache::GetInstance().useProgram(compiledProgram.m_program);
    if (compiledProgram.m_program == 0)
        return ReportUnusable(compiledProgram, *this, kernel);
    FW_TRY(installShaderState(compiledProgram, true));
    return 0;
}

// Same sequence as the compute version, without touching CurrentComputeProgram, so the last
// recorded compute kernel survives draws.
ErrorCode Program::installGraphicsShaderState(const Kernel* kernel)
{
    CompiledProgram& compiledProgram = getCompiledGraphicsProgram(kernel);
    BindingCache::GetInstance().useProgram(compiledProgram.m_program);
    if (compiledProgram.m_program == 0)
        return ReportUnusable(compiledProgram, *this, kernel);
    FW_TRY(installShaderState(compiledProgram, false));
    return 0;
}

void Program::FlushMemoryBarrier() { Internal::FlushMemoryBarrier(); }
} // namespace Framework::Rendering

/*
 * Fills level 0 of a texture's slice, either from another texture or from a video, and applies the
 * component's snippets and dithering on the GPU. Both components end in RunGeneratorPass, which
 * merges the snippets, sets the program's parameters and dispatches. The video component first
 * opens its video if the choice changed, decodes the frame for m_time into a CPU buffer and
 * uploads it. It then runs the pass over its own slice only if snippets or dithering need it. The
 * m_texelFrame field links these steps: it says what the CPU buffer holds, so unchanged frames are
 * not converted again.
 */
#include "Framework/Texturing/TextureGenerators.h"

#include "Framework/Procedurals/Internal/MergedGenerators.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Texturing/Internal/TexturePasses.h"

#include <GL/glew.h>
#include <glm/vec4.hpp>

#include <algorithm>

namespace Framework::Texturing
{
namespace
{
using namespace Internal;

// The generator pass shared by the texture and video generators: every texel of the texture's
// slice takes the colour of the texture with cache index `sourceIndex` at its place (mirrored
// when `flip`), passed through the component's snippets and optionally dithered.
ErrorCode RunGeneratorPass(TextureGeneratorBase& component, Rendering::Shader& shader, std::string& shaderSource,
                           UInt32 sourceIndex, bool flip)
{
    using Rendering::RenderInterface;
    // Checked before the pass is opened, so this failure returns without having touched the render
    // state.
    Procedurals::Internal::MergedGenerators merged(component.m_generators);
    if (!merged.isValid())
        return ERROR_CODE_OUT_OF_MEMORY; // reported

    GenerateTextureProgram& program = g_generateTextureProgram;
    const Texture* texture = component.m_object.get();
    TexturePass pass(program, texture);

    // Must come before the allocation, since merge writes its constants into the mapped buffer
    // sized by this count.
    const UInt32 constantCount = merged.countConstants();
    // One element at least, so the program's constant block is always bound to something.
    const Rendering::BufferRange constants =
        RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(std::max(constantCount, 1u));
    auto* values = static_cast<glm::vec4*>(constants.getMappedData());
    if (values == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    merged.merge(values);
    if (const ErrorCode code = merged.createPixelShader(
            shader, shaderSource, program, program.PixelShader, GetKernelGenerateTexture(), true, component.m_snippetCheck,
            {"Texture", component.m_nodeName.c_str(), "is generated without its generators", nullptr, program.m_name});
        code != ERROR_CODE_NONE)
        return code; // reported

    // A missing texture or slice leaves a null array; the parameters are still set, but the
    // function returns before binding an output or dispatching.
    const TextureSlice slice = texture != nullptr ? FindTextureSlice(texture->m_cacheIndex) : TextureSlice{};
    const UInt32 dither = component.m_ditherColors ? 1 : 0;
    const UInt32 flipValue = flip ? 1 : 0;
    const UInt32 dimensions[2] = {slice.m_array != nullptr ? slice.m_array->m_width : 0,
                                  slice.m_array != nullptr ? slice.m_array->m_height : 0};
    program.setValue(program.SourceBuffer, &sourceIndex, sizeof(sourceIndex));
    program.setValue(program.DitherColors, &dither, sizeof(dither));
    program.setValue(program.FlipTexture, &flipValue, sizeof(flipValue));
    program.setValue(program.DestinationBuffer, &slice.m_slice, sizeof(slice.m_slice));
    program.setValue(program.BufferDimensions, dimensions, sizeof(dimensions));
    program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(constants));
    if (slice.m_array == nullptr)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = pass.bindOutput(program.OutputBuffer, *slice.m_array, 0); code != ERROR_CODE_NONE)
        return code;
    return pass.dispatch(GetKernelGenerateTexture(), dimensions[0], dimensions[1]);
}

// Tells whether the pass would change an uploaded video frame; an empty list, or one with no live
// slot, gives false.
bool HasLiveGenerator(const TextureGeneratorBase& component)
{
    for (const Procedurals::Internal::GeneratorSlot& slot : component.m_generators)
        if (slot.isLive())
            return true;
    return false;
}
} // namespace

GenerateTextureComponent::GenerateTextureComponent(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<GenerateTextureComponent>())
{
}

ErrorCode GenerateTextureComponent::generate(Scene&)
{
    const Texture* source = m_copiedTexture.get();
    // With no source texture the pass gets NO_CACHE_INDEX and the kernel writes its default
    // colour, which the snippets may then change.
    const UInt32 sourceIndex = source != nullptr ? source->m_cacheIndex : Texture::NO_CACHE_INDEX;
    return RunGeneratorPass(*this, m_shader, m_shaderSource, sourceIndex, m_flipTexture);
}

// ---------------------------------------------------------------------------------------------
// Video

GenerateVideoComponent::GenerateVideoComponent(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<GenerateVideoComponent>())
{
}

// Reopens only when m_video differs from the video last tried, so calling it every frame is cheap.
void GenerateVideoComponent::openVideo(Scene& scene)
{
    if (m_video == m_openedVideo)
        return;
    // Recorded before the attempt, so a video that fails to open is not retried, and its error not
    // reported again, on each frame.
    m_openedVideo = m_video;
    m_decoder.close();
    m_failed = false;
    // Drops the claim on the buffer's contents; otherwise a frame with the same index in the new
    // video would be taken for the old one.
    m_texelFrame = kNoTexels;
    if (!m_video.isValid())
        return;
    const char* path = scene.getObjectMetadata(m_video, METADATA_KEY_PATH);
    if (const ErrorCode code = m_decoder.open(path); code != ERROR_CODE_NONE)
        fail(scene, code);
}

void GenerateVideoComponent::fail(Scene& scene, ErrorCode code)
{
    const char* path = m_video.isValid() ? scene.getObjectMetadata(m_video, METADATA_KEY_PATH) : nullptr;
    // The decoder's reason is read before close() below. The order matters, as closing may discard
    // it.
    FW_FAIL(code, "Unable to play video `%s': %s (0x%x: %s)", path != nullptr ? path : "", m_decoder.getReason(),
            code, GetErrorString(code));
    m_decoder.close();
    // Together with the closed decoder this makes prepareTexels draw the checkerboard, where an
    // unset video makes it return false.
    m_failed = true;
    m_texelFrame = kNoTexels;
}

// Each side is limited on its own: a 5120x2880 video gives 4096x2880, and convertFrame scales the
// picture to the slice.
void GenerateVideoComponent::getTextureSize(UInt32& width, UInt32& height) const
{
    constexpr UInt32 kLargest = 4096; // the texture cache's largest square
    width = m_decoder.isOpen() ? std::min(m_decoder.getWidth(), kLargest) : kPlaceholderSize;
    height = m_decoder.isOpen() ? std::min(m_decoder.getHeight(), kLargest) : kPlaceholderSize;
}

// Returns true when m_texels holds a full picture to upload, a video frame or the checkerboard,
// and false when there is no video or no memory.
bool GenerateVideoComponent::prepareTexels(Scene& scene, UInt32 width, UInt32 height)
{
    if (!m_decoder.isOpen() && !m_failed)
        return false;
    // A decoding error closes the decoder through fail(), so the test further down sees it closed
    // and this same call goes on to the checkerboard.
    if (m_decoder.isOpen())
        if (const ErrorCode code = m_decoder.decodeFrameAt(m_time); code != ERROR_CODE_NONE)
            fail(scene, code);

    const bool resized = width != m_texelWidth || height != m_texelHeight;
    if (resized)
    {
        // Four bytes per texel; the largest 4096x4096 slice needs 67,108,864 bytes, well within 32
        // bits.
        if (!m_texels.resize(width * height * 4))
        {
            // Zero sizes make the next call see a resize and try the allocation again.
            m_texelWidth = m_texelHeight = 0;
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %ux%u video texels", width, height);
            return false;
        }
        m_texelWidth = width;
        m_texelHeight = height;
    }
    if (m_decoder.isOpen())
    {
        const Int64 frame = m_decoder.getFrameIndex();
        // The buffer is reused only if size, frame and flip all match. Toggling the flip on a
        // paused video must therefore convert the same frame again.
        if (!resized && frame == m_texelFrame && m_flipTexture == m_texelFlip)
            return true;
        if (const ErrorCode code = m_decoder.convertFrame(m_texels.data(), width, height, m_flipTexture);
            code == ERROR_CODE_NONE)
        {
            // Set only after a successful conversion; on failure fail() resets it and control
            // falls through to the checkerboard.
            m_texelFrame = frame;
            m_texelFlip = m_flipTexture;
            return true;
        }
        else
            fail(scene, code);
    }
    else if (!resized && m_texelFrame == kPlaceholderTexels)
        return true;

    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
        {
            // The lowest bit of the XOR alternates between neighbouring squares: squares (0,0) and
            // (1,1) give 0, dark, while (1,0) and (0,1) give 1, light.
            const bool light = ((x / kPlaceholderSquare) ^ (y / kPlaceholderSquare)) & 1u;
            UInt8* texel = m_texels.data() + (size_t(y) * width + x) * 4;
            texel[0] = texel[1] = texel[2] = light ? kPlaceholderLight : kPlaceholderDark;
            texel[3] = 255;
        }
    // Marks the checkerboard as drawn, so later calls at the same size return early.
    m_texelFrame = kPlaceholderTexels;
    return true;
}

ErrorCode GenerateVideoComponent::generate(Scene& scene)
{
    // Runs before the slice lookup, so the video opens even while the texture has no slice, and
    // getTextureSize can then report its real size.
    openVideo(scene);
    const Texture* texture = m_object.get();
    const TextureSlice slice = texture != nullptr ? FindTextureSlice(texture->m_cacheIndex) : TextureSlice{};
    if (slice.m_array == nullptr)
        return ERROR_CODE_NONE;
    Rendering::Texture2DArray& array = *slice.m_array;
    // Without a video the pass writes its default colour, as a texture generator without a source.
    if (!prepareTexels(scene, array.m_width, array.m_height))
        return RunGeneratorPass(*this, m_shader, m_shaderSource, Texture::NO_CACHE_INDEX, false);
    // The upload below sends 8-bit RGBA bytes that are to be stored unchanged, so any other array
    // format is refused.
    if (array.m_texelFormat != Rendering::TEXEL_FORMAT_RGBA8)
        return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "A video texture has its slice in an array of texel format %u",
                       static_cast<UInt32>(array.m_texelFormat));

    // Replaces the whole slice at level 0. Rows are width * 4 bytes, so the default 4-byte unpack
    // alignment adds no padding.
    glTextureSubImage3D(array.m_handle, 0, 0, 0, GLint(slice.m_slice), GLsizei(array.m_width), GLsizei(array.m_height),
                        1, GL_RGBA, GL_UNSIGNED_BYTE, m_texels.data());
    // The uploaded texels are already final in this case, flip included, so the GPU pass is
    // skipped.
    if (!HasLiveGenerator(*this) && !m_ditherColors)
        return ERROR_CODE_NONE;
    // In place: each texel reads only itself, at its centre and at level 0, before writing
    // itself, so no invocation sees another's store. The flip was made on the CPU.
    return RunGeneratorPass(*this, m_shader, m_shaderSource, texture->m_cacheIndex, false);
}
} // namespace Framework::Texturing

/*
 * Blurs the main colour image in place according to a focus distance, through a series of compute
 * passes mostly at half resolution. DepthOfField::postProcess takes the intermediate images,
 * settles the focus distance, fills the parameters of one shared program and dispatches the
 * kernels, each reading what earlier ones wrote. The colour is downsampled, reprojected with the
 * history, reduced to tiles, convolved into a far and a near field, filtered and combined at full
 * size. The history image and its flag are the state that lasts from one frame to the next.
 * GetActiveDepthOfField lets other code find the component in force.
 */
#include "Framework/Compositing/DepthOfField.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

// Each member registers itself with the program under the name in its string, which has to match
// the shader's. The parameters with an RW prefix and OutputBuffer are declared for writing, so an
// image that one pass writes and another reads has two entries, such as MaxCoCBuffer and
// RWMaxCoCBuffer.
struct DepthOfFieldProgram : ProgramDeclaration<DepthOfFieldProgram>
{
    static constexpr const char* kProgramName = "DepthOfField";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex InputImage{this, "InputImage"};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex MaxCoCBuffer{this, "MaxCoCBuffer"};
    ShaderParameterIndex RWMaxCoCBuffer{this, "RWMaxCoCBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ClosestCoCBuffer{this, "ClosestCoCBuffer"};
    ShaderParameterIndex RWClosestCoCBuffer{this, "RWClosestCoCBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex FarFieldBuffer{this, "FarFieldBuffer"};
    ShaderParameterIndex RWFarFieldBuffer{this, "RWFarFieldBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex NearFieldBuffer{this, "NearFieldBuffer"};
    ShaderParameterIndex RWNearFieldBuffer{this, "RWNearFieldBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex UseTAA{this, "UseTAA"};
    ShaderParameterIndex HasHistory{this, "HasHistory"};
    ShaderParameterIndex BokehBlend{this, "BokehBlend"};
    ShaderParameterIndex BokehAngle{this, "BokehAngle"};
    ShaderParameterIndex BokehShape{this, "BokehShape"};
    ShaderParameterIndex FocusPoint{this, "FocusPoint"};
    ShaderParameterIndex FocusScale{this, "FocusScale"};
    ShaderParameterIndex MaxBlurSize{this, "MaxBlurSize"};
    ShaderParameterIndex RadiusScale{this, "RadiusScale"};
    ShaderParameterIndex FieldBlendOffset{this, "FieldBlendOffset"};
    ShaderParameterIndex FieldBlendMultiply{this, "FieldBlendMultiply"};
    ShaderParameterIndex FieldBlendPower{this, "FieldBlendPower"};
    ShaderParameterIndex FieldBlendDebug{this, "FieldBlendDebug"};
    // The half size up to the filter passes, then the full size for the combine pass.
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    // Four integers: the dilation reach in x and y, then the tile counts. The first two are
    // replaced by the tile size before the convolution.
    ShaderParameterIndex MaxCoCTiles{this, "MaxCoCTiles"};
};
// Shared by all depth of field components, so postProcess sets every value anew and clears the
// bindings when it ends.
DepthOfFieldProgram s_program;
FW_DECLARE_KERNEL(DownsampleDoF, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectDoF, 8, 8, 1)
FW_DECLARE_KERNEL(FlattenCoC, 8, 8, 1)
FW_DECLARE_KERNEL(DilateCoC, 8, 8, 1)
FW_DECLARE_KERNEL(ConvolveDoF, 8, 8, 1)
FW_DECLARE_KERNEL(FilterDoF, 8, 8, 1)
FW_DECLARE_KERNEL(CombineDoF, 8, 8, 1)

constexpr UInt32 kTileSize = 8; // the local size of FlattenCoC: one group per tile

// The intermediate images, in the order they are taken.
enum Intermediate : UInt32
{
    CLOSEST_COC,   // C0: the nearest circle of confusion over each half-resolution pixel
    DOWNSAMPLED,   // C1
    REPROJECTED,   // C2
    FAR_FIELD,     // C3
    FILTERED_FAR,  // C4
    NEAR_FIELD,    // C5
    FILTERED_NEAR, // C6
    // One texel for each 8 by 8 tile of the half-resolution image, as is T1.
    TILE_MAX,      // T0
    DILATED_MAX,   // T1
    INTERMEDIATE_COUNT,
};

// Binds without a sampler; parameters that need filtering or a sampler go through BindSampled.
void BindImage(UInt32 parameter, Texture2D& texture)
{
    s_program.setResource(parameter, ShaderResourceAccess{&texture, nullptr, 0, 0, 0});
}

void BindSampled(UInt32 parameter, Texture2D& texture, const SamplerState& sampler)
{
    s_program.setResource(parameter, ShaderResourceAccess{&texture, &sampler, 0, 0, 0});
}

// Sends exactly sizeof(T) bytes, so the C++ type has to match the shader's. An array is passed by
// reference and keeps its size: two UInt32 send 8 bytes. Flags are turned into Int32 or float
// before they come here.
template <typename T>
void SetValue(UInt32 parameter, const T& value)
{
    s_program.setValue(parameter, &value, sizeof(value));
}

// Takes a size in texels, not in groups, and turns it into groups with the kernel's own local
// size. RenderInterface::s_program and the parameters must be set before the call.
ErrorCode Dispatch(Kernel* kernel, UInt32 width, UInt32 height)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(height);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}

// Puts m_focusDistance back on every way out of a pass: an auto-focus holds for that pass only.
class FocusDistanceGuard
{
public:
    // Saves the value at construction, so the guard has to exist before anything changes the
    // distance.
    explicit FocusDistanceGuard(float& focusDistance) : m_focusDistance(focusDistance), m_saved(focusDistance) {}
    ~FocusDistanceGuard() { m_focusDistance = m_saved; }
    FocusDistanceGuard(const FocusDistanceGuard&) = delete;
    FocusDistanceGuard& operator=(const FocusDistanceGuard&) = delete;

private:
    float& m_focusDistance;
    float m_saved;
};
} // namespace

DepthOfField::DepthOfField(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<DepthOfField>(), camera, system)
{
    // Only postProcess is overridden. With no separate output, the camera's composite chain passes
    // this component without switching images.
    m_separateOutput = 0;
}

DepthOfField::~DepthOfField()
{
    if (m_historyBuffer.m_handle != 0)
        m_historyBuffer.destroy();
}

// Derives all pass sizes from the full image size. For 1920 by 1080 and a blur size of 10, the
// half size is 960 by 540, the tiles are 120 by 68, the radius is ceil(10.8) = 11 and the reach is
// 2 tiles.
DepthOfField::Dimensions DepthOfField::CalculateDimensions(UInt32 width, UInt32 height, float maxBlurSize)
{
    Dimensions dimensions;
    // Rounds up so that the last column or row of an odd size is still covered: 1081 gives 541.
    dimensions.m_halfWidth = (width + 1) / 2;
    dimensions.m_halfHeight = (height + 1) / 2;
    dimensions.m_tileCountX = (dimensions.m_halfWidth + kTileSize - 1) / kTileSize;
    dimensions.m_tileCountY = (dimensions.m_halfHeight + kTileSize - 1) / kTileSize;
    // The node keeps the size at 10 or more and sets no top: a radius beyond the image height
    // blurs no more and would only lengthen the dilation, so it stops there. Not a number blurs
    // nothing.
    const float blur = std::ceil(maxBlurSize * 0.001f * float(height));
    // The comparison comes before the conversion because turning a NaN or a large negative float
    // into an unsigned integer is undefined. It is false for NaN, and fmin brings infinity down to
    // the height.
    dimensions.m_maxBlurSize = blur > 0.0f ? UInt32(std::fmin(blur, float(height))) : 0;
    // Rounds up to whole tiles: a radius of 16 reaches 2 tiles, 17 reaches 3.
    dimensions.m_tileReach = (dimensions.m_maxBlurSize + kTileSize - 1) / kTileSize;
    return dimensions;
}

// Aperture times focal length over the distance between focus and focal length, scaled by a
// thousandth of the image height. Aperture 2, focal length 50, focus distance 1050 and height 1000
// give 2 * 50 / 1000 * 0.001 * 1000 = 0.1, as long as 1000 is above the floor.
float DepthOfField::CalculateFocusScale(float aperture, float focalLength, float focusDistance, UInt32 height)
{
    // The floor limits the scale when the focus comes close to the focal length. If the difference
    // is NaN, fmax returns the floor.
    const float denominator = std::fmax(focusDistance - focalLength, kMinFocusDenominator);
    return aperture * focalLength / denominator * 0.001f * float(height);
}

// Measures from the eye to the centre of the box around all instances: a box from (0, 0, 0) to (2,
// 2, 2) seen from (1, 1, 11) gives 10. Without bounds it returns false and leaves `distance` as it
// was.
bool DepthOfField::FindFocusDistance(const Vector<ObjectRef<Instance>>& instances, const glm::vec3& eye,
                                     float& distance)
{
    // Left unset, and read only when the bounds were found.
    glm::vec3 low, high;
    const bool found = GetInstanceBounds(instances, low, high);
    if (found)
        distance = glm::distance(eye, (low + high) * 0.5f);
    return found;
}

// Sets up images, focus and parameters, then runs the passes through one lambda so that the
// cleanup after it happens on success and failure alike. Missing buffers or images count as
// success and leave the colour image untouched, so the other effects still run.
ErrorCode DepthOfField::postProcess(Scene&)
{
    // Comes first so that it saves the distance set by the node, before the auto-focus overwrites
    // it.
    const FocusDistanceGuard focusGuard(m_focusDistance);
    Texture2D& color = GeometryBuffer::Get(GBUFFER_COLOR);
    if (color.m_handle == 0)
        return ERROR_CODE_NONE; // no buffers: nothing was rendered
    const UInt32 width = color.m_width, height = color.m_height;
    const Dimensions size = CalculateDimensions(width, height, m_maxBlurSize);
    const UInt32 halfWidth = size.m_halfWidth, halfHeight = size.m_halfHeight;

    ScratchTexture<Texture2D> images[INTERMEDIATE_COUNT];
    for (UInt32 i = 0; i < INTERMEDIATE_COUNT; ++i)
    {
        // The two tile images are sized in tiles, the rest in half-resolution pixels. Circle of
        // confusion images need one channel, colour images four.
        const bool tile = i == TILE_MAX || i == DILATED_MAX;
        const bool coc = tile || i == CLOSEST_COC;
        images[i] = DispenseScratchTexture<Texture2D>(tile ? size.m_tileCountX : halfWidth,
                                                      tile ? size.m_tileCountY : halfHeight,
                                                      coc ? TEXEL_FORMAT_R16F : TEXEL_FORMAT_RGBA16F);
    }

    // Unlike the scratch images, the history belongs to the component because the next frame reads
    // it. A change of the half size makes its content useless.
    if (m_historyBuffer.m_handle == 0 || m_historyBuffer.m_width != halfWidth || m_historyBuffer.m_height != halfHeight)
    {
        if (const ErrorCode code = m_historyBuffer.create(halfWidth, halfHeight, TEXEL_FORMAT_RGBA16F))
            return FW_CALL_FAILED(code, "m_historyBuffer.create(bufferDimensions[0], bufferDimensions[1], "
                                        "Rendering::TEXEL_FORMAT_RGBA16F)");
        // A new image holds nothing of the frames before: it is cleared so no stray NaN can reach
        // a later frame, and this pass does not read it.
        const float zero[4] = {};
        glClearTexImage(m_historyBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, zero);
        // Reaches the shader as HasHistory below and stays 0 until a pass completes.
        m_hasHistory = 0;
    }

    for (const ScratchTexture<Texture2D>& image : images)
        if (!image.isValid())
        {
            // Passes into the empty texture would write nowhere and read black; the image stays
            // as the frame drew it.
            FW_WARN("Depth of field skipped: no intermediate image at %ux%u", halfWidth, halfHeight);
            // An error code here would stop the compositing system's whole postProcess.
            return ERROR_CODE_NONE;
        }

    if (!m_focusInstances.isEmpty())
    {
        // The cloning system is reached through the compositing system and stays null when there
        // is none.
        auto* cloningSystem = m_system != nullptr
                                  ? static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem)
                                  : nullptr;
        Scene::GatherInstanceObjects(cloningSystem, m_focusInstances);
        // The result is ignored on purpose of the fallback: without bounds the distance set by the
        // node stays in force. The eye is that of the current camera.
        FindFocusDistance(m_focusInstances, s_currentCamera.m_eye, m_focusDistance);
    }

    // Created before the program and pipeline state below are overwritten, so it captures the
    // state from before this effect.
    const Rendering::Internal::ScopedRenderState renderState;
    const SamplerState& nearest = SamplerState::s_nearestSamplerState;
    const SamplerState& linear = SamplerState::s_linearSamplerState;
    const float fieldBlendDebug = m_fieldBlendDebug ? 1.0f : 0.0f;
    const float maxBlurSize = float(size.m_maxBlurSize);
    // A twentieth of the radius times the setting: scale 1 with a radius of 11 gives 0.55.
    const float radiusScale = m_radiusScale * 0.05f * maxBlurSize;
    // Has to follow the auto-focus, which may have changed m_focusDistance.
    const float focusScale = CalculateFocusScale(m_aperture, m_focalLength, m_focusDistance, height);
    const Int32 useTAA = m_useTAA ? 1 : 0, hasHistory = m_hasHistory ? 1 : 0;
    // Not const, like the tile values below: the lambda changes both between passes.
    UInt32 bufferDimensions[2] = {halfWidth, halfHeight};
    UInt32 maxCoCTiles[4] = {size.m_tileReach, size.m_tileReach, size.m_tileCountX, size.m_tileCountY};
    // Nearest sampling, since a blend of two depths across an edge belongs to neither surface.
    BindSampled(s_program.DepthBuffer, GeometryBuffer::Get(GBUFFER_DEPTH), nearest);
    BindSampled(s_program.VelocityBuffer, GeometryBuffer::Get(GBUFFER_VELOCITY), nearest);
    // The history is bound twice, once for filtered reading in the reprojection and once for
    // writing in the flatten pass.
    BindSampled(s_program.HistoryBuffer, m_historyBuffer, linear);
    BindImage(s_program.RWHistoryBuffer, m_historyBuffer);
    SetValue(s_program.UseTAA, useTAA);
    SetValue(s_program.HasHistory, hasHistory);
    SetValue(s_program.BokehBlend, m_bokehBlend);
    SetValue(s_program.BokehAngle, m_bokehAngle);
    SetValue(s_program.BokehShape, m_bokehShape);
    SetValue(s_program.FocusPoint, m_focusDistance);
    SetValue(s_program.FocusScale, focusScale);
    SetValue(s_program.MaxBlurSize, maxBlurSize);
    SetValue(s_program.RadiusScale, radiusScale);
    SetValue(s_program.FieldBlendOffset, m_fieldBlendOffset);
    SetValue(s_program.FieldBlendMultiply, m_fieldBlendMultiply);
    SetValue(s_program.FieldBlendPower, m_fieldBlendPower);
    SetValue(s_program.FieldBlendDebug, fieldBlendDebug);
    SetValue(s_program.BufferDimensions, bufferDimensions);
    SetValue(s_program.MaxCoCTiles, maxCoCTiles);
    RenderInterface::s_program = &s_program;

    const auto image = [&](Intermediate i) -> Texture2D& { return images[i].get(); };
    // The order of the passes is fixed by their data, and parameters not rebound keep their value
    // from one dispatch to the next. The first failure skips the remaining passes.
    const auto run = [&]() -> ErrorCode {
        BindImage(s_program.InputImage, GeometryBuffer::Get(GBUFFER_COLOR));
        BindImage(s_program.OutputBuffer, image(DOWNSAMPLED));
        if (const ErrorCode code = Dispatch(GetKernelDownsampleDoF(), halfWidth, halfHeight))
            return code;

        BindImage(s_program.InputImage, image(DOWNSAMPLED));
        BindImage(s_program.OutputBuffer, image(REPROJECTED));
        if (const ErrorCode code = Dispatch(GetKernelReprojectDoF(), halfWidth, halfHeight))
            return code;

        // Also writes the reprojected image as the next pass's history: the reprojection reads
        // the history at other pixels than its own, so it cannot write it. The convolution reads
        // this image filtered.
        BindImage(s_program.InputImage, image(REPROJECTED));
        BindSampled(s_program.InputBuffer, image(REPROJECTED), linear);
        BindImage(s_program.RWMaxCoCBuffer, image(TILE_MAX));
        if (const ErrorCode code = Dispatch(GetKernelFlattenCoC(), halfWidth, halfHeight))
            return code;

        // This pass runs over tiles rather than pixels, so its dispatch takes the tile counts. It
        // reads T0 and writes T1, because tiles look at their neighbours within the reach.
        BindImage(s_program.MaxCoCBuffer, image(TILE_MAX));
        BindImage(s_program.RWMaxCoCBuffer, image(DILATED_MAX));
        if (const ErrorCode code = Dispatch(GetKernelDilateCoC(), size.m_tileCountX, size.m_tileCountY))
            return code;

        // Must wait until the dilation is dispatched, which still needs the reach in these two
        // elements. The tile counts behind them stay.
        maxCoCTiles[0] = maxCoCTiles[1] = kTileSize;
        SetValue(s_program.MaxCoCTiles, maxCoCTiles);
        BindImage(s_program.MaxCoCBuffer, image(DILATED_MAX));
        BindImage(s_program.RWClosestCoCBuffer, image(CLOSEST_COC));
        BindImage(s_program.RWFarFieldBuffer, image(FAR_FIELD));
        BindImage(s_program.RWNearFieldBuffer, image(NEAR_FIELD));
        if (const ErrorCode code = Dispatch(GetKernelConvolveDoF(), halfWidth, halfHeight))
            return code;
        // The convolution was the last pass to read the reprojected image through this parameter.
        s_program.resetParameter(s_program.InputBuffer);

        // The same kernel filters both fields, one after the other, each into an image of its own
        // so that its input stays intact.
        BindImage(s_program.InputImage, image(FAR_FIELD));
        BindImage(s_program.OutputBuffer, image(FILTERED_FAR));
        if (const ErrorCode code = Dispatch(GetKernelFilterDoF(), halfWidth, halfHeight))
            return code;
        BindImage(s_program.InputImage, image(NEAR_FIELD));
        BindImage(s_program.OutputBuffer, image(FILTERED_NEAR));
        if (const ErrorCode code = Dispatch(GetKernelFilterDoF(), halfWidth, halfHeight))
            return code;

        // The combine pass covers the full image, so the size the shader sees has to change along
        // with the dispatch size.
        bufferDimensions[0] = width;
        bufferDimensions[1] = height;
        SetValue(s_program.BufferDimensions, bufferDimensions);
        BindImage(s_program.InputImage, GeometryBuffer::Get(GBUFFER_COLOR));
        // The same image as the input: the result lands directly in the main colour image and
        // needs no copy.
        BindImage(s_program.OutputBuffer, GeometryBuffer::Get(GBUFFER_COLOR));
        // These three are half the size of the output, so linear sampling smooths them on the way
        // up.
        BindSampled(s_program.ClosestCoCBuffer, image(CLOSEST_COC), linear);
        BindSampled(s_program.FarFieldBuffer, image(FILTERED_FAR), linear);
        BindSampled(s_program.NearFieldBuffer, image(FILTERED_NEAR), linear);
        if (const ErrorCode code = Dispatch(GetKernelCombineDoF(), width, height))
            return code;
        return ERROR_CODE_NONE;
    };
    const ErrorCode code = run();
    // No later pass keeps these images bound, also after a failure.
    s_program.reflect();
    // Set only after all passes succeeded, so a new history that was never filled is not read by
    // the next frame.
    if (code == ERROR_CODE_NONE)
        m_hasHistory = 1;
    return code;
}

// Finds the first active depth of field by priority in each camera's list. When several cameras
// have one, the list visited last decides. Returns null without a compositing system or an active
// component; the system keeps ownership, so the pointer must not outlive its next purge.
DepthOfField* GetActiveDepthOfField(System::SystemBase* system)
{
    // Static, so the warning appears once per run and not on every call.
    static bool s_warnedNoLink = false;
    auto* compositing = system != nullptr ? static_cast<CompositingSystem*>(system->m_linkedCompositingSystem) : nullptr;
    if (compositing == nullptr)
    {
        if (!s_warnedNoLink)
            FW_WARN("The depth of field in force is asked for without a compositing system; there is none");
        s_warnedNoLink = true;
        return nullptr;
    }
    // Comparing type hashes accepts exactly DepthOfField, which makes the static_cast below valid.
    const UInt64 depthOfField = GetTypeRecord<DepthOfField>().m_hash;
    DepthOfField* result = nullptr;
    for (ComponentList& list : compositing->m_cameraComponents)
    {
        // Sorted here too, because a caller may ask before postProcess has ordered the lists.
        if (list.size() > 1)
            std::sort(list.begin(), list.end(), System::PrecedesByPriority);
        for (const System::ComponentEntry& entry : list)
        {
            auto* component = static_cast<CameraComponentBase*>(entry.m_component);
            if (component->isActive() && component->m_typeRecord->m_hash == depthOfField)
            {
                result = static_cast<DepthOfField*>(component);
                // Leaves only this camera's list; the outer loop goes on and a later camera can
                // replace the result.
                break;
            }
        }
    }
    return result;
}
} // namespace Framework::Compositing

#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/Texture.h"

#include <glm/vec3.hpp>

namespace Framework::Compositing
{
// Blurs the main colour image by each pixel's circle of confusion (program "DepthOfField"): the
// frame is downsampled to half resolution with its signed circle of confusion (positive behind
// the focus plane, negative in front), steadied against a history, reduced to the largest circle
// per 8 x 8 tile and dilated over the tiles it can reach; a gather then spreads every sample over
// its own bokeh shape into a far and a near field, which are median-filtered and blended back over
// the full-resolution image by a field-blend curve. Runs in the compositing system's postProcess,
// before temporal anti-aliasing and the particles; takes no part in the chain.
class DepthOfField : public CameraComponentBase
{
public:
    // A pass's sizes for a W x H colour image.
    struct Dimensions
    {
        UInt32 m_halfWidth;   // (W + 1) / 2
        UInt32 m_halfHeight;  // (H + 1) / 2
        UInt32 m_tileCountX;  // half-resolution tiles of 8 x 8
        UInt32 m_tileCountY;
        UInt32 m_maxBlurSize; // M, the largest blur radius in pixels
        UInt32 m_tileReach;   // tiles the dilation looks across: ceil(M / 8)
    };

    DepthOfField(const ObjectRef<Camera>& camera, CompositingSystem* system);
    ~DepthOfField() override;

    ErrorCode postProcess(Scene& scene) override;

    // `maxBlurSize` is in thousandths of the image height.
    static Dimensions CalculateDimensions(UInt32 width, UInt32 height, float maxBlurSize);
    // The circle of confusion in pixels at infinity: aperture x focal length over (focus distance
    // - focal length), in thousandths of the image height. The denominator is kept at
    // kMinFocusDenominator or more: a focus at or inside the focal length gives the strongest
    // finite blur instead of a division by zero or a sign flip.
    static float CalculateFocusScale(float aperture, float focalLength, float focusDistance, UInt32 height);
    // The distance from `eye` to the centre of the box that holds the world boxes of the
    // instances (group instances and instances without a mesh are left out); false when none
    // contributes.
    static bool FindFocusDistance(const Vector<ObjectRef<Instance>>& instances, const glm::vec3& eye,
                                  float& distance);

    static constexpr float kMinFocusDenominator = 1e-4f;

    UInt8 m_useTAA = 1;     // steady the half-resolution image against the history
    UInt8 m_hasHistory = 0; // the history holds the last pass's image at the present size
    float m_aperture = 50.0f;
    float m_focalLength = 1.0f;
    float m_focusDistance = 5.0f;
    float m_maxBlurSize = 20.0f; // thousandths of the image height
    float m_radiusScale = 1.0f;  // spacing of the gather's samples
    float m_bokehBlend = 0.0f;   // 0 circle, 1 polygon of m_bokehShape blades, 3 star
    float m_bokehAngle = 0.0f;   // radians
    float m_bokehShape = 7.0f;   // blade count
    float m_fieldBlendOffset = 0.2f;
    float m_fieldBlendMultiply = 0.5f;
    float m_fieldBlendPower = 2.0f;
    UInt8 m_fieldBlendDebug = 0;
    Rendering::Texture2D m_historyBuffer; // half resolution, made by the pass
    // The instances whose box centre the pass focuses on; none: m_focusDistance.
    Vector<ObjectRef<Instance>> m_focusInstances;
};

// The depth of field in force for a system linked to the compositing system (the particle
// renderers read its settings): over the camera lists in order, each sorted by priority, the
// first active depth of field of a list; the last list that has one wins. Null without one or
// without a link.
DepthOfField* GetActiveDepthOfField(System::SystemBase* system);
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::DepthOfField);
} // namespace Framework

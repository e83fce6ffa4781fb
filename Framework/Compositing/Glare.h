#pragma once

#include "Framework/Compositing/CompositingSystem.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Framework::Compositing
{
// Spreads the bright parts of a camera's image into a glow: what passes a soft-kneed threshold is
// filtered down a chain of halved levels of one scratch texture, gathered back up level by level,
// and added to the image with the effect's strength, blend amount and channels (program "Glare":
// DownsampleGlare, UpscaleGlare, CombineGlare).
class Glare : public CameraComponentBase
{
public:
    static constexpr UInt32 kMaxLevelCount = 6;

    Glare(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    // Levels of the chain for an output of width x height: the significant bits of the larger
    // side, at most kMaxLevelCount (1 for 1 x 1, 6 for 1920 x 1080).
    static UInt32 GetLevelCount(UInt32 width, UInt32 height);
    // The size of `level` of that chain, a side that halves to 0 kept at 1.
    static glm::uvec2 GetLevelDimensions(UInt32 width, UInt32 height, UInt32 level);
    // (t, t - k, 2k, k / 4) for the threshold t = max(m_thresholdValue, 0) and the knee
    // k = m_thresholdCurve clamped to [0, 1].
    glm::vec4 getThreshold() const;

    float m_intensity = 0.25f;     // used as at least 0
    float m_thresholdValue = 0.0f; // used as at least 0
    float m_thresholdCurve = 0.1f; // width of the soft knee below the threshold
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::Glare);
} // namespace Framework

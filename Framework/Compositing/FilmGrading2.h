#pragma once

#include "Framework/Compositing/CompositingSystem.h"

namespace Framework::Compositing
{
// Lens distortion of a camera's image (program "FilmGrading2", one full-screen draw from the
// input into the output) by one of three models. The amount is in hundredths of the distortion
// coefficient; the image is scaled so that its corners stay where they are and no border shows.
class FilmGrading2 : public CameraComponentBase
{
public:
    enum DistortMode : UInt32
    {
        DISTORT_MODE_RADIAL = 0,        // p (1 + k r^2)
        DISTORT_MODE_BARREL = 1,        // p / (1 - k r^2), stronger towards the rim
        DISTORT_MODE_BROWN_CONRADY = 2, // two radial and two tangential (decentring) terms
    };

    // "Params": the mode, then the amount clamped to 0 or more, 8 bytes.
    struct Params
    {
        Int32 m_mode;
        float m_amount;
    };
    static_assert(sizeof(Params) == 8);

    FilmGrading2(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    Params getParams() const;

    DistortMode m_distortMode = DISTORT_MODE_BROWN_CONRADY;
    float m_distortAmount = 15.0f;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::FilmGrading2);
FW_ENUM_TYPE_RECORD(Compositing::FilmGrading2::DistortMode);
} // namespace Framework

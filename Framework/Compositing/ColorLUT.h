#pragma once

#include "Framework/Compositing/CompositingSystem.h"

namespace Framework::Compositing
{
// Maps every pixel of a camera's image through a 3D colour table imported from a ".cube" file
// (program "ColorLUT", kernel ApplyLUT), in place, blended by the blend amount and channel mask.
// Without a usable table the image passes unchanged.
class ColorLUT : public CameraComponentBase
{
public:
    ColorLUT(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    ObjectRef<LUT> m_lut; // written by the node every frame; null without a loaded table
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::ColorLUT);
} // namespace Framework

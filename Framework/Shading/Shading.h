#pragma once
// STAND-IN: the shading system, an engine system doing nothing; replaced when shading lands.

#include "Framework/SystemBase.h"

namespace Framework::Shading
{
class ShadingSystem : public System::SystemBase
{
public:
    ShadingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Shading

namespace Framework
{
FW_TYPE_RECORD(Shading::ShadingSystem);
} // namespace Framework

#pragma once
// STAND-IN: the texturing system, an engine system doing nothing; replaced when texturing lands.

#include "Framework/SystemBase.h"

namespace Framework::Texturing
{
class TexturingSystem : public System::SystemBase
{
public:
    TexturingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Texturing

namespace Framework
{
FW_TYPE_RECORD(Texturing::TexturingSystem);
} // namespace Framework

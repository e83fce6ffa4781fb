// STAND-IN: the texturing system, an engine system doing nothing; replaced when texturing lands.
#include "Framework/Texturing/Texturing.h"

namespace Framework::Texturing
{
TexturingSystem::TexturingSystem() : SystemBase(&GetTypeRecord<TexturingSystem>()) {}
ErrorCode TexturingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Texturing

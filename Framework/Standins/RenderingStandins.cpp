// STAND-IN: see RenderingStandins.h.
#include "Framework/Standins/RenderingStandins.h"

namespace Framework::Rendering
{
// Holds no cache, so the resize or shut-down that calls this simply gets success.
ErrorCode GraphicsPipelineState::ClearCachedPipelineStateObjects() { return ERROR_CODE_NONE; }
ErrorCode ComputePipelineState::ClearCachedPipelineStateObjects() { return ERROR_CODE_NONE; }
} // namespace Framework::Rendering

// STAND-IN for the pipeline states of kernels, until Framework/Rendering's pipeline states land:
// kernels get no states. The real definition replaces this file.

#include "Framework/Rendering/Program.h"

namespace Framework::Rendering::Internal
{
void CreateKernelPipelineStates(Kernel& kernel)
{
    kernel.m_computePipelineState = nullptr;
    kernel.m_graphicsPipelineState = nullptr;
}
} // namespace Framework::Rendering::Internal

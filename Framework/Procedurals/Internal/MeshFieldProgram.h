#pragma once

// Program GenerateSDF of the mesh distance field, for the tests that compile its kernels.

#include "Framework/Types.h"

namespace Framework::Rendering
{
class ContextSwitch;
class Kernel;
class Program;
} // namespace Framework::Rendering

namespace Framework::Procedurals::Internal
{
Rendering::Program& GetGenerateSDFProgram();
// The compute kernels, in dispatch order.
Rendering::Kernel* const* GetGenerateSDFKernels(UInt32& count);
// The drawn kernel: vertex and geometry stages.
Rendering::Kernel* GetGenerateSDFCaptureKernel();
Rendering::ContextSwitch& GetFilterSDFLeaksSwitch();
} // namespace Framework::Procedurals::Internal

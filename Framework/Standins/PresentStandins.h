#pragma once

// STAND-IN: the present step's resources, created and released by the render interface.
// Delete this file and its .cpp when Framework/Rendering/Present.h lands.

#include "Framework/Logger.h"

namespace Framework::Rendering::Internal
{
class PresentResources
{
public:
    static PresentResources& GetInstance();
    static ErrorCode Callback(UInt32 bufferWidth, UInt32 bufferHeight, void* userData);
    ErrorCode create(UInt32 bufferWidth, UInt32 bufferHeight);
    ErrorCode destroy();
};
} // namespace Framework::Rendering::Internal

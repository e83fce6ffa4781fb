// STAND-IN: see PresentStandins.h.
#include "Framework/Standins/PresentStandins.h"

namespace Framework::Rendering::Internal
{
PresentResources& PresentResources::GetInstance()
{
    // Built on the first call and shared by all later ones.
    static PresentResources s_instance;
    return s_instance;
}

// A plain function that forwards the new size to the shared instance; the user data is ignored.
ErrorCode PresentResources::Callback(UInt32 bufferWidth, UInt32 bufferHeight, void*)
{
    return GetInstance().create(bufferWidth, bufferHeight);
}

ErrorCode PresentResources::create(UInt32, UInt32) { return 0; }
ErrorCode PresentResources::destroy() { return 0; }
} // namespace Framework::Rendering::Internal

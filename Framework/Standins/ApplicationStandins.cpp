// STAND-IN: see ApplicationStandins.h.
#include "Framework/Standins/ApplicationStandins.h"

namespace Framework
{
Application* Application::GetInstance()
{
    // Built on the first call and shared by all callers, so they see the same window and input
    // state.
    static Application s_application;
    return &s_application;
}

ErrorCode Application::bindResizeWindowCallback(ResizeWindowCallbackFunction, void*) { return 0; }
} // namespace Framework

#pragma once

// STAND-IN for the engine's system base (System::SystemBase with its global system list).
// Delete this file and include the real header once the foundation core lands.

#include "Framework/Logger.h"

namespace Framework
{
class Scene;
} // namespace Framework

namespace Framework::System
{
class SystemBase
{
public:
    SystemBase();
    virtual ~SystemBase();
    SystemBase(const SystemBase&) = delete;
    SystemBase& operator=(const SystemBase&) = delete;

    virtual ErrorCode update(Scene& scene, float elapsedTime) = 0;
    virtual ErrorCode preDraw(Scene& scene) { return ERROR_CODE_NONE; }
    virtual ErrorCode drawDeferred(Scene& scene) { return ERROR_CODE_NONE; }
    virtual ErrorCode postProcess(Scene& scene) { return ERROR_CODE_NONE; }
    virtual void release() {}

    SystemBase* m_nextSystem = nullptr;
};

extern SystemBase* g_systemList;
} // namespace Framework::System

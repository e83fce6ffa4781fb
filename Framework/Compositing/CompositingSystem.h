#pragma once
// STAND-IN: the compositing system's update, post-process and effects (nothing); replaced when compositing lands.

#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

namespace Framework::Compositing
{
class CompositingSystem;

class CompositingComponentBase : public System::ComponentBase
{
public:
    CompositingComponentBase(const TypeRecord* typeRecord, CompositingSystem* system)
        : ComponentBase(typeRecord), m_system(system)
    {
    }

    CompositingSystem* m_system;
};

// A scene-wide component: its owner sets m_expired instead of deleting it, and the system frees it.
class CompositeComponentBase : public CompositingComponentBase
{
public:
    using CompositingComponentBase::CompositingComponentBase;

    virtual ErrorCode composite(Scene&) { return ERROR_CODE_NONE; }
    virtual ErrorCode postProcess(Scene&) { return ERROR_CODE_NONE; }

    UInt8 m_expired = 0;
};

class CompositingSystem : public System::SystemBase
{
public:
    CompositingSystem();
    ~CompositingSystem() override;
    ErrorCode update(Scene& scene, float elapsedTime) override;
    // Frees the expired scene-wide components first.
    ErrorCode drawDeferred(Scene& scene) override;
    void release() override;

    Vector<System::ComponentEntry> m_compositeComponents;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::CompositingSystem);
FW_TYPE_RECORD(Compositing::CompositingComponentBase);
FW_TYPE_RECORD(Compositing::CompositeComponentBase);
} // namespace Framework

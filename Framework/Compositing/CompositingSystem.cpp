// STAND-IN: the compositing system's update, post-process and effects (nothing); replaced when compositing lands.
#include "Framework/Compositing/CompositingSystem.h"

#include "Framework/Runtime/ComponentCreation.h"

namespace Framework::Compositing
{
CompositingSystem::CompositingSystem() : SystemBase(&GetTypeRecord<CompositingSystem>()) {}
CompositingSystem::~CompositingSystem() { release(); }
ErrorCode CompositingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }

ErrorCode CompositingSystem::drawDeferred(Scene&)
{
    System::PurgeExpiredComponents<CompositeComponentBase>(m_compositeComponents);
    return ERROR_CODE_NONE;
}

void CompositingSystem::release()
{
    for (const System::ComponentEntry& entry : m_compositeComponents)
        entry.m_deleter(entry.m_component);
    m_compositeComponents.clear();
}
} // namespace Framework::Compositing

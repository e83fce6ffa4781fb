// STAND-IN: the compositing system's update, post-process and effects (nothing); replaced when compositing lands.
#include "Framework/Compositing/CompositingSystem.h"

namespace Framework::Compositing
{
CompositingSystem::CompositingSystem() : SystemBase(&GetTypeRecord<CompositingSystem>()) {}
CompositingSystem::~CompositingSystem() { release(); }
ErrorCode CompositingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }

ErrorCode CompositingSystem::drawDeferred(Scene&)
{
    // Owners give scene-wide components up by marking them; the last entry takes a freed one's
    // place, so the same position is examined again.
    for (UInt32 i = 0; i < m_compositeComponents.size();)
    {
        const System::ComponentEntry entry = m_compositeComponents[i];
        if (!static_cast<CompositeComponentBase*>(entry.m_component)->m_expired)
        {
            ++i;
            continue;
        }
        m_compositeComponents.removeSwap(i);
        entry.m_deleter(entry.m_component);
    }
    return ERROR_CODE_NONE;
}

void CompositingSystem::release()
{
    for (const System::ComponentEntry& entry : m_compositeComponents)
        entry.m_deleter(entry.m_component);
    m_compositeComponents.clear();
}
} // namespace Framework::Compositing

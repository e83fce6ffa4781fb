// STAND-IN for the engine's system base; see SystemStandins.h.
#include "Framework/Standins/SystemStandins.h"

#include <atomic>

namespace Framework::System
{
SystemBase* g_systemList = nullptr;

SystemBase::SystemBase()
{
    m_nextSystem = std::atomic_ref<SystemBase*>(g_systemList).exchange(this);
}

SystemBase::~SystemBase()
{
    for (SystemBase** link = &g_systemList; *link; link = &(*link)->m_nextSystem)
    {
        if (*link == this)
        {
            *link = m_nextSystem;
            break;
        }
    }
}
} // namespace Framework::System

/*
 * Keeps the constructed systems on a linked list: the constructor pushes at the atomic head, the
 * destructor unlinks, and ReleaseAll walks it. The links themselves are plain pointers, so removal
 * and the walk must not overlap other changes to the list.
 */
#include "Framework/SystemBase.h"

namespace Framework::System
{
constinit std::atomic<SystemBase*> g_systemList{nullptr};

SystemBase::SystemBase(const TypeRecord* typeRecord) : m_typeRecord(typeRecord)
{
    // One exchange, so concurrent constructions cannot lose an element.
    m_nextSystem = g_systemList.exchange(this);
}

SystemBase::~SystemBase()
{
    SystemBase* head = g_systemList.load();
    if (head == this)
    {
        g_systemList.store(m_nextSystem);
        return;
    }
    // Past the head, the predecessor is made to skip this system: in A, B, C, destroying B links A
    // to C.
    for (SystemBase* system = head; system != nullptr; system = system->m_nextSystem)
        if (system->m_nextSystem == this)
        {
            system->m_nextSystem = m_nextSystem;
            return;
        }
}

void SystemBase::ReleaseAll()
{
    for (SystemBase* system = g_systemList.load(); system != nullptr; system = system->m_nextSystem)
        system->release();
}
} // namespace Framework::System

#pragma once

#include "Framework/Rendering/ContextSwitch.h"

#include <vector>

namespace ZorvaTest
{
// Turns every compile-time switch off while alive (some start on, such as the geometry buffer's
// image-based lighting) and turns the same ones back on afterwards, for tests that read the
// defines text.
class AllSwitchesOff
{
public:
    AllSwitchesOff()
    {
        for (Framework::Rendering::ContextSwitch* s = Framework::Rendering::ContextSwitch::GetFirst(); s != nullptr;
             s = s->m_next)
            if (s->m_enabled)
            {
                s->m_enabled = false;
                m_switches.push_back(s);
            }
    }
    ~AllSwitchesOff()
    {
        for (Framework::Rendering::ContextSwitch* s : m_switches)
            s->m_enabled = true;
    }
    AllSwitchesOff(const AllSwitchesOff&) = delete;
    AllSwitchesOff& operator=(const AllSwitchesOff&) = delete;

private:
    std::vector<Framework::Rendering::ContextSwitch*> m_switches;
};
} // namespace ZorvaTest

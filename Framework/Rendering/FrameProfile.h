#pragma once

#include "Framework/Types.h"

namespace Framework::Rendering
{
// Named spans of a frame's work, nested as the frame runs them (the fill's stages, each lighting
// and compositing component, every shadow caster, present), for a profiler that wants to see the
// whole frame. Nothing is measured here: the observer, when one is set, hears where each span
// begins and ends and does its own timing and counting. Without one a span costs a pointer test.
struct FrameProfile
{
    // `name` is valid during the call that begins a span and null at its end; spans end in the
    // reverse order of their beginnings.
    using Observer = void (*)(const char* name, void* userData);
    static Observer s_observer;
    static void* s_observerData;
};

class ProfileSpan
{
public:
    explicit ProfileSpan(const char* name)
    {
        if (FrameProfile::s_observer != nullptr)
        {
            m_observer = FrameProfile::s_observer;
            m_observerData = FrameProfile::s_observerData;
            m_observer(name, m_observerData);
        }
    }
    ~ProfileSpan()
    {
        if (m_observer != nullptr)
            m_observer(nullptr, m_observerData);
    }
    ProfileSpan(const ProfileSpan&) = delete;
    ProfileSpan& operator=(const ProfileSpan&) = delete;

private:
    // The observer that heard the beginning hears the end, even if it is replaced meanwhile.
    FrameProfile::Observer m_observer = nullptr;
    void* m_observerData = nullptr;
};
} // namespace Framework::Rendering

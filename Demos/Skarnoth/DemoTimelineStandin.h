#pragma once
// STAND-IN for the runtime's timeline and audio volume, until the runtime lands: it keeps the
// time in timeline frames, advancing 24 frames per second of frame delta unless paused. Delete
// it, and use the runtime's API in SkarnothApplication, when the runtime exists.

struct DemoTimelineStandin
{
    void setTime(double frame) { m_time = frame; }
    void advance(double deltaSeconds)
    {
        if (!m_isPaused)
            m_time += deltaSeconds * 24.0;
    }

    double m_time = 0.0;
    double m_startFrame = 0.0;
    float m_volume = 1.0f;
    bool m_isPaused = false;
};

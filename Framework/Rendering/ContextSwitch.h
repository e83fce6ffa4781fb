#pragma once

// Compile-time switches: each is one "#define NAME" that its owner turns on for the draws and
// dispatches that need that variant of a program. Every switch is its own object with its own
// bit, even when two modules use the same name.

#include "Framework/TypeRecord.h"

#include <atomic>

namespace Framework::Rendering
{
class ContextSwitch
{
public:
    static constexpr UInt32 kDefinesCapacity = 2048;

    // Takes the next switch id and pushes the switch on the global list (safe before main).
    explicit ContextSwitch(const char* name, bool enabled = false);
    ContextSwitch(const ContextSwitch&) = delete;
    ContextSwitch& operator=(const ContextSwitch&) = delete;

    // Appends "#define NAME\r\n" for every enabled switch, newest switch first, into `buffer`
    // (kDefinesCapacity bytes); returns the bytes written, without a terminating zero.
    static UInt32 WriteDefines(char* buffer);
    // Bit (id & 63) for every enabled switch; with `highIds`, also a hash of the enabled ids from
    // 64 on (0 when there are none), which share their bits with lower ids: mask and hash together
    // tell every set of enabled switches apart.
    static UInt64 GetEnabledMask(UInt64* highIds = nullptr);
    // Head of the list of every switch (newest first).
    static ContextSwitch* GetFirst() { return s_contextSwitches.load(std::memory_order_acquire); }

    const TypeRecord* m_typeRecord;
    UInt32 m_id;
    const char* m_name;
    bool m_enabled = false; // main thread only
    ContextSwitch* m_next = nullptr;

private:
    static std::atomic<ContextSwitch*> s_contextSwitches;
    static std::atomic<UInt32> s_nextId;
};

// Saves a switch, sets it for the work in scope and puts the saved value back on exit.
class ScopedContextSwitch
{
public:
    ScopedContextSwitch(ContextSwitch& contextSwitch, bool enabled)
        : m_switch(contextSwitch), m_saved(contextSwitch.m_enabled)
    {
        contextSwitch.m_enabled = enabled;
    }
    ~ScopedContextSwitch() { m_switch.m_enabled = m_saved; }
    ScopedContextSwitch(const ScopedContextSwitch&) = delete;
    ScopedContextSwitch& operator=(const ScopedContextSwitch&) = delete;

private:
    ContextSwitch& m_switch;
    bool m_saved;
};

// "#define FW_AMD\r\n", "#define FW_NVIDIA\r\n", "#define FW_INTEL\r\n" or "" from GL_VENDOR, and
// "#define FW_LLVMPIPE\r\n" after it where GL_RENDERER names Mesa's software rasteriser,
// classified on the first call (needs the GL context).
const char* GetVendorDefine();

namespace Internal
{
// The classification rule on its own, for any vendor text.
const char* ClassifyVendor(const char* vendor);
} // namespace Internal
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::ContextSwitch);
} // namespace Framework

/*
 * Keeps the global list of compile-time switches and turns the enabled ones into program variants:
 * as define lines for the shader text and as a bit mask that tells variants apart. Each
 * constructor takes an id and pushes its switch at the head of the list, and WriteDefines and
 * GetEnabledMask walk that list from the newest switch to the oldest. The vendor define is worked
 * out separately from the GL strings, once, and then reused.
 */
#include "Framework/Rendering/ContextSwitch.h"

#include "Framework/Hash.h"
#include "Framework/Logger.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

namespace Framework::Rendering
{
// Constant-initialised, so switches constructed by static initialisers in any order find them.
constinit std::atomic<ContextSwitch*> ContextSwitch::s_contextSwitches{nullptr};
constinit std::atomic<UInt32> ContextSwitch::s_nextId{0};

ContextSwitch::ContextSwitch(const char* name, bool enabled)
    : m_typeRecord(&GetTypeRecord<ContextSwitch>()), m_id(s_nextId.fetch_add(1, std::memory_order_relaxed)),
      m_name(name), m_enabled(enabled)
{
    // The exchange installs this switch as head and returns the former head in one step, so two
    // constructors running at once cannot lose either switch. Nothing unlinks a switch, so each
    // must outlive every walk of the list.
    m_next = s_contextSwitches.exchange(this, std::memory_order_acq_rel);
}

UInt32 ContextSwitch::WriteDefines(char* buffer)
{
    static constexpr char kPrefix[] = "#define ";
    UInt32 length = 0;
    for (const ContextSwitch* contextSwitch = GetFirst(); contextSwitch != nullptr; contextSwitch = contextSwitch->m_next)
    {
        if (!contextSwitch->m_enabled)
            continue;
        const UInt32 nameLength = static_cast<UInt32>(std::strlen(contextSwitch->m_name));
        // Ten bytes go to the prefix and line end: "HAS_SHADOWS" has 11 characters and takes 21. A
        // total of exactly 2048 still fits. The sum is 64-bit so that it cannot wrap.
        if (UInt64(length) + nameLength + 10 > kDefinesCapacity)
        {
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                    "Buffer overflow: could not append context switch `%s' to preprocessing data",
                    contextSwitch->m_name);
            // Only this switch is dropped; a shorter name further down the list may still fit.
            continue;
        }
        std::memcpy(buffer + length, kPrefix, 8);
        std::memcpy(buffer + length + 8, contextSwitch->m_name, nameLength);
        buffer[length + 8 + nameLength] = '\r';
        buffer[length + 9 + nameLength] = '\n';
        length += nameLength + 10;
    }
    return length;
}

UInt64 ContextSwitch::GetEnabledMask(UInt64* highIds)
{
    UInt64 mask = 0;
    UInt64 high = 0;
    for (const ContextSwitch* contextSwitch = GetFirst(); contextSwitch != nullptr; contextSwitch = contextSwitch->m_next)
        if (contextSwitch->m_enabled)
        {
            mask |= UInt64(1) << (contextSwitch->m_id & 63);
            // Id 70 sets bit 6, just as id 6 does, so the hash has to tell them apart. The list
            // order is fixed, so the same enabled set hashes the same way each time.
            if (contextSwitch->m_id >= 64)
                high = HashCombine(contextSwitch->m_id, high);
        }
    if (highIds != nullptr)
        *highIds = high;
    return mask;
}

namespace Internal
{
const char* ClassifyVendor(const char* vendor)
{
    if (vendor == nullptr)
        return "";
    // The search is case-sensitive, which keeps the "ati" in "NVIDIA Corporation" from matching
    // here.
    if (std::strstr(vendor, "ATI") != nullptr || std::strstr(vendor, "AMD") != nullptr)
        return "#define FW_AMD\r\n";
    if (std::strstr(vendor, "NVIDIA") != nullptr)
        return "#define FW_NVIDIA\r\n";
    if (std::strstr(vendor, "Intel") != nullptr)
        return "#define FW_INTEL\r\n";
    return "";
}
} // namespace Internal

const char* GetVendorDefine()
{
    static const char* s_vendorDefine = nullptr;
    if (s_vendorDefine == nullptr)
    {
        // Mesa's software rasteriser also gets FW_LLVMPIPE: kernels that rely on its SIMD groups
        // (four, eight or sixteen consecutive invocations) take them only there.
        static std::string s_defines;
        s_defines = Internal::ClassifyVendor(reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (renderer != nullptr && std::strstr(renderer, "llvmpipe") != nullptr)
            s_defines += "#define FW_LLVMPIPE\r\n";
        // The text is static and complete by now, so the pointer stays valid. Even an empty result
        // is non-null and is not classified again.
        s_vendorDefine = s_defines.c_str();
    }
    return s_vendorDefine;
}
} // namespace Framework::Rendering

/*
 * Keeps a parameter list in one heap array with no spare capacity recorded, so each successful
 * grow by a nonzero n moves the entries to a new block and leaves earlier pointers to them
 * dangling.
 */
#include "Framework/Procedurals/Internal/Bindings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Procedurals::Internal
{
bool Binding::isEnabled() const { return m_name[0] != 0 && std::memchr(m_name, 0, sizeof(m_name)) != nullptr; }

void Binding::reset(const char* name, UInt32 kind)
{
    std::memset(this, 0, sizeof(*this));
    m_type = kind;
    std::snprintf(m_name, sizeof(m_name), "%s", name);
}

void Binding::setVector(float x, float y, float z, float w)
{
    m_value.m_vector[0] = x;
    m_value.m_vector[1] = y;
    m_value.m_vector[2] = z;
    m_value.m_vector[3] = w;
}

Bindings::~Bindings() { std::free(m_data); }

bool Bindings::grow(UInt32 n)
{
    if (n == 0)
        return true;
    // Summed in 64 bits so that a total past 32 bits is refused instead of wrapping to a small
    // allocation.
    const UInt64 count = static_cast<UInt64>(m_count) + n;
    if (count > 0xFFFFFFFFu)
        return false;
    auto* data = static_cast<Binding*>(std::calloc(count, sizeof(Binding)));
    if (data == nullptr)
        return false;
    if (m_count != 0)
        std::memcpy(data, m_data, sizeof(Binding) * m_count);
    std::free(m_data);
    m_data = data;
    m_count = static_cast<UInt32>(count);
    return true;
}

void Bindings::clear()
{
    std::free(m_data);
    m_data = nullptr;
    m_count = 0;
}

void Bindings::remove(UInt32 index)
{
    if (index >= m_count)
        return;
    // With 5 entries and index 1, the 3 entries behind it move down; removing the last one moves 0
    // bytes.
    std::memmove(m_data + index, m_data + index + 1, sizeof(Binding) * (m_count - index - 1));
    --m_count;
}
} // namespace Framework::Procedurals::Internal

#include "Framework/Procedurals/Internal/Bindings.h"

#include <cstdlib>
#include <cstring>

namespace Framework::Procedurals::Internal
{
Bindings::~Bindings() { std::free(m_data); }

bool Bindings::grow(UInt32 n)
{
    if (n == 0)
        return true;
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

void Bindings::remove(UInt32 index)
{
    if (index >= m_count)
        return;
    std::memmove(m_data + index, m_data + index + 1, sizeof(Binding) * (m_count - index - 1));
    --m_count;
}
} // namespace Framework::Procedurals::Internal

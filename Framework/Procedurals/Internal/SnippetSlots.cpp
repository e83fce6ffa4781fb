/*
 * Manages three parallel arrays with one entry per snippet slot, and writes merged snippets into a
 * program text. The arrays come from malloc while the merged shaders in them are real objects, so
 * reserve constructs all of them and free destroys as many as m_capacity says.
 */
#include "Framework/Procedurals/Internal/SnippetSlots.h"

#include "Framework/Rendering/Shader.h"
#include "Framework/StringFormat.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace Framework::Procedurals::Internal
{
SnippetSlots& SnippetSlots::operator=(SnippetSlots&& other) noexcept
{
    if (this == &other)
        return *this;
    // Releases our own arrays before taking over the others; the self-assignment test above keeps
    // this from freeing what is about to be moved.
    free();
    m_shaders = std::exchange(other.m_shaders, nullptr);
    m_bindingTables = std::exchange(other.m_bindingTables, nullptr);
    m_mergedShaders = std::exchange(other.m_mergedShaders, nullptr);
    m_capacity = std::exchange(other.m_capacity, 0u);
    return *this;
}

void SnippetSlots::free()
{
    for (UInt32 i = 0; i < m_capacity; ++i)
        m_mergedShaders[i].~Shader();
    std::free(m_shaders);
    std::free(m_bindingTables);
    std::free(m_mergedShaders);
    m_shaders = nullptr;
    m_bindingTables = nullptr;
    m_mergedShaders = nullptr;
    m_capacity = 0;
}

bool SnippetSlots::reserve(UInt32 count)
{
    if (count <= m_capacity)
        return true;
    // All three are allocated before the old ones go, so a failure leaves the slots as they were.
    auto* shaders = static_cast<const Rendering::Shader**>(std::malloc(sizeof(Rendering::Shader*) * count));
    auto* tables = static_cast<const Bindings**>(std::malloc(sizeof(Bindings*) * count));
    auto* merged = static_cast<Rendering::Shader*>(std::malloc(sizeof(Rendering::Shader) * count));
    if (shaders == nullptr || tables == nullptr || merged == nullptr)
    {
        std::free(shaders);
        std::free(tables);
        std::free(merged);
        return false;
    }
    // Growing does not carry contents over: earlier merged shaders are gone, and the new pointer
    // entries are uninitialized until the caller sets them.
    free();
    for (UInt32 i = 0; i < count; ++i)
        new (merged + i) Rendering::Shader();
    m_shaders = shaders;
    m_bindingTables = tables;
    m_mergedShaders = merged;
    m_capacity = count;
    return true;
}

void AppendMergedSnippet(std::string& text, const Rendering::Shader& merged, const char* nameFormat,
                         const char* stubFormat, UInt32 number)
{
    if (merged.isEmpty())
        AppendFormat(text, stubFormat, number);
    else
    {
        // The numbered name must fit in 31 characters, or it is cut. It goes between prefix and
        // suffix, which hold the text around the entry point's name.
        char name[32];
        std::snprintf(name, sizeof(name), nameFormat, number);
        text.append(merged.m_sourcePrefix);
        text.append(name);
        text.append(merged.m_sourceSuffix);
    }
    text.append("\r\n");
}
} // namespace Framework::Procedurals::Internal

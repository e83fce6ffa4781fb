#pragma once

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Types.h"

#include <string>

namespace Framework::Rendering
{
class Shader;
}

namespace Framework::Procedurals::Internal
{
// The scratch of one merge, reused from frame to frame: per slot the snippet that takes part,
// its parameters and its merged copy. It only grows.
struct SnippetSlots
{
    SnippetSlots() = default;
    ~SnippetSlots() { free(); }
    SnippetSlots(SnippetSlots&& other) noexcept { *this = static_cast<SnippetSlots&&>(other); }
    SnippetSlots& operator=(SnippetSlots&& other) noexcept;

    // Room for `count` slots: all three arrays or, on failure, none changed.
    bool reserve(UInt32 count);
    void free();

    const Rendering::Shader** m_shaders = nullptr;
    const Bindings** m_bindingTables = nullptr;
    Rendering::Shader* m_mergedShaders = nullptr;
    UInt32 m_capacity = 0;
};

// Appends a merged snippet under its numbered name (nameFormat with `number`), or, when the
// merger could not make it, the stub text (stubFormat with `number`), then a line end.
void AppendMergedSnippet(std::string& text, const Rendering::Shader& merged, const char* nameFormat,
                         const char* stubFormat, UInt32 number);
} // namespace Framework::Procedurals::Internal

#include "Framework/StringFormat.h"

#include <cstdarg>
#include <cstdio>

namespace Framework
{
void AppendFormat(std::string& text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    // Most lines fit the stack buffer; a longer one is formatted a second time straight into the text.
    char line[256];
    const int length = std::vsnprintf(line, sizeof(line), format, arguments);
    if (length > 0 && static_cast<size_t>(length) < sizeof(line))
        text.append(line, static_cast<size_t>(length));
    else if (length > 0)
    {
        const size_t at = text.size();
        text.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, again);
        text.resize(at + static_cast<size_t>(length));
    }
    va_end(again);
    va_end(arguments);
}
} // namespace Framework

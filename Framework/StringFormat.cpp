#include "Framework/StringFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Framework
{
void AppendFormat(std::string& text, const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    if (length > 0)
        text.append(line, std::min<size_t>(static_cast<size_t>(length), sizeof(line) - 1));
}
} // namespace Framework

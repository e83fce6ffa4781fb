#pragma once

#include "Framework/Logger.h"

#include <string>

namespace Framework
{
// Appends printf-formatted text of any length (generated source texts, messages).
void AppendFormat(std::string& text, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
} // namespace Framework

#pragma once

#include "Framework/Logger.h"

#include <string>

namespace Framework
{
// Appends printf-formatted text, at most 255 characters per call: for the short lines of
// generated source texts.
void AppendFormat(std::string& text, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
} // namespace Framework

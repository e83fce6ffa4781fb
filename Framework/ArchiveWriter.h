#pragma once

#include "Framework/Archive.h"

#include <string>

namespace Framework
{
// Text form of an archive tree that Archive::createFromJSONFile reads back into the same tree:
// every literal quoted (fractional numbers must be), keys and literals escaped the reader's way,
// members in the tree's order. 4 when the tree is nested deeper than the reader accepts.
ErrorCode WriteArchiveText(const Archive& archive, std::string& text);

// The same into a file (created or truncated). 8 when it cannot be opened or written.
ErrorCode WriteArchiveFile(const Archive& archive, const char* path);
} // namespace Framework

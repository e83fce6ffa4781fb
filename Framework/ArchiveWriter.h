#pragma once

#include "Framework/Archive.h"

#include <string>

namespace Framework
{
// Text form of an archive tree that Archive::createFromJSONFile reads back into the same tree:
// every literal quoted (fractional numbers must be), keys and literals escaped the reader's way,
// members in the tree's order. 4 when the tree is nested deeper than the reader accepts.
ErrorCode WriteArchiveText(const Archive& archive, std::string& text);

// The same as the whole new content of a file, made or replaced only once all of it is written:
// 8 when it cannot be (the disk is full, the folder is missing), and the file is then as it was.
ErrorCode WriteArchiveFile(const Archive& archive, const char* path);
} // namespace Framework

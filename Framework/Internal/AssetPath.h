#pragma once

namespace Framework::Internal
{
// True for a relative name that stays inside the folder it is joined to: not absolute (no leading
// separator, no drive letter) and no ".." segment, with "/" and "\\" both taken as separators.
// Names that come from files (models, materials, projects) pass this before they are opened.
bool IsContainedRelativePath(const char* name);
} // namespace Framework::Internal

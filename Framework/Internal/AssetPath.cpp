/*
 * Judges a path by its text alone, one segment at a time, without touching the file system.
 */
#include "Framework/Internal/AssetPath.h"

#include <cctype>

namespace Framework::Internal
{
bool IsContainedRelativePath(const char* name)
{
    if (name == nullptr || name[0] == '/' || name[0] == '\\')
        return false;
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return false;
    for (const char* segment = name; *segment != '\0';)
    {
        const char* end = segment;
        while (*end != '\0' && *end != '/' && *end != '\\')
            ++end;
        // Only a segment of exactly two dots fails: "a/../b" is refused, while "a..b" passes.
        if (end - segment == 2 && segment[0] == '.' && segment[1] == '.')
            return false;
        segment = *end != '\0' ? end + 1 : end;
    }
    return true;
}
} // namespace Framework::Internal

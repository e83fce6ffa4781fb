#include "Framework/ArchiveWriter.h"

#include "Framework/OS.h"

#include <cstring>

namespace Framework
{
namespace
{
// The reader drops a backslash and keeps the byte after it, so quotes and backslashes inside a
// quoted text are written with a backslash before them.
void AppendQuoted(std::string& text, const char* begin, const char* end)
{
    text.push_back('"');
    for (const char* c = begin; c != end; ++c)
    {
        if (*c == '"' || *c == '\\')
            text.push_back('\\');
        text.push_back(*c);
    }
    text.push_back('"');
}

// Members keep their key in escaped form; the reader escapes what it reads, so the key is written
// as the text it was escaped from. A key cut just after an inserted backslash ends in a lone one,
// which stands for itself.
void AppendKey(std::string& text, const char* escaped)
{
    std::string key;
    for (const char* c = escaped; *c != '\0'; ++c)
    {
        if (*c == '\\' && c[1] != '\0')
            ++c;
        key.push_back(*c);
    }
    AppendQuoted(text, key.data(), key.data() + key.size());
}

void AppendIndent(std::string& text, UInt32 depth)
{
    text.append(static_cast<size_t>(depth) * 2, ' ');
}

bool AppendValue(std::string& text, const Archive::Value& value, UInt32 depth)
{
    if (value.m_kind == 1)
    {
        const char* literal = value.asString();
        AppendQuoted(text, literal, literal + std::char_traits<char>::length(literal));
        return true;
    }
    if (depth >= Archive::kMaxDepth)
        return false;
    if (value.members().empty())
    {
        text.append("{}");
        return true;
    }
    text.append("{\n");
    for (const auto& [hash, member] : value.members())
    {
        AppendIndent(text, depth + 1);
        AppendKey(text, member.m_name);
        text.append(": ");
        if (!AppendValue(text, member.m_value, depth + 1))
            return false;
        text.append(",\n");
    }
    AppendIndent(text, depth);
    text.push_back('}');
    return true;
}
} // namespace

ErrorCode WriteArchiveText(const Archive& archive, std::string& text)
{
    text.clear();
    if (archive.m_root.m_kind == 1)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Archive root is not an object");
    if (!AppendValue(text, archive.m_root, 0))
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Archive is nested deeper than %u levels", Archive::kMaxDepth);
    text.push_back('\n');
    return 0;
}

ErrorCode WriteArchiveFile(const Archive& archive, const char* path)
{
    std::string text;
    FW_TRY(WriteArchiveText(archive, text));
    if (const int error = OS::ReplaceFile(path, text.data(), text.size(), true))
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to write file `%s' (%s)", path, std::strerror(error));
    return 0;
}
} // namespace Framework

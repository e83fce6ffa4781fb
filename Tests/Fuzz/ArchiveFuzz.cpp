// Feeds arbitrary bytes to the archive reader as a project file and walks whatever tree it built.
// Any crash, hang, leak of pool blocks into a bad state or sanitizer report is a finding.
#include "Framework/Archive.h"
#include "FuzzSupport.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Framework;

namespace
{
std::string g_path;


UInt64 Walk(const Archive::Value& value, UInt32 depth)
{
    UInt64 sum = value.asUint() + std::strlen(value.asString()) + depth;
    for (const auto& [hash, member] : value.members())
    {
        sum += hash + std::strlen(member.m_name);
        if (value.findValueForKey(Archive::Key(member.m_name)) == nullptr && std::strchr(member.m_name, '\\') == nullptr)
            std::abort(); // a member must be found again under its own key text
        sum += Walk(member.m_value, depth + 1);
    }
    return sum;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = ZorvaFuzz::PrepareFuzzFile("archive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    ZorvaFuzz::WriteFuzzFile(g_path, data, size);

    Byte storage[4096];
    Archive archive(storage, sizeof(storage));
    if (archive.createFromJSONFile("fuzz.zorva") == ERROR_CODE_NONE)
    {
        volatile UInt64 sink = Walk(archive.m_root, 0);
        (void)sink;
    }
    return 0;
}

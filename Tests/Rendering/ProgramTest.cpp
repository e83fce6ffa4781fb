/*
 * Tests how a program declaration gathers its parameters, how reflect() resets them, how kernels
 * get ids and group counts, and how stage sources are cached. One program built during static
 * initialisation serves as the unmodified reference for a second instance that a test changes. The
 * cache tests write shader files through a fixture, fetch entries by directory, then alter the
 * files and look at the entries again. An entry keeps the text found at its first fetch until it
 * is loaded again explicitly, so the order of writes and fetches decides each expected text.
 */
#include "Framework/Hash.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Rendering/ShaderMediaFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
struct BufferLikeProgram : ProgramDeclaration<BufferLikeProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestBuffer";
    // Members are initialised in declaration order and each registers itself with the program
    // through `this`, so this one gets index 0 and Count gets 3. Reordering them changes the
    // indices the tests expect.
    ShaderParameterIndex DestinationBuffer{this, "DestinationBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DestinationStart{this, "DestinationStart"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex Count{this, "Count"};
};

// Built before main like every program declaration: its sources are read then, which is when
// this test binary first locates the media folder.
BufferLikeProgram s_staticProgram;

// The three numbers are the local work size, which the group counts below are divided by: 64 in x
// here, 8 in y for TestFirst.
FW_DECLARE_KERNEL(TestClearBuffer, 64, 1, 1)
FW_DECLARE_KERNEL(TestFirst, 8, 8, 1)
FW_DECLARE_KERNEL(TestSecond, 1, 1, 1)

struct EmptyProgram : ProgramDeclaration<EmptyProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestEmpty";
};

// Stage and StageTwin share a program name but are distinct types, which shows that the source
// cache is separated by type and not by name. The cache needs only kProgramName, so neither has to
// be a full program declaration.
struct Stage
{
    static constexpr const char* kProgramName = "Cached";
};
struct StageTwin
{
    static constexpr const char* kProgramName = "Cached";
};
struct NoFiles
{
    static constexpr const char* kProgramName = "NoFiles";
};
} // namespace

TEST(Program, DeclarationIndicesFollowDeclarationOrder)
{
    const BufferLikeProgram& program = s_staticProgram;
    EXPECT_STREQ(program.m_name, "ZorvaTestBuffer");
    EXPECT_STREQ(program.m_directory, ".");
    // 46 is the hash of the default directory ".", so a program's identity covers both its name
    // and its directory.
    EXPECT_EQ(program.m_hash, HashCombine(HashName("ZorvaTestBuffer"), 46u));
    ASSERT_EQ(program.m_parameterCount, 4u);
    const struct
    {
        // Initialised from the parameter member itself, which converts to its index.
        UInt32 index;
        const char* name;
        UInt32 access;
    } expected[] = {{program.DestinationBuffer, "DestinationBuffer", SHADER_PARAMETER_ACCESS_WRITE},
                    {program.DestinationStart, "DestinationStart", SHADER_PARAMETER_ACCESS_READ},
                    {program.DispatchIndex, "DispatchIndex", SHADER_PARAMETER_ACCESS_READ},
                    {program.Count, "Count", SHADER_PARAMETER_ACCESS_READ}};
    for (UInt32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i].index, i);
        const ShaderParameter& parameter = program.m_parameters[i];
        EXPECT_STREQ(parameter.m_name, expected[i].name);
        EXPECT_EQ(parameter.m_access, expected[i].access);
        EXPECT_EQ(parameter.m_type, SHADER_PARAMETER_TYPE_UNSET);
    }

    // The media folder was found from the test binary's folder during static initialisation; the
    // program has no stage files, so its entries exist and hold no text.
    EXPECT_NE(GetMediaPaths().m_mediaRoot[0], 0);
    for (const Program::SourceEntry* entry : {program.m_computeSource, program.m_fragmentSource, program.m_geometrySource, program.m_vertexSource})
    {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_text, nullptr);
    }
}

TEST(Program, ProgramsWithoutParametersAndIdentity)
{
    // With no parameters the array stays null, and reflect() has to cope with that.
    EmptyProgram empty;
    EXPECT_EQ(empty.m_parameterCount, 0u);
    EXPECT_EQ(empty.m_parameters, nullptr);
    empty.reflect();
    // A program constructed from a name alone gets the directory ".".
    EXPECT_EQ(Program::CalculateHash("A", "."), Program("A").m_hash);
    // Directories are hashed as spelled, without normalising the path, so "." and "./" give
    // different programs.
    EXPECT_NE(Program::CalculateHash("A", "."), Program::CalculateHash("A", "./"));
    EXPECT_EQ(Program::CalculateHash(nullptr, nullptr), HashCombine(0, 0));
}

TEST(Program, ReflectReturnsParametersToTheirDeclaredState)
{
    // A separate instance is changed here, so that s_staticProgram still holds the declared state
    // for the comparison at the end.
    BufferLikeProgram program;
    const float value[4] = {1, 2, 3, 4};
    program.setValue(program.DestinationStart, value, sizeof(value));
    // Any non-null address will do as the resource, since only the parameter's type and bytes are
    // examined.
    program.setResource(program.DestinationBuffer, ShaderResourceAccess{&program, nullptr, 0, 5, 6});
    Shader snippet;
    program.setShader(program.Count, &snippet);
    program.setValue(99, value, sizeof(value)); // out of range: ignored
    EXPECT_EQ(program.m_parameters[program.DestinationStart].m_type, SHADER_PARAMETER_TYPE_VALUE);
    EXPECT_EQ(program.m_parameters[program.DestinationBuffer].m_type, SHADER_PARAMETER_TYPE_RESOURCE);
    EXPECT_EQ(program.m_parameters[program.Count].m_type, SHADER_PARAMETER_TYPE_SHADER);

    // Overwrites the declared access by hand, so the check after reflect() proves that it is
    // restored and not merely left alone.
    program.m_parameters[program.Count].m_access = SHADER_PARAMETER_ACCESS_READ_WRITE;
    program.reflect();
    const Byte zero[64] = {};
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
    {
        EXPECT_EQ(program.m_parameters[i].m_type, SHADER_PARAMETER_TYPE_UNSET);
        // The value set above must be gone as well, not just marked unset by the type.
        EXPECT_EQ(std::memcmp(program.m_parameters[i].m_value, zero, sizeof(zero)), 0);
        EXPECT_EQ(program.m_parameters[i].m_access, s_staticProgram.m_parameters[i].m_access);
        EXPECT_STREQ(program.m_parameters[i].m_name, s_staticProgram.m_parameters[i].m_name);
    }
}

TEST(Program, KernelsAreNumberedOnFirstUse)
{
    // Ids are handed out at the first call of each getter, so these two calls must stay adjacent
    // and in this order; fetching another new kernel between them would break the + 1 below.
    Kernel* first = GetKernelTestFirst();
    Kernel* second = GetKernelTestSecond();
    EXPECT_EQ(second->m_id, first->m_id + 1);
    EXPECT_EQ(GetKernelTestFirst(), first);
    EXPECT_EQ(GetKernelTestFirst()->m_id, first->m_id);
    EXPECT_STREQ(first->m_name, "TestFirst");

    const Kernel* clear = GetKernelTestClearBuffer();
    EXPECT_EQ(clear->getLocalWorkSize()[0], 64u);
    EXPECT_EQ(clear->getLocalWorkSize()[1], 1u);
    const struct
    {
        // Groups are the count divided by 64, rounded up: 65 needs 2. The largest count gives
        // 0x4000000, which adding 63 in 32 bits before dividing would miss, as the sum wraps to
        // 62.
        UInt32 count, groups;
    } cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {0xFFFFFFFFu, 0x4000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(clear->calculateNumGroupsX(c.count), c.groups) << c.count;
    // The y size is 8, so 17 items need 3 groups.
    EXPECT_EQ(first->calculateNumGroupsY(17), 3u);
}

class ProgramSourceCacheTest : public ZorvaTest::ShaderMediaFixture
{
};

TEST_F(ProgramSourceCacheTest, EntriesAreLoadedOncePerDirectory)
{
    writeMedia("Cached.comp", "media");
    // The first fetch for this type and directory reads the file, so the file has to be written
    // before it.
    ProgramSourceCacheBase::Entry* entry = ProgramSourceCache<Stage>::GetComputeSource(".");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->m_text, nullptr);
    EXPECT_STREQ(entry->m_text, (ZorvaTest::Marker(1) + "media").c_str());

    // Same key: same entry, no second read.
    writeMedia("Cached.comp", "changed");
    EXPECT_EQ(ProgramSourceCache<Stage>::GetComputeSource("."), entry);
    EXPECT_STREQ(entry->m_text, (ZorvaTest::Marker(1) + "media").c_str());

    // "./" is another key (3017601 instead of 46), read anew; a file in <search>/./ wins.
    EXPECT_EQ(HashName("./"), 3017601u);
    writeSearch("Cached.comp", "search");
    ProgramSourceCacheBase::Entry* other = ProgramSourceCache<Stage>::GetComputeSource("./");
    EXPECT_NE(other, entry);
    EXPECT_STREQ(other->m_text, (ZorvaTest::Marker(1) + "search").c_str());

    // A twin program of the same name has caches of its own.
    ProgramSourceCacheBase::Entry* twin = ProgramSourceCache<StageTwin>::GetComputeSource(".");
    // The twin's first fetch comes after the search file was written, so it reads "search"
    // although the older entry for the same name and directory still holds "media".
    EXPECT_NE(twin, entry);
    EXPECT_STREQ(twin->m_text, (ZorvaTest::Marker(1) + "search").c_str());

    // Null and "" share key 0.
    EXPECT_EQ(ProgramSourceCache<Stage>::GetComputeSource(nullptr), ProgramSourceCache<Stage>::GetComputeSource(""));

    // Re-reading in place (the compile path after a change) keeps the address.
    ProgramSourceCacheBase::LoadComputeSource("Cached", ".", entry);
    EXPECT_STREQ(entry->m_text, (ZorvaTest::Marker(1) + "search").c_str());
    // Both copies have to go: with only the search file removed, the load could still find the one
    // in the shader folder. A load that finds no file clears the old text to null.
    std::filesystem::remove(searchFolder() + "/Cached.comp");
    std::filesystem::remove(shaderFolder() + "/Cached.comp");
    ProgramSourceCacheBase::LoadComputeSource("Cached", ".", entry);
    EXPECT_EQ(entry->m_text, nullptr);
}

// A missing file is cached too: the entry exists with null text, and a file that appears later is
// not picked up by another fetch.
TEST_F(ProgramSourceCacheTest, StagesWithoutFilesKeepANullEntry)
{
    ProgramSourceCacheBase::Entry* entry = ProgramSourceCache<NoFiles>::GetVertexSource(".");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_text, nullptr);
    writeMedia("NoFiles.vert", "late");
    EXPECT_EQ(ProgramSourceCache<NoFiles>::GetVertexSource("."), entry);
    EXPECT_EQ(entry->m_text, nullptr);
}

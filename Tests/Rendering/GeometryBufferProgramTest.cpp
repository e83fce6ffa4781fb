/*
 * Checks the fixed data behind the geometry buffer code against values written out here: parameter
 * records, context switches, sampling tables, a random sequence and the fallback choice for texel
 * formats. The parameter test works on the shared g_geometryBufferProgram: it overwrites each
 * record, undoes one, then undoes them all with reflect(), so the program ends as declared. The
 * format test feeds its own refusal list to the chooser through a callback, so its results do not
 * depend on the driver.
 */
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/SamplingTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 R = SHADER_PARAMETER_ACCESS_READ;
constexpr UInt32 W = SHADER_PARAMETER_ACCESS_WRITE;
constexpr UInt32 RW = SHADER_PARAMETER_ACCESS_READ_WRITE;

// The row position is the parameter's index in the program, so a new parameter needs its row at
// the same place: ColorBuffer is 0 and RWTileBuffer is 14. Access is listed apart from the name
// because the RW prefix does not settle it: RWCullingBuffer is write only, while
// AlphaSampleCountBuffer is read and write.
const struct
{
    const char* name;
    UInt32 access;
} kParameters[GeometryBufferProgram::kParameterCount] = {
    {"ColorBuffer", R},        {"DepthBuffer", R},          {"NormalBuffer", R},
    {"DetailsBuffer", R},      {"VelocityBuffer", R},       {"SpecularBuffer", R},
    {"ReflectionsImage", R},   {"SpecularImage", R},        {"DetailsImage", R},
    {"OcclusionImage", R},     {"VertexBuffer", R},         {"MeshDataBuffer", R},
    {"PreviousMeshDataBuffer", R}, {"DebugViewProjectionInverse", R}, {"RWTileBuffer", RW},
    {"CullingBuffer", R},      {"RWCullingBuffer", W},      {"CullingCountBuffer", R},
    {"RWCullingCountBuffer", RW}, {"AlphaSampleBuffer", W}, {"AlphaSampleCountBuffer", RW},
    {"DepthBoundsBuffer", R},  {"DissolveConstantBuffer", R}, {"RWDepthBoundsBuffer", W},
    {"IndirectArgsBuffer", W}, {"LightCullBuffer", R},      {"LightProbeBuffer", R},
    {"LightProbeRoughness", R}, {"ShadowCasterCount", R},
    {"ViewMatrix", R},         {"ViewProjectionMatrix", R}, {"RWShadowMatrixBuffer", W},
    {"ShadowMatrixSourceBuffer", R}, {"ShadowMatrixSourceStart", R}, {"ShadowMatrixCount", R},
    {"RWLightListBuffer", W},  {"RWZBinBuffer", W},         {"ZBinStarts", R},
    {"RWZBinStarts", RW},      {"ZBinEnds", R},             {"RWZBinEnds", RW},
    {"DissolveShader", R},     {"BufferDimensions", R},     {"MaxCullingCount", R},
    {"LoTileBitShift", R},     {"LoTileSize", R},           {"LightCount", R},
    {"WorkCount", R},
};

// Holds only for a record nobody has set: name and access as in the table, type still unset and
// the value bytes all zero.
bool IsDeclared(const ShaderParameter& parameter, UInt32 index)
{
    // Sized from m_value itself, so the comparison covers the whole value storage and not just the
    // 16 bytes that BindEverything writes.
    static const Byte kZero[sizeof(ShaderParameter::m_value)] = {};
    return std::strcmp(parameter.m_name, kParameters[index].name) == 0 && parameter.m_type == SHADER_PARAMETER_TYPE_UNSET &&
           parameter.m_access == kParameters[index].access && std::memcmp(parameter.m_value, kZero, sizeof(kZero)) == 0;
}

// Binds something to every record, as a frame's passes do.
void BindEverything(GeometryBufferProgram& program)
{
    // Non-zero words, so that a value left behind shows up in the byte comparison. Even indices
    // get these 16 bytes and odd ones a resource, whatever kind of parameter the index names.
    const UInt32 value[4] = {1, 2, 3, 4};
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        if (i % 2 == 0)
            program.setValue(i, value, sizeof(value));
        else
            program.setResource(i, ShaderResourceAccess{&program, nullptr, 0, 0, 0});
}
} // namespace

TEST(GeometryBufferProgram, ReflectPutsEveryRecordBackAndResetRWTileBufferOnlyItsOwn)
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    // Has to stop the test on a mismatch, since the loops below index kParameters up to
    // m_parameterCount.
    ASSERT_EQ(program.m_parameterCount, GeometryBufferProgram::kParameterCount);
    EXPECT_STREQ(program.m_name, "GeometryBuffer");

    BindEverything(program);
    program.ResetRWTileBuffer();
    // Checks both directions: RWTileBuffer must be back as declared, and each other record must
    // still differ, which also proves that BindEverything changed it.
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        EXPECT_EQ(IsDeclared(program.m_parameters[i], i), i == program.RWTileBuffer) << kParameters[i].name;

    program.reflect();
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        EXPECT_TRUE(IsDeclared(program.m_parameters[i], i)) << kParameters[i].name;
}

// Built in the table's order, one switch id after the other; only the two image-based lighting
// switches start on.
TEST(GeometryBufferProgram, SwitchesStartOffButTheImageBasedLightingOnes)
{
    using S = GeometryBufferSwitches;
    // Must stay in step with names below, and in the order of the ids, because the loop uses one
    // index for all three.
    const ContextSwitch* const switches[] = {
        &S::USE_IBL,          &S::USE_LTC,          &S::USE_Z_BINS,         &S::DRAW_SKYBOX,
        &S::FLIP_TEXCOORDS,   &S::HAS_DEPTH_BOUNDS, &S::HAS_SHADOWS,        &S::HAS_DIFFUSE_BUFFER,
        &S::HAS_OCCLUSION_BUFFER, &S::HAS_VELOCITY_BUFFER, &S::USE_DIFFUSE_IBL, &S::USE_SPECULAR_IBL,
        &S::USE_ALPHA_RESOLVE, &S::OPAQUE_DEPTH};
    const char* const names[] = {"USE_IBL",          "USE_LTC",           "USE_Z_BINS",         "DRAW_SKYBOX",
                                 "FLIP_TEXCOORDS",   "HAS_DEPTH_BOUNDS",  "HAS_SHADOWS",        "HAS_DIFFUSE_BUFFER",
                                 "HAS_OCCLUSION_BUFFER", "HAS_VELOCITY_BUFFER", "USE_DIFFUSE_IBL", "USE_SPECULAR_IBL",
                                 "USE_ALPHA_RESOLVE", "OPAQUE_DEPTH"};
    for (UInt32 i = 0; i < std::size(switches); ++i)
    {
        EXPECT_STREQ(switches[i]->m_name, names[i]);
        // Ids are compared relative to the first switch, so its own id may be any number:
        // USE_Z_BINS, at index 2, must have that id plus 2.
        EXPECT_EQ(switches[i]->m_id, switches[0]->m_id + i) << names[i];
        // Reads the live state, so a switch that an earlier test in the same process left changed
        // fails here too.
        EXPECT_EQ(switches[i]->m_enabled, switches[i] == &S::USE_DIFFUSE_IBL || switches[i] == &S::USE_SPECULAR_IBL)
            << names[i];
    }
}

TEST(SamplingTables, HoldThePublishedTablesWithTheirNotice)
{
    const UInt8* sobol = SamplingTables::GetSobol();
    const UInt8* scrambling = SamplingTables::GetScramblingTile();
    ASSERT_NE(sobol, nullptr);
    ASSERT_NE(scrambling, nullptr);
    const UInt8 sobolStart[8] = {32, 226, 72, 70, 57, 171, 246, 75};
    const UInt8 scramblingStart[8] = {162, 160, 11, 3, 246, 114, 78, 175};
    EXPECT_EQ(std::memcmp(sobol, sobolStart, 8), 0);
    EXPECT_EQ(std::memcmp(scrambling, scramblingStart, 8), 0);
    // Over the 256 samples every dimension takes each value once.
    for (UInt32 dimension = 0; dimension < 256; ++dimension)
    {
        // Each sample is a row of 256 bytes, one per dimension, so sample 2 of dimension 3 is at 2
        // * 256 + 3 = 515. With 256 samples and 256 possible values, a single duplicate means some
        // value is missing, so checking for gaps is enough.
        bool seen[256] = {};
        for (UInt32 sample = 0; sample < 256; ++sample)
            seen[sobol[sample * 256 + dimension]] = true;
        for (UInt32 value = 0; value < 256; ++value)
            ASSERT_TRUE(seen[value]) << "dimension " << dimension << " lacks " << value;
    }
    // Only two fragments are required, the paper's title and the start of the permission text.
    const std::string notice = SamplingTables::GetNotice();
    EXPECT_NE(notice.find("A Low-Discrepancy Sampler that Distributes Monte Carlo Errors as a Blue Noise"), std::string::npos);
    EXPECT_NE(notice.find("Permission is hereby granted, free of charge"), std::string::npos);
}

// The classic generator from seed 1 gives the same 15-bit values on every platform.
TEST(GeometryBufferRandom, FifteenBitSequenceFromSeedOne)
{
    Rendering::Internal::RandomSequence sequence;
    // The first value follows from the well-known C example generator: 1 * 1103515245 + 12345 =
    // 1103527590, divided by 65536 and kept to 15 bits, gives 16838.
    const UInt32 expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (const UInt32 value : expected)
        EXPECT_EQ(sequence.next(), value);
    // Goes on with the same sequence after its first ten values; 32768 is 2^15, so 32767 is the
    // largest value allowed.
    for (UInt32 i = 0; i < 100000; ++i)
        ASSERT_LT(sequence.next(), 32768u);
}

// A format the driver cannot render to is replaced by the nearest one it can: more channels or
// more precision, and for depth the next smaller format.
TEST(GeometryBufferFormats, ReplacementsForFormatsThatCannotBeRendered)
{
    // Static so that the lambda can read it without a capture; only a lambda without captures
    // converts to the plain function pointer that +renderable makes.
    static TexelFormat s_refused[4];
    const auto renderable = [](TexelFormat format) {
        for (const TexelFormat refused : s_refused)
            if (format == refused)
                return false;
        return true;
    };
    // TEXEL_FORMAT_COUNT has two uses: as a refused entry it blocks no real format, and as the
    // chosen one it means that no replacement was left. In the third case R16F and RG16F are
    // refused and the answer is RGBA16F, although RGB16F is not on the refused list.
    const struct
    {
        TexelFormat asked;
        TexelFormat refused[4];
        TexelFormat chosen;
    } cases[] = {
        {TEXEL_FORMAT_RGB16F, {TEXEL_FORMAT_COUNT}, TEXEL_FORMAT_RGB16F},
        {TEXEL_FORMAT_RGB16F, {TEXEL_FORMAT_RGB16F}, TEXEL_FORMAT_RGBA16F},
        {TEXEL_FORMAT_R16F, {TEXEL_FORMAT_R16F, TEXEL_FORMAT_RG16F}, TEXEL_FORMAT_RGBA16F},
        {TEXEL_FORMAT_RG16F, {TEXEL_FORMAT_RG16F, TEXEL_FORMAT_RGBA16F}, TEXEL_FORMAT_RGBA32F},
        {TEXEL_FORMAT_RGBA8, {TEXEL_FORMAT_RGBA8}, TEXEL_FORMAT_RGBA16F},
        {TEXEL_FORMAT_DEPTH32F, {TEXEL_FORMAT_DEPTH32F}, TEXEL_FORMAT_DEPTH24},
        {TEXEL_FORMAT_RGBA16F, {TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA32F}, TEXEL_FORMAT_COUNT},
    };
    for (const auto& c : cases)
    {
        // Overwrites all four entries, so no refusal carries over from the case before.
        std::copy(std::begin(c.refused), std::end(c.refused), s_refused);
        EXPECT_EQ(Rendering::Internal::ChooseRenderableFormat(c.asked, +renderable), c.chosen) << c.asked;
    }
}

// The hash grid on llvmpipe: the cells of a particle cloud against a CPU reference, the tile
// table, a rebuild over fewer tiles leaving nothing of the others, a budget too small for the
// particles growing five frames after the GPU says so, and the debug records.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/Internal/ParticleHash.h"
#include "Framework/Particles/ParticlePrograms.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <set>
#include <tuple>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;
using Framework::Particles::Internal::ParticleHash;
using Framework::Particles::Internal::ParticleHashLayout;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleHashGLTest
{
namespace
{
using Cell = std::tuple<int, int, int>;

glm::ivec3 CellOf(const glm::vec3& p, float cellSize) { return glm::ivec3(glm::floor(p / cellSize)); }

// A compute program of the GLSL look-up helpers alone, as a user of the grid calls them: per
// query cell, ParticleHashCellRange's {first, count}.
GLuint BuildLookupProgram()
{
    std::ifstream file(std::string(ZORVA_SOURCE_DIR) + "/Media/Shaders/Library/ParticleHash.glsl");
    std::stringstream library;
    library << file.rdbuf();
    const std::string text = "#version 450\n#define PARTICLE_HASH_USE_BUFFER\n" + library.str() +
                             "layout(local_size_x = 1) in;\n"
                             "layout(std430, binding = 1) readonly buffer Queries { ivec4 queries[]; };\n"
                             "layout(std430, binding = 2) writeonly buffer Results { uvec2 results[]; };\n"
                             "uniform uint MaxTileCount;\n"
                             "void main() {\n"
                             "  uint i = gl_GlobalInvocationID.x, first, count;\n"
                             "  ParticleHashCellRange(queries[i].xyz, MaxTileCount, first, count);\n"
                             "  results[i] = uvec2(first, count);\n"
                             "}\n";
    const char* source = text.c_str();
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}

// The words of a build: one keyed slot per given block, pointing at the block's record, and
// nothing in the records, cells and counts of the blocks it did not give out; the given blocks'
// cells hold `particles` in all.
void ExpectOnlyGivenBlocks(ParticleHash& grid, UInt32 particles)
{
    glFinish();
    const UInt32 T = grid.getMaxTileCount();
    const std::vector<UInt32> hash = ReadBackBuffer<UInt32>(grid.m_particleHashBuffer);
    const std::vector<UInt32> counts = ReadBackBuffer<UInt32>(grid.m_particleHashCountBuffer);
    const UInt32 given = hash[0];
    ASSERT_LE(given, T);
    UInt32 keyedSlots = 0;
    for (UInt32 s = 0; s < 2 * T; ++s)
    {
        const UInt64 slot = ParticleHashLayout::SlotOffset(s);
        if (hash[slot] == 0)
            continue;
        ++keyedSlots;
        ASSERT_GE(hash[slot + 1], 1u) << s;
        ASSERT_LE(hash[slot + 1], given) << s;
        EXPECT_EQ(hash[ParticleHashLayout::TileOffset(T, hash[slot + 1] - 1) + 3], hash[slot]) << s;
    }
    EXPECT_EQ(keyedSlots, given);
    UInt32 stale = 0, counted = 0;
    for (UInt64 w = ParticleHashLayout::TileOffset(T, given); w < ParticleHashLayout::TileOffset(T, T); ++w)
        stale += hash[w] != 0;
    for (UInt64 cell = 0; cell < UInt64(T) * 512; ++cell)
    {
        const UInt64 offset = ParticleHashLayout::CellOffset(T, cell);
        if (cell >= UInt64(given) * 512)
            stale += (hash[offset] | hash[offset + 1] | counts[cell]) != 0;
        else
        {
            EXPECT_EQ(hash[offset + 1], counts[cell]) << cell;
            counted += counts[cell];
        }
    }
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(counted, particles);
}

class ParticleHashGL : public ParticleGLFixture
{
};

TEST_F(ParticleHashGL, EveryCellListsExactlyItsParticles)
{
    // A jittered lattice across negative and positive coordinates, with two stragglers far out
    // and a pair sharing one cell.
    std::vector<glm::vec3> points;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                points.push_back(glm::vec3(x, y, z) * 0.13f - 0.5f + glm::vec3(jitter(random), jitter(random), jitter(random)));
    points.push_back(glm::vec3(40.0f, -12.5f, 3.0f));
    points.push_back(glm::vec3(40.01f, -12.49f, 3.01f));
    const float cellSize = 0.1f;
    SeedPoints(buffers(), points);

    ParticleHash grid;
    grid.m_cellSize = cellSize;
    ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
    glFinish();
    const UInt32 T = grid.getMaxTileCount();
    ASSERT_EQ(T, 4096u);
    const std::vector<UInt32> hash = ReadBackBuffer<UInt32>(grid.m_particleHashBuffer);
    ASSERT_EQ(hash.size(), ParticleHash::GetSizes(buffers().getMaxParticleCount(), T).hashCount);

    std::map<Cell, std::multiset<UInt32>> reference;
    std::set<Cell> referenceTiles;
    for (UInt32 i = 0; i < points.size(); ++i)
    {
        const glm::ivec3 c = CellOf(points[i], cellSize), t = c >> 3;
        reference[{c.x, c.y, c.z}].insert(i);
        referenceTiles.insert({t.x, t.y, t.z});
    }
    // One tile record per occupied tile; the slot table points each key at its record, and no
    // other block holds anything.
    ASSERT_EQ(hash[0], referenceTiles.size());
    std::map<Cell, UInt32> tileOf;
    for (UInt32 t = 0; t < hash[0]; ++t)
    {
        const UInt64 record = ParticleHashLayout::TileOffset(T, t);
        const glm::ivec3 origin{int(hash[record]), int(hash[record + 1]), int(hash[record + 2])};
        ASSERT_EQ(origin % 8, glm::ivec3(0));
        const glm::ivec3 tile = origin / 8;
        EXPECT_TRUE(referenceTiles.count({tile.x, tile.y, tile.z})) << t;
        EXPECT_TRUE(tileOf.insert({{tile.x, tile.y, tile.z}, t}).second) << "each tile once";
    }
    ExpectOnlyGivenBlocks(grid, UInt32(points.size()));

    UInt32 listed = 0;
    for (const auto& [cell, tile] : tileOf)
        for (UInt32 local = 0; local < 512; ++local)
        {
            const glm::ivec3 c = glm::ivec3(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)) * 8 +
                                 glm::ivec3(local % 8, (local / 8) % 8, local / 64);
            const UInt64 offset = ParticleHashLayout::CellOffset(T, UInt64(tile) * 512 + local);
            const UInt32 first = hash[offset], count = hash[offset + 1];
            const auto it = reference.find({c.x, c.y, c.z});
            ASSERT_EQ(count, it == reference.end() ? 0u : it->second.size()) << c.x << "," << c.y << "," << c.z;
            std::multiset<UInt32> got;
            for (UInt32 k = 0; k < count; ++k)
                got.insert(hash[ParticleHashLayout::SortedOffset(T) + first + k]);
            if (count != 0)
            {
                EXPECT_EQ(got, it->second);
            }
            listed += count;
        }
    EXPECT_EQ(listed, points.size());
    EXPECT_EQ(ReadFirst<UInt32>(grid.m_particleHashListBuffer), points.size());

    // The helpers users call find every occupied cell through the slot table, and nothing in a
    // free neighbour cell or a tile without a block.
    std::vector<glm::ivec4> queries;
    for (const auto& [cell, members] : reference)
        queries.push_back(glm::ivec4(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell), 0));
    queries.push_back(glm::ivec4(CellOf(points.back(), cellSize) + glm::ivec3(1, 1, 1), 0));
    queries.push_back(glm::ivec4(-800, 900, 5, 0));
    const GLuint lookup = BuildLookupProgram();
    GLuint io[2] = {0, 0};
    glCreateBuffers(2, io);
    glNamedBufferStorage(io[0], GLsizeiptr(queries.size() * sizeof(glm::ivec4)), queries.data(), 0);
    glNamedBufferStorage(io[1], GLsizeiptr(queries.size() * 8), nullptr, GL_MAP_READ_BIT);
    glUseProgram(lookup);
    glUniform1ui(glGetUniformLocation(lookup, "MaxTileCount"), T);
    const GLuint hashBlock = glGetProgramResourceIndex(lookup, GL_SHADER_STORAGE_BLOCK, "ParticleHashBuffer");
    glShaderStorageBlockBinding(lookup, hashBlock, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, grid.m_particleHashBuffer.m_buffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, io[0]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, io[1]);
    glDispatchCompute(GLuint(queries.size()), 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<glm::uvec2> results(queries.size());
    glGetNamedBufferSubData(io[1], 0, GLsizeiptr(results.size() * 8), results.data());
    for (GLuint binding = 0; binding < 3; ++binding)
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    glUseProgram(0);
    glDeleteBuffers(2, io);
    glDeleteProgram(lookup);
    size_t q = 0;
    for (const auto& [cell, members] : reference)
    {
        const glm::uvec2 r = results[q++];
        ASSERT_EQ(r.y, members.size());
        std::multiset<UInt32> got;
        for (UInt32 k = 0; k < r.y; ++k)
            got.insert(hash.at(r.x + k));
        EXPECT_EQ(got, members);
    }
    EXPECT_EQ(results[q].y, 0u);
    EXPECT_EQ(results[q + 1].y, 0u);

    // A second build in another frame finds the same cells: the kernels left the buffer ready.
    NextFrame();
    ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
    glFinish();
    EXPECT_EQ(ReadBackBuffer<UInt32>(grid.m_particleHashBuffer)[0], referenceTiles.size());
    // A mask without the particles' slot lists nothing.
    ASSERT_EQ(grid.buildGrid(buffers(), 0x2), 0);
    glFinish();
    EXPECT_EQ(ReadBackBuffer<UInt32>(grid.m_particleHashBuffer)[0], 0u);
    EXPECT_EQ(ReadFirst<UInt32>(grid.m_particleHashListBuffer), 0u);
}

TEST_F(ParticleHashGL, ABudgetTooSmallGrowsFiveFramesAfterTheOverflowAndThenHolds)
{
    // One particle in each of 4100 tiles: four more than the first budget.
    std::vector<glm::vec3> points;
    for (UInt32 i = 0; i < 4100; ++i)
        points.push_back((glm::vec3(float(i % 20), float((i / 20) % 20), float(i / 400)) + 0.5f) * 0.8f);
    SeedPoints(buffers(), points);
    ParticleHash grid;
    grid.m_cellSize = 0.1f;
    std::vector<UInt32> budgets;
    for (int frame = 0; frame < 12; ++frame)
    {
        ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
        budgets.push_back(grid.getMaxTileCount());
        if (frame == 1)
        {
            // A second build in one frame takes the same slot and does not move the ring.
            const UInt32 slot = grid.m_readbackState.getWriteIndex();
            ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
            EXPECT_EQ(grid.m_readbackState.getWriteIndex(), slot);
        }
        NextFrame();
    }
    // The report of frame 0 reaches the ring at frame 1 and the CPU five frames later; the
    // reports made with the old budget after it are dropped, so the budget then holds.
    EXPECT_EQ(budgets, (std::vector<UInt32>{4096, 4096, 4096, 4096, 4096, 4096, 6144, 6144, 6144, 6144, 6144, 6144}));
    glFinish();
    EXPECT_EQ(ReadBackBuffer<UInt32>(grid.m_particleHashBuffer)[0], 4100u) << "every tile has a block now";
    EXPECT_EQ(ReadFirst<UInt32>(grid.m_particleHashListBuffer), 4100u);
}

TEST_F(ParticleHashGL, ARebuildLeavesNothingOfTheTilesItNoLongerGives)
{
    // The particles spread over many tiles and then gather into three: once within the budget,
    // once after overflowing it (the blocks past the budget have slots but no records).
    for (const UInt32 spread : {600u, 4100u})
    {
        SCOPED_TRACE(spread);
        std::vector<glm::vec3> points, gathered;
        for (UInt32 i = 0; i < spread; ++i)
        {
            points.push_back((glm::vec3(float(i % 20), float((i / 20) % 20), float(i / 400)) + 0.5f) * 0.8f);
            gathered.push_back(glm::vec3(-3.0f + 0.8f * float(i % 3), 0.05f + 0.01f * float(i % 7), 0.35f));
        }
        SeedPoints(buffers(), points);
        ParticleHash grid;
        grid.m_cellSize = 0.1f;
        ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
        if (spread <= grid.getMaxTileCount())
            ExpectOnlyGivenBlocks(grid, spread);
        NextFrame();
        SeedPoints(buffers(), gathered);
        ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
        ASSERT_EQ(grid.getMaxTileCount(), 4096u) << "the same budget, so the buffer was not made anew";
        EXPECT_EQ(ReadBackBuffer<UInt32>(grid.m_particleHashBuffer)[0], 3u);
        ExpectOnlyGivenBlocks(grid, spread);
        // An empty build after them leaves nothing either.
        NextFrame();
        ASSERT_EQ(grid.buildGrid(buffers(), 0x2), 0);
        ExpectOnlyGivenBlocks(grid, 0);
    }
}

TEST_F(ParticleHashGL, DebugRecordsExistOnlyWhileDebugging)
{
    SeedPoints(buffers(), {glm::vec3(0.05f, 0.15f, -0.05f)});
    ParticleHash grid;
    grid.m_cellSize = 0.1f;
    grid.m_debugEnabled = true;
    ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
    glFinish();
    ASSERT_EQ(grid.m_particleHashDebugBuffer.getCapacity(), 4096u * 512u);
    const std::vector<UInt32> hash = ReadBackBuffer<UInt32>(grid.m_particleHashBuffer);
    ASSERT_EQ(hash[0], 1u);
    // Cell (0, 1, -1) is local cell (0, 1, 7) of tile (0, 0, -1), the only block.
    const std::vector<glm::vec4> debug = ReadBackBuffer<glm::vec4>(grid.m_particleHashDebugBuffer);
    const glm::vec4 record = debug.at(0 + 8 * 1 + 64 * 7);
    EXPECT_NEAR(record.x, 0.05f, 1e-6f);
    EXPECT_NEAR(record.y, 0.15f, 1e-6f);
    EXPECT_NEAR(record.z, -0.05f, 1e-6f);
    EXPECT_EQ(record.w, 0.1f);
    EXPECT_FALSE(ParticleSwitches::HASH_DEBUG.m_enabled) << "the switch is put back";

    grid.m_debugEnabled = false;
    ASSERT_EQ(grid.buildGrid(buffers(), 0xFFFFFFFF), 0);
    EXPECT_FALSE(grid.m_particleHashDebugBuffer.isCreated());
}
} // namespace
} // namespace ParticleHashGLTest

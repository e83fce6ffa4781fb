// Buffer clears and copies, the checks of draws and dispatches, and the installed-state cache.

#include "Framework/Application.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"

#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "ProgramTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kFilled = 0xFFFFFFFFu;

// Reads the buffer as raw 32-bit words whatever its element type, so 8 elements of 16 bytes come
// back as 32 words. The barrier flush makes shader writes visible to the read-back that follows
// it.
std::vector<UInt32> ReadWords(const BufferBase& buffer)
{
    glFinish();
    Program::FlushMemoryBarrier();
    std::vector<UInt32> words(buffer.getByteSize() / 4);
    glGetNamedBufferSubData(buffer.m_buffer, 0, GLsizeiptr(words.size() * 4), words.data());
    return words;
}

// Sets every bit through GL directly, so a word that a clear missed differs from zero and the fill
// does not depend on the code under test.
void Fill(BufferBase& buffer)
{
    const UInt32 value = kFilled;
    glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &value);
}

// Words outside [first, first + count) keep the fill; those inside are zero.
::testing::AssertionResult ClearedExactly(const std::vector<UInt32>& words, UInt64 first, UInt64 count)
{
    // The 64-bit sum first + count cannot wrap for the 32-bit counts the tests use. The first
    // wrong word ends the check and is named in the failure.
    for (UInt64 i = 0; i < words.size(); ++i)
    {
        const bool inside = i >= first && i < first + count;
        if (words[i] != (inside ? 0u : kFilled))
            return ::testing::AssertionFailure() << "word " << i << " is " << words[i];
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(BufferClear, ZeroesExactlyItsRangeForEveryTailLength)
{
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(32), 0);
    // Counts 1 to 9 include whole groups of four words (4 and 8) and tails of one, two and three
    // words. Start 3 is not a multiple of four either, so rounding at either end would touch a
    // neighbouring word.
    for (UInt32 count = 1; count <= 9; ++count)
    {
        Fill(buffer);
        ASSERT_EQ(RenderInterface::Clear(buffer, 3, count), 0);
        EXPECT_TRUE(ClearedExactly(ReadWords(buffer), 3, count)) << count << " words";
    }

    // Elements of 16 bytes: starts and counts are in elements.
    StorageBuffer<UInt32[4]> wide;
    ASSERT_EQ(wide.create(8), 0);
    Fill(wide);
    // Elements 1 and 2 of four words each are words 4 to 11, hence first word 4 and count 8 in the
    // check.
    ASSERT_EQ(RenderInterface::Clear(wide, 1, 2), 0);
    EXPECT_TRUE(ClearedExactly(ReadWords(wide), 4, 8));

    // The program, kernel state and camera of the caller are left as they were.
    EXPECT_EQ(RenderInterface::s_program, nullptr);
    EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);
}

TEST(BufferClear, ACountBeyondOneDispatchTakesSeveral)
{
    // 65535 groups of 64 threads of 4 words clear 16776960 words per dispatch.
    constexpr UInt32 kWords = 16776960 + 4 * 70;
    // The cleared count is kWords - 5 = 16777235, which is 275 words more than one dispatch
    // covers. That rest needs 69 threads, so more than one group, and is not a multiple of four.
    // Words 0 and 1 and the last three must keep the fill.
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(kWords), 0);
    Fill(buffer);
    ASSERT_EQ(RenderInterface::Clear(buffer, 2, kWords - 5), 0);
    EXPECT_TRUE(ClearedExactly(ReadWords(buffer), 2, kWords - 5));
}

TEST(BufferClear, RefusesWhatItCannotClear)
{
    ZorvaTest::LogCapture log;
    StorageBuffer<UInt32> buffer;
    // The buffer has not been created yet, so a count of 0 must be accepted before its state is
    // looked at; a count of 1 then gets the error.
    EXPECT_EQ(RenderInterface::Clear(buffer, 0, 0), 0) << "zero-sized work comes first";
    EXPECT_EQ(RenderInterface::Clear(buffer, 0, 1), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The clear buffer was not created properly"));
    ASSERT_EQ(buffer.create(8), 0);
    EXPECT_EQ(RenderInterface::Clear(buffer, 4, 5), ERROR_CODE_INVALID_ARGUMENT);
    // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass a plain comparison with the capacity of 8.
    EXPECT_EQ(RenderInterface::Clear(buffer, 0xFFFFFFFFu, 2), ERROR_CODE_INVALID_ARGUMENT) << "no wrap-around";
    EXPECT_TRUE(log.contains("The clear segment is out of range"));
    // This texture was not created either, yet the expected error is about its type: that check
    // has to come before the one for a created object.
    Texture2D texture;
    EXPECT_EQ(RenderInterface::Clear(BufferRange{&texture, 0, 1}), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("The supplied range is not a buffer object"));
}

TEST(BufferCopy, CountsInSourceElementsAndStartsInEachBuffersOwn)
{
    std::vector<UInt32> words(16);
    for (UInt32 i = 0; i < 16; ++i)
        words[i] = 100 + i;
    StorageBuffer<UInt32> source;
    StorageBuffer<UInt32[4]> destination;
    ASSERT_EQ(source.create(16, CPU_ACCESS_MODE_NONE, words.data()), 0);
    ASSERT_EQ(destination.create(4), 0);
    Fill(destination);
    // The count of 8 source words is 32 bytes, or two destination elements. Destination start 1 is
    // word 4 and source start 2 is word 2, so word 4 receives 102 and word 11 receives 109, with
    // the fill left on both sides.
    ASSERT_EQ(RenderInterface::Copy(destination, 1, source, 2, 8), 0);
    const std::vector<UInt32> copied = ReadWords(destination);
    for (UInt32 i = 0; i < 16; ++i)
        EXPECT_EQ(copied[i], i >= 4 && i < 12 ? 100 + (i - 4) + 2 : kFilled) << i;

    ZorvaTest::LogCapture log;
    // Each range error breaks one side alone. Here destination element 3 leaves room for 4 words
    // and 5 are asked for, while the source has 16. In the next copy the source would end at 17 of
    // 16 words, while the destination has room.
    EXPECT_EQ(RenderInterface::Copy(destination, 3, source, 0, 5), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("The copy destination segment is out of range"));
    EXPECT_EQ(RenderInterface::Copy(destination, 0, source, 12, 5), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("The copy source segment is out of range"));
    StorageBuffer<UInt32> empty;
    EXPECT_EQ(RenderInterface::Copy(empty, 0, source, 0, 1), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The copy destination buffer was not created properly"));
    EXPECT_EQ(RenderInterface::Copy(destination, 0, empty, 0, 1), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The copy source buffer was not created properly"));
}

// Relies on the program and pipeline statics being null on entry, which is one reason why the
// fixtures below clear them when they finish. Work of size zero must return before those statics
// are checked, without logging a failure.
TEST(Submission, ZeroSizedWorkNeedsNothingAndMissingStateIsReported)
{
    ZorvaTest::LogCapture log;
    EXPECT_EQ(RenderInterface::Dispatch(0, 1, 1), 0);
    EXPECT_EQ(RenderInterface::Draw(0, 0), 0);
    EXPECT_EQ(log.failureCount(), 0u);

    EXPECT_EQ(RenderInterface::Dispatch(1, 1, 1), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(log.contains("No program object was supplied for dispatching"));
    EXPECT_EQ(RenderInterface::Draw(0, 1), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(log.contains("No program object was supplied for drawing"));
    EXPECT_EQ(RenderInterface::InstallGraphicsPipelineState(), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(log.contains("No graphics pipeline state object was supplied"));
}

namespace
{
// The GL calls a frame makes, counted apart from the render interface's own counts.
UInt32 s_dispatchCalls = 0;
UInt32 s_barrierCalls = 0;
// GLEW calls these entry points through variables, so a test can swap in a wrapper. The original
// pointers are kept here for the wrappers to forward to and for the test to put back.
PFNGLDISPATCHCOMPUTEPROC s_realDispatchCompute = nullptr;
PFNGLMEMORYBARRIERPROC s_realMemoryBarrier = nullptr;

// Forwards after counting, so the GPU work still happens. GLAPIENTRY gives the wrapper the calling
// convention that the replaced pointer expects.
void GLAPIENTRY CountingDispatchCompute(GLuint x, GLuint y, GLuint z)
{
    ++s_dispatchCalls;
    s_realDispatchCompute(x, y, z);
}

void GLAPIENTRY CountingMemoryBarrier(GLbitfield barriers)
{
    ++s_barrierCalls;
    s_realMemoryBarrier(barriers);
}
} // namespace

TEST(Submission, AFrameCountsTheDispatchesAndBarriersItIssues)
{
    ZorvaTest::GetTestApplication();
    ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
    StorageBuffer<UInt32> buffer;
    ASSERT_EQ(buffer.create(4096), 0);
    RenderInterface::BeginFrame();
    // Zeroed after BeginFrame, so calls made while initialising or starting the frame are left out
    // of the comparison.
    s_dispatchCalls = s_barrierCalls = 0;
    s_realDispatchCompute = __glewDispatchCompute;
    s_realMemoryBarrier = __glewMemoryBarrier;
    // Until the real pointers are back, the test uses EXPECT and not ASSERT: an ASSERT that fails
    // returns at once and would leave the counting wrappers installed for later tests.
    __glewDispatchCompute = CountingDispatchCompute;
    __glewMemoryBarrier = CountingMemoryBarrier;
    // Clears that write the buffer and a read-back that waits for their writes.
    EXPECT_EQ(RenderInterface::Clear(buffer), 0);
    EXPECT_EQ(RenderInterface::Clear(buffer, 8, 64), 0);
    // The words are not needed; the call is made for the barrier flush inside it, which has the
    // clears' writes to wait for.
    ReadWords(buffer);
    __glewDispatchCompute = s_realDispatchCompute;
    __glewMemoryBarrier = s_realMemoryBarrier;

    // Copied before EndFrame so that it can be compared with the totals of the ended frame below.
    // The number of barriers is not fixed beyond at least one, but both ways of counting must
    // agree.
    const RenderInterface::WorkCounts counted = RenderInterface::s_frameWork;
    EXPECT_EQ(counted.m_dispatches, 2u);
    EXPECT_EQ(counted.m_dispatches, s_dispatchCalls);
    EXPECT_GE(counted.m_barriers, 1u);
    EXPECT_EQ(counted.m_barriers, s_barrierCalls);
    EXPECT_EQ(counted.m_draws, 0u);
    RenderInterface::EndFrame();
    EXPECT_EQ(RenderInterface::s_lastFrameWork.m_dispatches, 2u) << "the ended frame's totals stay readable";
    RenderInterface::BeginFrame();
    EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, 0u);
    EXPECT_EQ(RenderInterface::s_lastFrameWork.m_barriers, counted.m_barriers);
    EXPECT_EQ(buffer.destroy(), 0);
    EXPECT_EQ(Terminate(), 0);
}

namespace
{
// Supplies a 16 x 16 colour target, a known cull state and a maker of pipeline states, for tests
// that install states and read GL back. The statics and the installed-state cache are shared by
// the whole process, so each test has to leave them empty.
class InstalledState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_color.create(16, 16, TEXEL_FORMAT_RGBA8), 0);
        // The GL state the application sets at start-up, which the cache starts from.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
    void TearDown() override
    {
        // The static pointer is dropped before the cached states it may refer to are cleared, and
        // the record of what is installed is reset as well, so the next test does not start from a
        // state that is gone. Some tests leave the double-sided override on.
        RenderInterface::s_graphicsPipelineState = nullptr;
        RenderInterface::s_doubleSided = false;
        Rendering::Internal::ResetInstalledState();
        EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
    }

    // The two arguments are the only differences between the states made here. The 8 x 4 viewport
    // is smaller than the target, so a read-back can tell it from a full-size one. The states
    // belong to the cache, which TearDown clears, so callers do not release them.
    GraphicsPipelineState* state(bool allowDoubleSided, UInt8 conservativeRaster = 0)
    {
        GraphicsPipelineStateDesc desc;
        desc.m_colorTargets[0] = RenderTarget(&m_color);
        desc.m_allowDoubleSided = allowDoubleSided ? 1 : 0;
        desc.m_conservativeRaster = conservativeRaster;
        desc.m_viewport.m_width = 8;
        desc.m_viewport.m_height = 4;
        return GraphicsPipelineState::GetCached(desc);
    }

    Texture2D m_color;
};

// Walks the linked list of switches and compares the text of the names, not their addresses.
// Returns null when no name matches, so callers check the result first.
ContextSwitch* FindSwitch(const char* name)
{
    for (ContextSwitch* s = ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        if (std::strcmp(s->m_name, name) == 0)
            return s;
    return nullptr;
}
} // namespace

// GL state changed behind the cache's back shows which fields an install applies again.
TEST_F(InstalledState, TheSameStateTwiceCostsNothingAndOverridesReapplyOnlyWhatDiffers)
{
    RenderInterface::s_graphicsPipelineState = state(true);
    ASSERT_NE(RenderInterface::s_graphicsPipelineState, nullptr);
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    // Serves as a marker: had the second install applied the viewport again, the width would read
    // 8 and not 1.
    glViewport(0, 0, 1, 1);
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1) << "the second install of the same state touches nothing";

    // The state pointer stays the same and the override alone changes, so the install has to
    // notice that by itself. The viewport marker from above must survive it.
    RenderInterface::s_doubleSided = true;
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1) << "only the cull face follows the override";
    RenderInterface::s_doubleSided = false;
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glViewport(0, 0, 8, 4); // what the cache holds
}

TEST_F(InstalledState, AnOverrideSetDuringAFailedInstallIsAppliedByTheNextOne)
{
    GraphicsPipelineState* drawn = state(true);
    ASSERT_NE(drawn, nullptr);
    RenderInterface::s_graphicsPipelineState = drawn;
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    // A pass whose target went away fails while double-sided drawing is switched on.
    Texture2D gone;
    ASSERT_EQ(gone.create(16, 16, TEXEL_FORMAT_RGBA8), 0);
    GraphicsPipelineStateDesc desc;
    desc.m_colorTargets[0] = RenderTarget(&gone);
    // The state is made while its target still exists and the target is destroyed afterwards, so
    // creating the state succeeds and the failure comes at install time.
    RenderInterface::s_graphicsPipelineState = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(RenderInterface::s_graphicsPipelineState, nullptr);
    ASSERT_EQ(gone.destroy(), 0);
    // Switched on just before the install that fails. If that install recorded the override as
    // applied, the next one would see no difference and leave culling enabled.
    RenderInterface::s_doubleSided = true;
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(RenderInterface::InstallGraphicsPipelineState(), ERROR_CODE_INVALID_OPERATION);
    }

    RenderInterface::s_graphicsPipelineState = drawn;
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(InstalledState, WithoutTheExtensionConservativeRasterTurnsItsSwitchOnceWithAWarning)
{
    // With the extension present there is no fallback to observe, so the test is skipped.
    if (IsExtensionSupported("GL_NV_conservative_raster"))
        GTEST_SKIP() << "the driver rasterises conservatively itself";
    ContextSwitch* fallback = FindSwitch("CONSERVATIVE_RASTER");
    ASSERT_NE(fallback, nullptr);
    ZorvaTest::LogCapture log;
    GraphicsPipelineState* on = state(false, 1);
    GraphicsPipelineState* off = state(false, 0);
    // The switch must follow every install in both rounds, while the warning may appear at the
    // first one alone. That is why the log capture starts before any install.
    for (int round = 0; round < 2; ++round)
    {
        RenderInterface::s_graphicsPipelineState = on;
        ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
        EXPECT_TRUE(fallback->m_enabled);
        RenderInterface::s_graphicsPipelineState = off;
        ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
        EXPECT_FALSE(fallback->m_enabled);
    }
    UInt32 warnings = 0;
    // The comparison yields 0 or 1, so the sum is the number of messages that contain the warning.
    for (const std::string& message : log.messages())
        warnings += message.find("Warning: trying to use unsupported `GL_NV_conservative_raster' extension, enabling "
                                 "switch `CONSERVATIVE_RASTER' as fallback") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

// Making the framebuffer of a new state binds it; the state installed before still draws into
// its own target afterwards (a resize builds the geometry buffer's states between two frames of
// the same compositing effect).
TEST_F(InstalledState, AStateBuiltMeanwhileDoesNotTakeOverTheInstalledStatesTarget)
{
    GraphicsPipelineState* drawn = state(false);
    ASSERT_NE(drawn, nullptr);
    RenderInterface::s_graphicsPipelineState = drawn;
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);

    Texture2D other;
    ASSERT_EQ(other.create(16, 16, TEXEL_FORMAT_RGBA8), 0);
    GraphicsPipelineStateDesc desc;
    desc.m_colorTargets[0] = RenderTarget(&other);
    // Made outside the cache, so the test releases it itself, and does so before destroying the
    // texture it targets.
    GraphicsPipelineState* built = desc.create();
    ASSERT_NE(built, nullptr);

    // The state pointer has not changed since the last install, so a cache that compared states
    // alone would skip this one and leave the other framebuffer bound.
    ASSERT_EQ(RenderInterface::InstallGraphicsPipelineState(), 0);
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(UInt32(bound), drawn->m_framebuffer);
    GraphicsPipelineState::Release(built);
    EXPECT_EQ(other.destroy(), 0);
}

TEST_F(InstalledState, APassWhoseTargetWentAwayFailsInsteadOfDrawingIntoTheWindow)
{
    RenderInterface::s_graphicsPipelineState = state(false);
    ASSERT_NE(RenderInterface::s_graphicsPipelineState, nullptr);
    // Destroyed after the state was made, which leaves the state with a framebuffer that is no
    // longer valid. The clear has to report that, since carrying on could clear whatever
    // framebuffer is bound.
    ASSERT_EQ(m_color.destroy(), 0);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(log.contains("The framebuffer of the graphics pipeline state is no longer valid"));
}

namespace
{
struct DrawProgram : ProgramDeclaration<DrawProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestDraw";
    // The name has to match the uniform in the fragment source that the fixture loads.
    ShaderParameterIndex Tint{this, "Tint"};
};
DrawProgram s_drawProgram;
FW_DECLARE_KERNEL(Fill, 1, 1, 1)

struct StoreProgram : ProgramDeclaration<StoreProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestStore";
    // Write access matches the writeonly image in the compute source. The barrier test below
    // depends on this store being known as a write.
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
};
StoreProgram s_storeProgram;
// Groups of 8 x 8 threads, so the dispatch of 2 x 1 groups in storeRed covers the 16 x 8 target
// exactly.
FW_DECLARE_KERNEL(StoreRed, 8, 8, 1)

// A 16 x 8 target and one triangle over it from gl_VertexID (the fragment stage sees the state's
// viewport through the built-in).
class Drawing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence the corners (-1,-1), (3,-1)
        // and (-1,3). That one triangle covers the whole clip square, without vertex attributes.
        ZorvaTest::LoadStageSource(s_drawProgram.m_vertexSource,
                                   "_kernel void Fill() { vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);"
                                   " gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n");
        // If the built-in does not hold the state's 16 x 8 viewport, the output is magenta. Its
        // green is 0, so the tests' check of the green channel catches it.
        ZorvaTest::LoadStageSource(s_drawProgram.m_fragmentSource,
                                   "#define FW_USE_VIEWPORT_WIDTH_HEIGHT\n#include \"BuiltIns.glsl\"\nuniform vec4 Tint;\n"
                                   "out vec4 color;\n_kernel void Fill() { color = ViewportWidthHeight == vec2(16.0, 8.0)"
                                   " ? Tint : vec4(1.0, 0.0, 1.0, 1.0); }\n");
        // Stores red, whose green is 0 as well, so a texel that still holds the store cannot pass
        // for one drawn with the green tint.
        ZorvaTest::LoadStageSource(s_storeProgram.m_computeSource,
                                   "layout(rgba8) uniform writeonly image2D Output;\n_kernel void StoreRed()"
                                   " { imageStore(Output, ivec2(gl_GlobalInvocationID.xy), vec4(1.0, 0.0, 0.0, 1.0)); }\n");
    }

    // The render interface is initialised and a frame begun first, because draw() takes its
    // command from the frame's ring.
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        RenderInterface::BeginFrame();
        ASSERT_EQ(m_target.create(16, 8, TEXEL_FORMAT_RGBA8), 0);
        m_triangle = std::make_unique<ZorvaTest::IndexedTriangleArray>();
        const float tint[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        s_drawProgram.setValue(s_drawProgram.Tint, tint, sizeof(tint));
    }

    // Clears the pointers before the cached states they refer to, and those states before the
    // texture they render into. The render interface is terminated last.
    void TearDown() override
    {
        m_triangle.reset();
        RenderInterface::s_program = nullptr;
        RenderInterface::s_graphicsPipelineState = nullptr;
        RenderInterface::s_computePipelineState = nullptr;
        Rendering::Internal::ResetInstalledState();
        EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
        EXPECT_EQ(m_target.destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // Draws the triangle with one indirect command and returns the error of the submission. The
    // program and state stay set afterwards, and the barrier test uses that for its clear.
    ErrorCode draw()
    {
        GraphicsPipelineStateDesc desc(GetKernelFill());
        desc.m_colorTargets[0] = RenderTarget(&m_target);
        desc.m_cullMode = CULL_MODE_NONE;
        desc.m_viewport.m_width = 16;
        desc.m_viewport.m_height = 8;
        const BufferRange commands = RenderInterface::AllocateDrawCommands(1);
        auto* command = static_cast<DrawCommand*>(commands.getMappedData());
        // The range has no mapped memory when the ring could not supply it, so the pointer is
        // checked before the command is written.
        if (command == nullptr)
            return ERROR_CODE_OUT_OF_MEMORY;
        *command = {3, 1, 0, 0, 0};
        RenderInterface::s_program = &s_drawProgram;
        RenderInterface::s_graphicsPipelineState = GraphicsPipelineState::GetCached(desc);
        return RenderInterface::Submit(commands);
    }

    // Changes the program and the compute state but leaves the graphics state alone, so a clear
    // after it still goes to the target of the last draw.
    ErrorCode storeRed()
    {
        s_storeProgram.setResource(s_storeProgram.Output, ShaderResourceAccess{&m_target, nullptr, 0, 0, 0});
        RenderInterface::s_program = &s_storeProgram;
        RenderInterface::s_computePipelineState = GetKernelStoreRed()->m_computePipelineState;
        return RenderInterface::Dispatch(2, 1, 1);
    }

    std::vector<UInt8> readPixels()
    {
        std::vector<UInt8> pixels(16 * 8 * 4);
        // Makes image stores visible to the read-back. This may add to the frame's barrier count,
        // so the tests compare that count before they call this.
        Program::FlushMemoryBarrier();
        glGetTextureImage(m_target.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
        return pixels;
    }

    Texture2D m_target;
    std::unique_ptr<ZorvaTest::IndexedTriangleArray> m_triangle;
};
} // namespace

TEST_F(Drawing, DrawRunsTheFramesDrawCommandsIntoTheStatesTarget)
{
    EXPECT_EQ(draw(), 0);
    EXPECT_EQ(RenderInterface::s_frameWork.m_draws, 1u);
    const std::vector<UInt8> pixels = readPixels();
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("SubmissionDraw"), 16, 8, 4, pixels.data(), true);
    for (UInt32 i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(pixels[i * 4 + 1], 255) << "pixel " << i << " red " << int(pixels[i * 4]);
}

// Rendering into a texture reads what a kernel stored in it: the first draw or clear after the
// store waits for it with one barrier; a second one, with nothing written since, needs none.
TEST_F(Drawing, ATargetAKernelWroteGetsOneBarrierBeforeItIsRenderedInto)
{
    // A reference and not a copy, so each comparison reads the current count.
    const UInt32& barriers = RenderInterface::s_frameWork.m_barriers;
    ASSERT_EQ(storeRed(), 0);
    // Taken after the store, so barriers that the dispatch itself may need are left out.
    UInt32 before = barriers;
    ASSERT_EQ(draw(), 0);
    EXPECT_EQ(barriers, before + 1) << "first draw after the store";
    ASSERT_EQ(draw(), 0);
    EXPECT_EQ(barriers, before + 1) << "second draw";

    ASSERT_EQ(storeRed(), 0);
    // Storing again gives the target a new pending write. This time the clear must wait for it,
    // and the draw after the clear finds nothing left to wait for.
    before = barriers;
    ASSERT_EQ(RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT), 0);
    EXPECT_EQ(barriers, before + 1) << "clear after the store";
    ASSERT_EQ(draw(), 0);
    EXPECT_EQ(barriers, before + 1) << "draw after the clear";
    EXPECT_EQ(RenderInterface::s_frameWork.m_draws, 3u);
    // Byte 1 is the green of the first pixel: 255 from the tint, 0 from the red store.
    EXPECT_EQ(readPixels()[1], 255) << "the last draw is on top";
}

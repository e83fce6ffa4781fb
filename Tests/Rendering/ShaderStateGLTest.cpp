// Compiling kernel variants, their parameter tables, and what installation uploads and binds.

#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Application.h"

#include "Support/LogCapture.h"
#include "ProgramTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ShaderStateGLTest
{
namespace
{
// Declares the parameters of kStateSource. The names given here tie the members to the uniforms
// and blocks of the same name in the GLSL. Tests use the members as indices: the compiled table
// holds parameter p at BUILT_IN_COUNT + p, behind the rows of the built-ins.
struct StateProgram : ProgramDeclaration<StateProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestState";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex Input{this, "Input", SHADER_PARAMETER_ACCESS_READ};
    ShaderParameterIndex Value{this, "Value"};
    ShaderParameterIndex Frame{this, "Frame"}; // named like a built-in
    // Matches a dmat4, a type that installation does not support; it exists for the report that
    // UseBig provokes.
    ShaderParameterIndex Big{this, "Big"};
};
StateProgram s_stateProgram;

// The FW_USE_ defines must come before the include, which reads them to decide what to declare.
// Output and Input ask for the same binding on purpose, so that a test can see them moved apart.
// Frame is not declared here, since the header brings it, and USE_ORTHO comes from the variant
// being compiled.
constexpr const char* kStateSource = R"(
#define FW_USE_FRAME
#define FW_USE_DISPATCH_ID
#define FW_USE_VIEW_PROJECTION
#define FW_USE_SCREEN_WIDTH_HEIGHT
#include "BuiltIns.glsl"

layout(std430, binding = 0) buffer Output { uint outputWords[]; };
layout(std430, binding = 0) buffer Input { uint inputWords[]; };
uniform uint Value;
uniform dmat4 Big;

_kernel void WriteValue() { outputWords[gl_GlobalInvocationID.x] = Value; }
_kernel void CopyInput() { outputWords[gl_GlobalInvocationID.x] = inputWords[gl_GlobalInvocationID.x] + 1u; }
_kernel void WriteBuiltIns()
{
    outputWords[0] = Frame;
    outputWords[1] = floatBitsToUint(ViewProjection[0][0]);
    outputWords[2] = floatBitsToUint(ScreenWidthHeight.x);
}
_kernel void WriteDispatchId() { outputWords[DispatchId] = DispatchId + 1u; }
_kernel void WriteOrtho()
{
#ifdef USE_ORTHO
    outputWords[0] = 1u;
#else
    outputWords[0] = 2u;
#endif
}
_kernel void UseBig() { outputWords[0] = uint(Big[0][0]); }
)";

// The numbers are the invocations per group, so 16 groups of WriteValue or CopyInput cover 16 * 64
// = 1024 elements, the size of the fixture's buffers, and 4 groups cover 256. Each declaration
// also supplies the GetKernel function that the tests call.
FW_DECLARE_KERNEL(WriteValue, 64, 1, 1)
FW_DECLARE_KERNEL(CopyInput, 64, 1, 1)
FW_DECLARE_KERNEL(WriteBuiltIns, 1, 1, 1)
FW_DECLARE_KERNEL(WriteDispatchId, 1, 1, 1)
FW_DECLARE_KERNEL(WriteOrtho, 1, 1, 1)
FW_DECLARE_KERNEL(UseBig, 1, 1, 1)

struct BrokenProgram : ProgramDeclaration<BrokenProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestBroken";
};
BrokenProgram s_brokenProgram;
FW_DECLARE_KERNEL(Broken, 1, 1, 1)

struct NoisyProgram : ProgramDeclaration<NoisyProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestNoisy";
};
NoisyProgram s_noisyProgram;
FW_DECLARE_KERNEL(Noisy, 1, 1, 1)

struct GraphicsProgram : ProgramDeclaration<GraphicsProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestGraphics";
};
GraphicsProgram s_graphicsProgram;
FW_DECLARE_KERNEL(Render, 1, 1, 1)

struct UnlinkedProgram : ProgramDeclaration<UnlinkedProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestUnlinked";
};
UnlinkedProgram s_unlinkedProgram;
FW_DECLARE_KERNEL(Unlinked, 1, 1, 1)

// A driver that warns while it links (this one does not), its warnings first: every program's link
// log read through GL gets these lines ahead of what the driver wrote.
std::string s_linkWarnings;
// Null until AFailedLinkReportsItsErrorAheadOfTheWarnings saves the driver's functions here. That
// must happen before the two wrappers below are installed, as they call through these pointers.
PFNGLGETPROGRAMIVPROC s_realGetProgramiv = nullptr;
PFNGLGETPROGRAMINFOLOGPROC s_realGetProgramInfoLog = nullptr;

void GLAPIENTRY WarningGetProgramiv(GLuint program, GLenum name, GLint* value)
{
    s_realGetProgramiv(program, name, value);
    // GL counts the terminating zero in this length but gives 0 for an empty log. Taking at least
    // 1 keeps room for the zero: with 100 characters of warnings, an empty log gives 101 and a log
    // length of 51 gives 151.
    if (name == GL_INFO_LOG_LENGTH)
        *value = std::max(*value, 1) + GLint(s_linkWarnings.size());
}

// Puts the warnings in front of the driver's log and cuts the joined text to the caller's buffer,
// as GL would. With a size of 10, six characters of warnings leave room for three of the driver's
// and the terminating zero.
void GLAPIENTRY WarningGetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log)
{
    std::string driverLog(size_t(std::max(size, 1)), '\0');
    GLsizei driverLength = 0;
    s_realGetProgramInfoLog(program, size, &driverLength, driverLog.data());
    const std::string text =
        (s_linkWarnings + driverLog.substr(0, size_t(driverLength))).substr(0, size_t(std::max(size - 1, 0)));
    std::copy(text.begin(), text.end(), log);
    if (size > 0)
        log[text.size()] = '\0';
    if (length != nullptr)
        *length = GLsizei(text.size());
}

// glMemoryBarrier and glUniform1ui go through counting wrappers for the life of a fixture.
UInt32 s_barrierCount = 0;
std::vector<std::pair<GLint, GLuint>> s_uniformUploads;
PFNGLMEMORYBARRIERPROC s_realMemoryBarrier = nullptr;
PFNGLUNIFORM1UIPROC s_realUniform1ui = nullptr;

void GLAPIENTRY CountingMemoryBarrier(GLbitfield barriers)
{
    ++s_barrierCount;
    s_realMemoryBarrier(barriers);
}

void GLAPIENTRY RecordingUniform1ui(GLint location, GLuint value)
{
    s_uniformUploads.emplace_back(location, value);
    s_realUniform1ui(location, value);
}

// Redirects two GL entry points for the length of a test and gives it two fresh buffers. The
// programs and the cache of compiled variants are global and outlive a test, so one test can meet
// a variant that an earlier one compiled.
class ShaderState : public ::testing::Test
{
protected:
    // Runs once, before the first SetUp, as these two sources stay the same for the whole suite.
    // The remaining programs get their sources inside the tests that use them.
    static void SetUpTestSuite()
    {
        ZorvaTest::LoadStageSource(s_stateProgram.m_computeSource, kStateSource);
        ZorvaTest::LoadStageSource(s_brokenProgram.m_computeSource, "_kernel void Broken() { this is not GLSL }");
    }

    void SetUp() override
    {
        // GLEW calls these functions through global pointers, so replacing the pointers redirects
        // the calls made by the rendering code too. The real ones are saved first, because the
        // wrappers forward to them.
        s_realMemoryBarrier = __glewMemoryBarrier;
        s_realUniform1ui = __glewUniform1ui;
        __glewMemoryBarrier = CountingMemoryBarrier;
        __glewUniform1ui = RecordingUniform1ui;
        // Settles writes still pending from earlier work, which could otherwise cost this test a
        // barrier. A barrier issued by the flush itself would be counted, so the counter is reset
        // after it.
        Program::FlushMemoryBarrier();
        s_barrierCount = 0;
        s_uniformUploads.clear();
        s_stateProgram.reflect();
        ASSERT_EQ(m_a.create(1024, CPU_ACCESS_MODE_READ), 0);
        ASSERT_EQ(m_b.create(1024, CPU_ACCESS_MODE_READ), 0);
    }

    // Flushes while m_a and m_b still exist; being members, they are destroyed after TearDown. It
    // also runs when an ASSERT in SetUp fails, so the replaced GL pointers are put back in that
    // case too.
    void TearDown() override
    {
        Program::FlushMemoryBarrier();
        __glewMemoryBarrier = s_realMemoryBarrier;
        __glewUniform1ui = s_realUniform1ui;
        RenderInterface::s_program = nullptr;
        RenderInterface::s_computePipelineState = nullptr;
    }

    // Sets the static program and pipeline state that Dispatch works from, then dispatches. The
    // state stays set afterwards, until another Run or TearDown replaces it.
    static ErrorCode Run(Program& program, Kernel* kernel, UInt32 groups = 1)
    {
        RenderInterface::s_program = &program;
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        return RenderInterface::Dispatch(groups, 1, 1);
    }

    // The range is given in elements: 256 and 256 with 4 groups of 64 fill elements 256 to 511.
    // Leaving both at 0 covers the entire buffer, which the tests over 1024 elements rely on.
    static void Bind(UInt32 index, BufferBase& buffer, UInt32 first = 0, UInt32 count = 0)
    {
        s_stateProgram.setResource(index, ShaderResourceAccess{&buffer, nullptr, 0, first, count});
    }

    // Waits for the kernel's writes, makes them visible to the mapping, then waits for that
    // barrier too. It can add to s_barrierCount, so tests check the counter before they call it.
    // The word comes back as raw bits, whatever the buffer's element type.
    UInt32 read(BufferBase& buffer, UInt32 index)
    {
        glFinish();
        Program::FlushMemoryBarrier();
        glFinish();
        return static_cast<const UInt32*>(buffer.m_mappedData)[index];
    }

    StorageBuffer<UInt32> m_a;
    StorageBuffer<UInt32> m_b;
};
} // namespace

TEST_F(ShaderState, AWrittenBufferCostsOneBarrierWhenReadAndNoneAfter)
{
    const UInt32 value = 5;
    s_stateProgram.setValue(s_stateProgram.Value, &value, 4);
    Bind(s_stateProgram.Output, m_a);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue(), 16), 0);
    EXPECT_EQ(s_barrierCount, 0u) << "writes never wait";

    Bind(s_stateProgram.Input, m_a);
    Bind(s_stateProgram.Output, m_b);
    ASSERT_EQ(Run(s_stateProgram, GetKernelCopyInput(), 16), 0);
    EXPECT_EQ(s_barrierCount, 1u);
    // The earlier copy left a pending write on m_b, but m_b is written again here and not read,
    // and the barrier before that copy already covered m_a. Element 1023 then holds 5 + 1 = 6.
    ASSERT_EQ(Run(s_stateProgram, GetKernelCopyInput(), 16), 0);
    EXPECT_EQ(s_barrierCount, 1u) << "nothing wrote the input since the barrier";
    EXPECT_EQ(read(m_b, 1023), 6u);
}

TEST_F(ShaderState, ReadsBarrierOnlyWhenTheirRangeOverlapsAWrite)
{
    const UInt32 value = 9;
    s_stateProgram.setValue(s_stateProgram.Value, &value, 4);
    Bind(s_stateProgram.Output, m_a, 0, 256);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue(), 4), 0);
    // This second write to the same buffer must not replace the record of the first, or the read
    // of elements 0 to 255 further down would miss its barrier.
    Bind(s_stateProgram.Output, m_a, 256, 256);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue(), 4), 0);

    Bind(s_stateProgram.Output, m_b);
    Bind(s_stateProgram.Input, m_a, 512, 256); // disjoint from both writes
    ASSERT_EQ(Run(s_stateProgram, GetKernelCopyInput(), 4), 0);
    EXPECT_EQ(s_barrierCount, 0u);
    Bind(s_stateProgram.Input, m_a, 0, 256); // the first write
    ASSERT_EQ(Run(s_stateProgram, GetKernelCopyInput(), 4), 0);
    EXPECT_EQ(s_barrierCount, 1u);
    EXPECT_EQ(read(m_b, 255), 10u);
}

TEST_F(ShaderState, AnUnchangedUniformIsUploadedOnce)
{
    Bind(s_stateProgram.Output, m_a);
    // Has to differ from 5 and 9, which other tests give to Value. A variant compiled earlier may
    // still hold its last number, and an unchanged number is not uploaded, so a repeated one could
    // give no upload at all.
    const UInt32 value = 7;
    s_stateProgram.setValue(s_stateProgram.Value, &value, 4);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue()), 0);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue()), 0);
    UInt32 uploads = 0;
    for (const auto& upload : s_uniformUploads)
        uploads += upload.second == value ? 1 : 0;
    EXPECT_EQ(uploads, 1u);
    EXPECT_EQ(read(m_a, 0), value);
}

TEST_F(ShaderState, BuiltInsCarryTheEngineValuesAndShadowNamesakeParameters)
{
    Application& application = ZorvaTest::GetTestApplication();
    application.m_frameIndex = 42;
    Bind(s_stateProgram.Output, m_a);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteBuiltIns()), 0);
    EXPECT_EQ(read(m_a, 0), 42u);
    float viewProjection00 = 0.0f, screenWidth = 0.0f;
    // The kernel stored the floats as bits with floatBitsToUint. Copying the bits back involves no
    // conversion, which is why the comparisons can be exact.
    const UInt32 viewBits = read(m_a, 1), widthBits = read(m_a, 2);
    std::memcpy(&viewProjection00, &viewBits, 4);
    std::memcpy(&screenWidth, &widthBits, 4);
    EXPECT_EQ(viewProjection00, Rendering::Internal::ViewConstants::GetInstance().m_viewProjection[0][0]);
    EXPECT_EQ(screenWidth, float(application.getWindowWidth()));
    application.m_frameIndex = 0;

    const CompiledProgram& compiled = s_stateProgram.getCompiledComputeProgram(GetKernelWriteBuiltIns());
    ASSERT_NE(compiled.m_parameters, nullptr);
    // The built-ins come first in the table, at the positions of their BUILT_IN_ constants, and
    // the program's own parameters follow. A row stays in place even when its parameter is not
    // active, as Eye shows with location -1 and the absent type.
    ASSERT_EQ(compiled.m_parameterCount, BUILT_IN_COUNT + s_stateProgram.m_parameterCount);
    const CompiledParameter* table = compiled.m_parameters;
    EXPECT_EQ(table[BUILT_IN_FRAME].m_glType, GLenum(GL_UNSIGNED_INT));
    EXPECT_EQ(table[BUILT_IN_COUNT + s_stateProgram.Frame].m_location, -1) << "the built-in entry takes the name";
    EXPECT_EQ(table[BUILT_IN_EYE].m_location, -1);
    EXPECT_EQ(table[BUILT_IN_EYE].m_glType, CompiledParameter::kAbsentType);
    EXPECT_EQ(table[BUILT_IN_COUNT + s_stateProgram.Output].m_glType, GLenum(GL_SHADER_STORAGE_BLOCK));
}

TEST_F(ShaderState, BlocksDeclaredOnOneBindingAreSpreadInTheProgram)
{
    Bind(s_stateProgram.Output, m_a);
    Bind(s_stateProgram.Input, m_b);
    // Both blocks say binding = 0 in the GLSL. If that were kept, one binding point would have to
    // serve two different buffers, and the kernel would read from the buffer it writes.
    ASSERT_EQ(Run(s_stateProgram, GetKernelCopyInput()), 0);
    const CompiledProgram& compiled = s_stateProgram.getCompiledComputeProgram(GetKernelCopyInput());
    const CompiledParameter& output = compiled.m_parameters[BUILT_IN_COUNT + s_stateProgram.Output];
    const CompiledParameter& input = compiled.m_parameters[BUILT_IN_COUNT + s_stateProgram.Input];
    EXPECT_EQ(output.m_binding, 0u);
    EXPECT_EQ(input.m_binding, 1u);
    const GLenum property = GL_BUFFER_BINDING;
    // Starts at -1 so that a failed query cannot pass for a binding. For a storage block,
    // m_location holds the block's resource index, which is what this query takes.
    GLint binding = -1;
    glGetProgramResourceiv(compiled.m_program, GL_SHADER_STORAGE_BLOCK, GLuint(input.m_location), 1, &property, 1,
                           nullptr, &binding);
    EXPECT_EQ(binding, 1);
}

TEST_F(ShaderState, DispatchIdNamesTheCommandOfASubmittedRange)
{
    ZorvaTest::GetTestApplication();
    ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
    RenderInterface::BeginFrame();
    const BufferRange commands = RenderInterface::AllocateDispatchCommands(3);
    auto* mapped = static_cast<DispatchCommand*>(commands.getMappedData());
    ASSERT_NE(mapped, nullptr);
    // One group of one invocation per command, so the invocation ids are 0 in all three and
    // DispatchId has to tell them apart. Command i writes i + 1 into word i, giving 1, 2 and 3.
    for (UInt32 i = 0; i < 3; ++i)
        mapped[i] = {1, 1, 1};
    Bind(s_stateProgram.Output, m_a);
    RenderInterface::s_program = &s_stateProgram;
    RenderInterface::s_computePipelineState = GetKernelWriteDispatchId()->m_computePipelineState;
    EXPECT_EQ(RenderInterface::Submit(commands), 0);
    EXPECT_EQ(read(m_a, 0), 1u);
    EXPECT_EQ(read(m_a, 1), 2u);
    EXPECT_EQ(read(m_a, 2), 3u);
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(ShaderState, AnOrthographicCameraCompilesItsOwnVariant)
{
    // The camera is global, so a copy is kept to restore it. The first dispatch expects the branch
    // without USE_ORTHO, so the camera must not start out orthographic. The view constants are
    // updated after each change, to bring them in line with the camera before more work is
    // dispatched.
    const Camera saved = s_currentCamera;
    Bind(s_stateProgram.Output, m_a);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteOrtho()), 0);
    EXPECT_EQ(read(m_a, 0), 2u);
    s_currentCamera.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    s_currentCamera.m_eye = glm::vec3(0.0f, 0.0f, 5.0f);
    Rendering::Internal::ViewConstants::GetInstance().update();
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteOrtho()), 0);
    EXPECT_EQ(read(m_a, 0), 1u);
    s_currentCamera = saved;
    Rendering::Internal::ViewConstants::GetInstance().update();

    // Counts the cache entries of this kernel, which no other test here dispatches. Two entries
    // mean that the orthographic variant was added beside the first one and did not replace it.
    UInt32 variants = 0;
    for (const auto& entry : g_compiledComputePrograms.m_entries)
        variants += entry.first.m_kernelId == GetKernelWriteOrtho()->m_id ? 1 : 0;
    EXPECT_EQ(variants, 2u);
}

TEST_F(ShaderState, ParametersThatCannotBeBoundAreReportedAndSkipped)
{
    ZorvaTest::LogCapture log;
    // An unset storage block says nothing.
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue()), 0);
    EXPECT_EQ(log.failureCount(), 0u);

    // Sets four bytes where the shader has a storage block. The dispatch still returns 0: the
    // mismatch is reported and the parameter left out, without stopping the kernel.
    const UInt32 value = 3;
    s_stateProgram.setValue(s_stateProgram.Output, &value, 4);
    ASSERT_EQ(Run(s_stateProgram, GetKernelWriteValue()), 0);
    EXPECT_TRUE(log.contains("Assigning non-matching buffer type to shader storage buffer shader parameter `Output'"));

    Bind(s_stateProgram.Output, m_a);
    ASSERT_EQ(Run(s_stateProgram, GetKernelUseBig()), 0);
    EXPECT_TRUE(log.contains("Unsupported type 36680 was found for shader parameter `Big'"));
}

TEST_F(ShaderState, AStageThatDoesNotCompileIsCachedAsUnusableAndReportedOnce)
{
    ZorvaTest::LogCapture log;
    EXPECT_EQ(Run(s_brokenProgram, GetKernelBroken()), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(log.contains("Failed to compile shader program object for program `ZorvaTestBroken' and kernel `Broken' with logs:\n> "));
    EXPECT_TRUE(log.contains("Program `ZorvaTestBroken' has no usable compiled program for kernel `Broken'"));
    // The failure is kept as an entry with program 0 and no parameter table, so code that uses
    // such an entry has to check for that before it reads m_parameters.
    const CompiledProgram& compiled = s_brokenProgram.getCompiledComputeProgram(GetKernelBroken());
    EXPECT_EQ(compiled.m_program, 0u);
    EXPECT_EQ(compiled.m_parameters, nullptr);

    log.clear();
    EXPECT_EQ(Run(s_brokenProgram, GetKernelBroken()), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(log.failureCount(), 0u) << "no second compile and no second report";
}

// A report keeps its first two thousand characters; the compiler's warnings ahead of its error
// (one per line below, and the header's optional extensions) are told after it.
TEST_F(ShaderState, AFailedCompileReportsItsErrorAheadOfTheWarnings)
{
    std::string source = "_kernel void Noisy()\n{\n";
    // Mixing the unsigned index with a signed 1 draws a warning for each of these lines. They
    // stand ahead of the undeclared name, so a log in source order would have the error last,
    // behind 40 warnings.
    for (int i = 0; i < 40; ++i)
        source += "    uint w" + std::to_string(i) + " = gl_LocalInvocationIndex & 1;\n";
    source += "    w0 = undeclaredValue;\n}\n";
    ZorvaTest::LoadStageSource(s_noisyProgram.m_computeSource, source.c_str());
    ZorvaTest::LogCapture log;
    EXPECT_EQ(Run(s_noisyProgram, GetKernelNoisy()), ERROR_CODE_INVALID_DATA);
    const std::vector<std::string> messages = log.messages();
    ASSERT_FALSE(messages.empty());
    const std::string& report = messages[0];
    ASSERT_NE(report.find("Failed to compile shader program object for program `ZorvaTestNoisy'"), std::string::npos);
    const size_t error = report.find("error: `undeclaredValue' undeclared");
    ASSERT_NE(error, std::string::npos) << report;
    const size_t warning = report.find("warning:");
    // npos is larger than a real position, so without this check the comparison below would also
    // pass with no warning in the report.
    EXPECT_NE(warning, std::string::npos) << "the warnings follow while they fit";
    EXPECT_LT(error, warning) << report;
}

// The same for a stage that compiles but does not link (a function declared and never defined):
// the link's error comes ahead of the warnings a driver gave before it.
TEST_F(ShaderState, AFailedLinkReportsItsErrorAheadOfTheWarnings)
{
    ZorvaTest::LoadStageSource(s_unlinkedProgram.m_computeSource,
                               "float Undefined(float x);\n_kernel void Unlinked() { float y = Undefined(1.0); }\n");
    // The lines have 54 or 55 characters, 10 * 54 + 30 * 55 = 2190 in total, which is more than a
    // report keeps. An error left behind them would be cut off.
    for (int i = 0; i < 40; ++i)
        s_linkWarnings += "warning: the driver's remark number " + std::to_string(i) + " on this program\n";
    s_realGetProgramiv = __glewGetProgramiv;
    s_realGetProgramInfoLog = __glewGetProgramInfoLog;
    __glewGetProgramiv = WarningGetProgramiv;
    __glewGetProgramInfoLog = WarningGetProgramInfoLog;
    ZorvaTest::LogCapture log;
    // The result is stored and checked once the real functions are back, because a failing ASSERT
    // leaves the test at once and would leave the wrappers installed.
    const ErrorCode code = Run(s_unlinkedProgram, GetKernelUnlinked());
    __glewGetProgramiv = s_realGetProgramiv;
    __glewGetProgramInfoLog = s_realGetProgramInfoLog;
    EXPECT_EQ(code, ERROR_CODE_INVALID_DATA);
    const std::vector<std::string> messages = log.messages();
    ASSERT_FALSE(messages.empty());
    const std::string& report = messages[0];
    ASSERT_NE(report.find("Failed to link shader program object for program `ZorvaTestUnlinked'"), std::string::npos)
        << report;
    const size_t error = report.find("error: unresolved reference to function `Undefined'");
    ASSERT_NE(error, std::string::npos) << report;
    const size_t warning = report.find("warning:");
    EXPECT_NE(warning, std::string::npos) << "the warnings follow while they fit";
    EXPECT_LT(error, warning) << report;
}

TEST_F(ShaderState, AGeometryStageThatDoesNotLinkIsLeftOut)
{
    ZorvaTest::LoadStageSource(s_graphicsProgram.m_vertexSource,
              "out vec4 color;\n_kernel void Render() { color = vec4(1.0); gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    // Reads an input no vertex stage writes: it compiles, but no program with it links.
    ZorvaTest::LoadStageSource(s_graphicsProgram.m_geometrySource,
              "layout(points) in;\nlayout(points, max_vertices = 1) out;\nin vec4 missing[];\nout vec4 color;\n"
              "_kernel void Render() { color = missing[0]; gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n");
    ZorvaTest::LoadStageSource(s_graphicsProgram.m_fragmentSource,
              "in vec4 color;\nout vec4 fragment;\n_kernel void Render() { fragment = color; }\n");
    ZorvaTest::LogCapture log;
    // Compiles and links without drawing. The three stages do not link together, so the vertex and
    // fragment stages are linked as a pair. Their color variables agree in name and type, which
    // lets the pair fit without the geometry stage between them.
    const CompiledProgram& compiled = s_graphicsProgram.getCompiledGraphicsProgram(GetKernelRender());
    ASSERT_NE(compiled.m_program, 0u);
    EXPECT_EQ(log.failureCount(), 0u);
    GLint attached = 0;
    glGetProgramiv(compiled.m_program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    GLint geometryOutput = 0;
    // GL raises GL_INVALID_OPERATION when this is asked of a program without a geometry stage.
    // Reading the error also clears it, so it does not carry over into later checks.
    glGetProgramiv(compiled.m_program, GL_GEOMETRY_VERTICES_OUT, &geometryOutput);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION)) << "no geometry stage in the program";
}

namespace
{
struct BuiltInsProgram : ProgramDeclaration<BuiltInsProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestBuiltIns";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
};
BuiltInsProgram s_builtInsProgram;

struct CachesProgram : ProgramDeclaration<CachesProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestCaches";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
};
CachesProgram s_cachesProgram;

// Every built-in but the sampler arrays, in its default form.
constexpr const char* kBuiltInsSource = R"(
#define FW_USE_EYE
#define FW_USE_FRAME
#define FW_USE_DISPATCH_ID
#define FW_USE_REPROJECTION
#define FW_USE_VIEW
#define FW_USE_VIEW_INVERSE
#define FW_USE_PREVIOUS_VIEW
#define FW_USE_PREVIOUS_VIEW_INVERSE
#define FW_USE_PROJECTION
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_PROJECTION
#define FW_USE_PREVIOUS_PROJECTION_INVERSE
#define FW_USE_VIEW_PROJECTION
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_VIEW_PROJECTION
#define FW_USE_PREVIOUS_VIEW_PROJECTION_INVERSE
#define FW_USE_ASPECT
#define FW_USE_FOV_Y
#define FW_USE_NEAR_FAR
#define FW_USE_NEAR_TIMES_FAR
#define FW_USE_FAR_MINUS_NEAR
#define FW_USE_FAR_MINUS_NEAR_INVERSE
#define FW_USE_SCREEN_WIDTH_HEIGHT
#define FW_USE_SCREEN_WIDTH_HEIGHT_INVERSE
#define FW_USE_VIEWPORT_XY
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#define FW_USE_VIEWPORT_WIDTH_HEIGHT_INVERSE
#define FW_USE_LIGHT_BUFFER
#define FW_USE_AREA_LIGHT_BUFFER
#define FW_USE_LIGHT_LIST_BUFFER
#define FW_USE_BRDF_BUFFER
#define FW_USE_LTC_AMP_BUFFER
#define FW_USE_LTC_MAT_BUFFER
#define FW_USE_ENVIRONMENT_BUFFER
#define FW_USE_IRRADIANCE_BUFFER
#define FW_USE_SKYLIGHT_INTENSITY
#define FW_USE_MATERIAL_BUFFER
#define FW_USE_TILE_BUFFER
#define FW_USE_MAX_LIGHT_COUNT_PER_TILE
#define FW_USE_TILE_COUNT
#define FW_USE_RANDOM_BUFFER
#define FW_USE_DIFFUSE_BUFFER
#define FW_USE_OCCLUSION_BUFFER
#define FW_USE_RANKING_TILE_BUFFER
#define FW_USE_SCRAMBLING_TILE_BUFFER
#define FW_USE_SOBOL_BUFFER
#define FW_USE_SHADOW_BUFFER
#define FW_USE_SHADOW_SPLIT_BUFFER
#define FW_USE_SHADOW_MATRIX_BUFFER
#define FW_USE_Z_BIN_BUFFER
#include "BuiltIns.glsl"

layout(std430) buffer Output { float outputValues[]; };

_kernel void AllButTheCaches()
{
    mat4 m = Reprojection + View + ViewInverse + PreviousView + PreviousViewInverse + Projection + ProjectionInverse
           + PreviousProjection + PreviousProjectionInverse + ViewProjection + ViewProjectionInverse
           + PreviousViewProjection + PreviousViewProjectionInverse;
    float values = m[0][0] + Eye.x + float(Frame + DispatchId + MaxLightCountPerTile + TileCount.x) + Aspect + FovY
                 + NearFar.x + NearTimesFar + FarMinusNear + FarMinusNearInverse + ScreenWidthHeight.x
                 + ScreenWidthHeightInverse.x + ViewportXY.x + ViewportWidthHeight.x + ViewportWidthHeightInverse.x
                 + SkylightIntensity;
    vec4 texels = texelFetch(LightBuffer, 0) + texelFetch(AreaLightBuffer, 0) + texelFetch(LightListBuffer, 0)
                + texture(BrdfBuffer, vec2(0.5)) + texture(LtcAmpBuffer, vec2(0.5)) + texture(LtcMatBuffer, vec2(0.5))
                + texture(EnvironmentBuffer, vec3(1.0)) + texture(IrradianceBuffer, vec3(1.0))
                + texelFetch(MaterialBuffer, 0) + texelFetch(TileBuffer, 0) + texelFetch(RandomBuffer, 0)
                + texture(DiffuseBuffer, vec2(0.5)) + texture(OcclusionBuffer, vec2(0.5))
                + texelFetch(RankingTileBuffer, 0) + texelFetch(ScramblingTileBuffer, 0) + texelFetch(SobolBuffer, 0)
                + texture(ShadowBuffer, vec3(0.5)) + texelFetch(ShadowSplitBuffer, 0) + texelFetch(ShadowMatrixBuffer, 0)
                + texelFetch(ZBinBuffer, 0);
    outputValues[0] = values + texels.x;
}
)";
// A linker drops uniforms that do not affect the result, and a dropped one shows up with location
// -1. The kernel therefore adds the built-ins it asks for into the one value it writes.
FW_DECLARE_KERNEL(AllButTheCaches, 1, 1, 1)

// The sampler arrays, which bring every buffer built-in that has one in its storage form.
constexpr const char* kCachesSource = R"(
#define FW_USE_LIGHT_BUFFER
#define FW_USE_AREA_LIGHT_BUFFER
#define FW_USE_LIGHT_LIST_BUFFER
#define FW_USE_MATERIAL_BUFFER
#define FW_USE_TILE_BUFFER
#define FW_USE_SHADOW_SPLIT_BUFFER
#define FW_USE_SHADOW_MATRIX_BUFFER
#define FW_USE_Z_BIN_BUFFER
#define FW_USE_SHADOW_ATLAS
#define FW_USE_BUFFER_CACHE
#define FW_USE_TEXTURE_CACHE
#define FW_USE_VOLUME_CACHE
#include "BuiltIns.glsl"

layout(std430) buffer Output { float outputValues[]; };

// Each buffer's last element, where it has one.
#define LAST_TEXEL(Name) (Name##Size() > 0 ? Fetch##Name(Name##Size() - 1) : vec4(0.0))
#define LAST_WORD(Name) (Name##Size() > 0 ? Fetch##Name(Name##Size() - 1) : 0u)
#define LAST_CACHED(slot) \
    (BufferCacheSize(bufferCache[slot]) > 0 ? FetchBufferCache(bufferCache[slot], BufferCacheSize(bufferCache[slot]) - 1) : vec4(0.0))

_kernel void BuffersAsStorage()
{
    vec4 texels = LAST_TEXEL(LightBuffer) + LAST_TEXEL(AreaLightBuffer) + LAST_TEXEL(MaterialBuffer)
                + LAST_TEXEL(ShadowSplitBuffer) + LAST_TEXEL(ShadowMatrixBuffer) + LAST_CACHED(0) + LAST_CACHED(3);
    uint words = LAST_WORD(LightListBuffer) + LAST_WORD(TileBuffer) + LAST_WORD(ZBinBuffer);
    outputValues[0] = texels.x + float(words);
}
_kernel void ShadowAndVolumeCaches()
{
    outputValues[0] = texture(ShadowAtlas[0], vec4(0.5)) + texture(ShadowAtlas[15], vec4(0.5))
                    + texture(VolumeCache[0], vec3(0.5)).x + texture(VolumeCache[15], vec3(0.5)).x;
}
_kernel void TextureCaches()
{
    outputValues[0] = texture(TextureCache[0], vec3(0.5)).x + texture(TextureCache[19], vec3(0.5)).x
                    + float(TextureCacheSize[0].z + TextureCacheSize[19].z);
}
)";
// The three kernels share one source, and each keeps active the built-ins it reads, so the test
// adds up what it finds across them. Reading the first and last elements of the sampler arrays
// keeps the linker from reporting them shorter: the use of ShadowAtlas[15] calls for 16 elements.
FW_DECLARE_KERNEL(BuffersAsStorage, 1, 1, 1)
FW_DECLARE_KERNEL(ShadowAndVolumeCaches, 1, 1, 1)
FW_DECLARE_KERNEL(TextureCaches, 1, 1, 1)

struct MixedProgram : ProgramDeclaration<MixedProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestMixedBuiltIns";
};
MixedProgram s_mixedProgram;

// The kernel is empty, so a failure to compile has to come from the header, where the texture
// cache meets a built-in that has no storage form.
constexpr const char* kMixedSource = R"(
#define FW_USE_TEXTURE_CACHE
#define FW_USE_SOBOL_BUFFER
#include "BuiltIns.glsl"
_kernel void Mixed() {}
)";
FW_DECLARE_KERNEL(Mixed, 1, 1, 1)
} // namespace

// The resources of later subsystems are absent for now: every built-in still links in its
// declared form, gets units of its own and installs (binding nothing) without a report. A
// program with sampler arrays holds no sampler buffer: its buffer built-ins are storage blocks.
TEST_F(ShaderState, EveryBuiltInLinksInItsFormAndInstalls)
{
    ZorvaTest::LoadStageSource(s_builtInsProgram.m_computeSource, kBuiltInsSource);
    ZorvaTest::LoadStageSource(s_cachesProgram.m_computeSource, kCachesSource);
    StorageBuffer<float> output;
    ASSERT_EQ(output.create(1, CPU_ACCESS_MODE_READ), 0);
    s_builtInsProgram.setResource(s_builtInsProgram.Output, ShaderResourceAccess{&output, nullptr, 0, 0, 0});
    s_cachesProgram.setResource(s_cachesProgram.Output, ShaderResourceAccess{&output, nullptr, 0, 0, 0});
    ZorvaTest::LogCapture log;
    // Counts, per built-in, the kernels in which it is active. No single kernel here uses them
    // all, so the totals are checked after the loop.
    UInt32 seen[BUILT_IN_COUNT] = {};
    const std::pair<Program*, Kernel*> kernels[] = {{&s_builtInsProgram, GetKernelAllButTheCaches()},
                                                    {&s_cachesProgram, GetKernelBuffersAsStorage()},
                                                    {&s_cachesProgram, GetKernelShadowAndVolumeCaches()},
                                                    {&s_cachesProgram, GetKernelTextureCaches()}};
    for (const auto& [program, kernel] : kernels)
    {
        ASSERT_EQ(Run(*program, kernel), 0) << kernel->m_name;
        const CompiledProgram& compiled = program->getCompiledComputeProgram(kernel);
        const CompiledParameter* table = compiled.m_parameters;
        ASSERT_NE(table, nullptr);
        if (program == &s_cachesProgram)
        {
            EXPECT_EQ(ZorvaTest::CountSamplerBuffers(compiled.m_program), 0) << kernel->m_name;
        }
        // Made anew for each kernel, as units have to be distinct within one program but may be
        // used again by the next.
        std::vector<bool> units(192, false);
        for (UInt32 i = 0; i < BUILT_IN_COUNT; ++i)
        {
            if (table[i].m_location == -1)
                continue;
            ++seen[i];
            // The exceptions are the sampler arrays themselves and the sizes that go with the
            // texture cache; whatever else is active in this program must have become a storage
            // block.
            if (program == &s_cachesProgram && i != BUILT_IN_SHADOW_ATLAS && i != BUILT_IN_TEXTURE_CACHE &&
                i != BUILT_IN_VOLUME_CACHE && i != BUILT_IN_TEXTURE_CACHE_SIZE)
            {
                EXPECT_EQ(table[i].m_glType, UInt32(GL_SHADER_STORAGE_BLOCK)) << g_builtInParameterNames[i];
            }
            if (Rendering::Internal::GetBindingClass(table[i].m_glType) != 1)
                continue;
            // An array takes m_count units in a row from m_binding: a binding of 5 and a count of
            // 4 claim units 5, 6, 7 and 8. The range check is an ASSERT because the lines after it
            // index the vector.
            for (UInt32 k = 0; k < table[i].m_count; ++k)
            {
                ASSERT_LT(table[i].m_binding + k, units.size());
                EXPECT_FALSE(units[table[i].m_binding + k]) << g_builtInParameterNames[i] << " shares a unit";
                units[table[i].m_binding + k] = true;
            }
        }
        if (kernel == GetKernelBuffersAsStorage())
        {
            EXPECT_EQ(table[BUILT_IN_BUFFER_CACHE].m_count, 4u) << "the four slots, whichever the kernel reads";
        }
    }
    for (UInt32 i = 0; i < BUILT_IN_COUNT; ++i)
        EXPECT_GE(seen[i], 1u) << g_builtInParameterNames[i];
    // Checked before the mixed program runs, since that one is meant to add a failure to the same
    // log.
    EXPECT_EQ(log.failureCount(), 0u);
    // The buffer holds a float that read returns as bits, and 0.0 has the bits 0. The value comes
    // from TextureCaches, the last kernel to run.
    EXPECT_EQ(read(output, 0), 0u) << "absent resources read as zero";

    // A built-in that exists only as a sampler buffer does not compile beside sampler arrays.
    ZorvaTest::LoadStageSource(s_mixedProgram.m_computeSource, kMixedSource);
    EXPECT_NE(Run(s_mixedProgram, GetKernelMixed()), 0);
    EXPECT_TRUE(log.contains("keep them out of programs with sampler arrays"));
}
} // namespace ShaderStateGLTest

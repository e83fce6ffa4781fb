// Exclusive scan and min/max reduction of 32-bit elements on the GPU, in up to three levels of
// 1024 elements per group, with temporaries from GPU scratch memory.

#include "Framework/Rendering/GpuPrimitives.h"

#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"

#include <cstring>

namespace Framework::Rendering
{
namespace Internal
{
// Shared by the scan and the reduction. Each sets it for the length of one call, on exactly when a
// count buffer was passed.
ContextSwitch g_hasCountSwitch("HAS_COUNT");

// Unsets a single parameter and leaves the others bound, where reflect() would put back the whole
// program. An index beyond the program's parameters is ignored.
void ResetParameter(Program& program, UInt32 index)
{
    if (index >= program.m_parameterCount)
        return;
    ShaderParameter& parameter = program.m_parameters[index];
    parameter.m_type = SHADER_PARAMETER_TYPE_UNSET;
    std::memset(parameter.m_value, 0, sizeof(parameter.m_value));
}

// Expects s_program and its parameters to be set already; only the pipeline state is chosen here.
// The text is used for the error report alone.
ErrorCode DispatchKernel(Kernel* kernel, UInt32 numGroupsX, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}
} // namespace Internal

namespace
{
using Internal::DispatchKernel;
using Internal::ToResourceAccess;
using Internal::WholeRange;

// Elements one group scans or reduces. It is also the factor between levels: each group leaves one
// partial result for the level above.
constexpr UInt32 kGroupElements = 1024;
// The distribution covers half as many elements per group, so a full block of 1024 takes two
// distribution groups.
constexpr UInt32 kDistributeGroupElements = 512;
// 1024 * 1024 * 1024, the most that three levels can cover. Raising it would need a fourth level
// in both the scan and the reduction.
constexpr UInt32 kMaxElements = 1u << 30;

// Rounds up without forming count + size - 1, which could wrap for large counts. CeilDivide(1025,
// 1024) is 1 + 1 = 2, CeilDivide(1024, 1024) is 1 and CeilDivide(0, 1024) is 0.
UInt32 CeilDivide(UInt32 count, UInt32 size) { return count / size + (count % size != 0 ? 1 : 0); }

// A range without a buffer counts as not created, so the pointer is tested before it is used.
bool IsCreated(const BufferRange& range)
{
    const BufferBase* buffer = range.getBuffer();
    return buffer != nullptr && buffer->isCreated();
}

// Parameters of the scan kernels. Each data buffer has a uint and a float name, and bind() sets
// both to the same range, so the calling code is the same for either element type.
struct ScanExclusiveProgram : ProgramDeclaration<ScanExclusiveProgram>
{
    static constexpr const char* kProgramName = "ScanExclusive";
    // The distribution adds the blocks' sums to what the block scan wrote.
    ShaderParameterIndex DestinationBuffer_uint{this, "DestinationBuffer_uint", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DestinationBuffer_float{this, "DestinationBuffer_float", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex SourceBuffer_uint{this, "SourceBuffer_uint"};
    ShaderParameterIndex SourceBuffer_float{this, "SourceBuffer_float"};
    // Read and written: the block scan stores one sum per block here, and the distribution later
    // reads those sums back.
    ShaderParameterIndex PartialScanBuffer_uint{this, "PartialScanBuffer_uint", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PartialScanBuffer_float{this, "PartialScanBuffer_float", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex Count{this, "Count"};
    ShaderParameterIndex CountBuffer{this, "CountBuffer"};
    // Filled by WriteScanArgs with one element count per level, then kept bound for the levels
    // that follow.
    ShaderParameterIndex ScanCountBuffer{this, "ScanCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    // Selects which entry of ScanCountBuffer belongs to the level being dispatched.
    ShaderParameterIndex CountIndex{this, "CountIndex"};

    // One level: Count, destination and source, and the partial sums when the step has them.
    void bind(UInt32 count, const BufferRange& destination, const BufferRange& source, const BufferRange* partial)
    {
        setValue(Count, &count, 4);
        setResource(DestinationBuffer_uint, ToResourceAccess(destination));
        setResource(DestinationBuffer_float, ToResourceAccess(destination));
        setResource(SourceBuffer_uint, ToResourceAccess(source));
        setResource(SourceBuffer_float, ToResourceAccess(source));
        // Without partial sums the previous binding simply stays, until a later bind() or
        // reflect() replaces it.
        if (partial != nullptr)
        {
            setResource(PartialScanBuffer_uint, ToResourceAccess(*partial));
            setResource(PartialScanBuffer_float, ToResourceAccess(*partial));
        }
    }
};
ScanExclusiveProgram s_scanProgram;

// With 128 threads per group, a scan group of 1024 elements comes to 8 per thread and a
// distribution group of 512 to 4. WriteScanArgs runs as a single thread.
FW_DECLARE_KERNEL(ScanExclusiveSum_uint, 128, 1, 1)
FW_DECLARE_KERNEL(ScanExclusiveSumPart_uint, 128, 1, 1)
FW_DECLARE_KERNEL(DistributePartSums_uint, 128, 1, 1)
FW_DECLARE_KERNEL(ScanExclusiveSum_float, 128, 1, 1)
FW_DECLARE_KERNEL(ScanExclusiveSumPart_float, 128, 1, 1)
FW_DECLARE_KERNEL(DistributePartSums_float, 128, 1, 1)
FW_DECLARE_KERNEL(WriteScanArgs, 1, 1, 1)

const RenderInterface::ScanKernels& GetUintScanKernels()
{
    // Fetched on the first call and kept, so the returned reference stays valid. The order must
    // match the members of ScanKernels: whole scan, block scan, distribution.
    static const RenderInterface::ScanKernels s_kernels = {
        GetKernelScanExclusiveSum_uint(), GetKernelScanExclusiveSumPart_uint(), GetKernelDistributePartSums_uint()};
    return s_kernels;
}

const RenderInterface::ScanKernels& GetFloatScanKernels()
{
    static const RenderInterface::ScanKernels s_kernels = {
        GetKernelScanExclusiveSum_float(), GetKernelScanExclusiveSumPart_float(), GetKernelDistributePartSums_float()};
    return s_kernels;
}

// Parameters of the min/max kernels, with the same pairs of uint and float names as the scan.
struct ReduceProgram : ProgramDeclaration<ReduceProgram>
{
    static constexpr const char* kProgramName = "Reduce";
    // Write only, unlike the scan's: no pass reads its own destination. A partial result is read
    // by the next pass as its source.
    ShaderParameterIndex DestinationBuffer_uint{this, "DestinationBuffer_uint", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DestinationBuffer_float{this, "DestinationBuffer_float", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex SourceBuffer_uint{this, "SourceBuffer_uint"};
    ShaderParameterIndex SourceBuffer_float{this, "SourceBuffer_float"};
    ShaderParameterIndex CountBuffer{this, "CountBuffer"};
    // Stays at the element count of the original source in every pass; it is not replaced by the
    // number of partial results.
    ShaderParameterIndex Count{this, "Count"};
    // Level of the reduction: 0 reads the caller's source, 1 and 2 read the partial results of the
    // pass before.
    ShaderParameterIndex Pass{this, "Pass"};

    // Sets only what changes between passes. Reduce() sets Count, and CountBuffer if there is one,
    // beforehand.
    void bind(UInt32 pass, const BufferRange& destination, const BufferRange& source)
    {
        setValue(Pass, &pass, 4);
        setResource(DestinationBuffer_uint, ToResourceAccess(destination));
        setResource(DestinationBuffer_float, ToResourceAccess(destination));
        setResource(SourceBuffer_uint, ToResourceAccess(source));
        setResource(SourceBuffer_float, ToResourceAccess(source));
    }
};
ReduceProgram s_reduceProgram;

FW_DECLARE_KERNEL(ReduceMax_uint, 128, 1, 1)
FW_DECLARE_KERNEL(ReduceMax_float, 128, 1, 1)
FW_DECLARE_KERNEL(ReduceMin_uint, 128, 1, 1)
FW_DECLARE_KERNEL(ReduceMin_float, 128, 1, 1)
} // namespace

// Scans whole buffers. The range version does the work and its checks, so both buffers must have
// the same element count.
ErrorCode RenderInterface::ScanExclusiveSumBuffers(DataType dataType, BufferBase& destination, BufferBase& source)
{
    const ErrorCode code = ScanExclusiveSum(dataType, WholeRange(destination), WholeRange(source));
    if (code != 0)
        return FW_CALL_FAILED(code, dataType == DATA_TYPE_UINT ? "ScanExclusiveSum(DATA_TYPE_UINT, destination, source)"
                                                               : "ScanExclusiveSum(DATA_TYPE_FLOAT, destination, source)");
    return 0;
}

ErrorCode RenderInterface::ReduceBuffers(bool maximum, DataType dataType, BufferBase& destination, BufferBase& source,
                                         BufferBase* count)
{
    // Indexed by [maximum][0 for uint, 1 for float], so the report names the call that was made.
    static const char* const kCallTexts[2][2] = {
        {"ReduceMin(DATA_TYPE_UINT, destination, source, count)", "ReduceMin(DATA_TYPE_FLOAT, destination, source, count)"},
        {"ReduceMax(DATA_TYPE_UINT, destination, source, count)", "ReduceMax(DATA_TYPE_FLOAT, destination, source, count)"}};
    const ErrorCode code = maximum ? ReduceMax(dataType, WholeRange(destination), WholeRange(source), count)
                                   : ReduceMin(dataType, WholeRange(destination), WholeRange(source), count);
    if (code != 0)
        return FW_CALL_FAILED(code, kCallTexts[maximum ? 1 : 0][dataType == DATA_TYPE_UINT ? 0 : 1]);
    return 0;
}

ErrorCode RenderInterface::ScanExclusiveSum(DataType dataType, const BufferRange& destination, const BufferRange& source,
                                            const BufferRange* count)
{
    // Must come before the choice below, which takes everything other than uint to be float.
    if (dataType != DATA_TYPE_UINT && dataType != DATA_TYPE_FLOAT)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unsupported data type for exclusive scan");
    const ScanKernels* kernels = dataType == DATA_TYPE_UINT ? &GetUintScanKernels() : &GetFloatScanKernels();
    FW_TRY(ScanExclusive(*kernels, destination, source, count));
    return 0;
}

// Scans up through the levels and back down. The block scan writes each block's own running sums
// to the destination and its total to a temporary; scanning those totals gives each block its
// starting offset, which the distribution adds to the block's elements. Up to 1024 elements need
// one scan, up to 1024 * 1024 one set of totals, and more than that a second set over the first.
ErrorCode RenderInterface::ScanExclusive(const ScanKernels& kernels, const BufferRange& destination, const BufferRange& source,
                                         const BufferRange* count)
{
    // Precedes every change of the program or pipeline state, so that the error returns restore
    // them too.
    const Internal::ScopedRenderState renderState;
    if (!IsCreated(destination))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The scan destination buffer was not created properly");
    if (!IsCreated(source))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The scan source buffer was not created properly");
    if (count != nullptr && !IsCreated(*count))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The scan count buffer was not created properly");
    if (destination.m_count != source.m_count)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The sizes of the scan buffers do not match");
    // Zero is not turned away: it takes the single-group branch and dispatches one group with a
    // Count of 0.
    const UInt32 n = destination.m_count;
    if (n > kMaxElements)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The number of elements to scan exceeds the allowed maximum of %u",
                       kMaxElements);

    s_program = &s_scanProgram;
    // For n = 2,000,000 the bottom scan has 1954 groups and the top scan 2, while the
    // distributions have 3907 at the bottom and 4 at the top. For n = 3000 they are 3, 1, 6 and 1,
    // and the top-level numbers go unused.
    const UInt32 scanBottomLevelNumGroups = CeilDivide(n, kGroupElements);
    const UInt32 scanTopLevelNumGroups = CeilDivide(scanBottomLevelNumGroups, kGroupElements);
    const UInt32 distributeBottomLevelNumGroups = CeilDivide(n, kDistributeGroupElements);
    const UInt32 distributeTopLevelNumGroups = CeilDivide(scanBottomLevelNumGroups, kDistributeGroupElements);

    // With a count from the GPU, the levels are those of the whole range, but each dispatch is
    // sized and each level bounded by what WriteScanArgs derived from the count: the element
    // counts of the levels (index 0 to 2) and the commands of the bottom and top scans and the
    // top and bottom distributions (0 to 3).
    const ScopedContextSwitch hasCount(Internal::g_hasCountSwitch, count != nullptr);
    // Stays empty without a count; the level lambda then never touches it.
    BufferRange commands;
    if (count != nullptr)
    {
        BufferRange levelCounts;
        FW_TRY(GpuScratch::Allocate<UInt32>(levelCounts, 3));
        commands = AllocateDispatchCommands(4);
        // A range without a buffer is how the failed allocation shows.
        if (commands.getBuffer() == nullptr)
            return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "AllocateDispatchCommands(4)");
        // WriteScanArgs gets both the size of the whole range and the GPU's count. It must run
        // before the first level, which already depends on its output.
        s_scanProgram.setValue(s_scanProgram.Count, &n, 4);
        s_scanProgram.setResource(s_scanProgram.CountBuffer, ToResourceAccess(*count));
        s_scanProgram.setResource(s_scanProgram.ScanCountBuffer, ToResourceAccess(levelCounts));
        s_scanProgram.setResource(s_scanProgram.DispatchCommandBuffer, ToResourceAccess(commands));
        FW_TRY(DispatchKernel(GetKernelWriteScanArgs(), 1, "Dispatch(1, 1, 1)"));
        // From here on the commands are read by the indirect dispatches, so they must no longer be
        // bound for writing. Only this parameter is reset, because the levels still need
        // ScanCountBuffer.
        Internal::ResetParameter(s_scanProgram, s_scanProgram.DispatchCommandBuffer);
    }
    // Runs one step of the scan with whatever bind() set last. countIndex names the level whose
    // element count applies, and command is the step's slot among the four indirect commands.
    const auto level = [&](Kernel* kernel, UInt32 numGroups, UInt32 countIndex, UInt32 command) -> ErrorCode
    {
        s_scanProgram.setValue(s_scanProgram.CountIndex, &countIndex, 4);
        // A single group has nothing to size, so it is dispatched directly even with a count. This
        // is why the calls with m_sum can pass 0 as their command: it is never read.
        if (count == nullptr || numGroups == 1)
            return DispatchKernel(kernel, numGroups, "Dispatch(numGroups, 1, 1)");
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        // The four commands lie one after another from m_start, so the slot is a plain offset.
        if (const ErrorCode code = DispatchIndirect(commands.m_start + command); code != 0)
            return FW_CALL_FAILED(code, "DispatchIndirect(commands.m_start + command)");
        return 0;
    };

    if (n <= kGroupElements)
    {
        s_scanProgram.bind(n, destination, source, nullptr);
        FW_TRY(level(kernels.m_sum, 1, 0, 0));
    }
    else if (n <= kGroupElements * kGroupElements)
    {
        BufferRange partial;
        // One 32-bit total per block. UInt32 serves the float scan as well, since only the element
        // size matters here.
        FW_TRY(GpuScratch::Allocate<UInt32>(partial, scanBottomLevelNumGroups));
        s_scanProgram.bind(n, destination, source, &partial);
        FW_TRY(level(kernels.m_part, scanBottomLevelNumGroups, 0, 0));
        // The totals are scanned in place. At most 1024 blocks reach this branch, so one group is
        // enough.
        s_scanProgram.bind(scanBottomLevelNumGroups, partial, partial, nullptr);
        FW_TRY(level(kernels.m_sum, 1, 1, 0));
        // Works on the destination alone, since the block scan has already consumed the source.
        // Count goes back to n, because the step covers all elements again.
        s_scanProgram.bind(n, destination, destination, &partial);
        FW_TRY(level(kernels.m_distribute, distributeBottomLevelNumGroups, 0, 3));
    }
    else
    {
        // Totals of the blocks, and totals of the blocks of those totals. For n = 2,000,000 they
        // hold 1954 and 2 elements.
        BufferRange partial1, partial2;
        FW_TRY(GpuScratch::Allocate<UInt32>(partial1, scanBottomLevelNumGroups));
        FW_TRY(GpuScratch::Allocate<UInt32>(partial2, scanTopLevelNumGroups));
        s_scanProgram.bind(n, destination, source, &partial1);
        FW_TRY(level(kernels.m_part, scanBottomLevelNumGroups, 0, 0));
        s_scanProgram.bind(scanBottomLevelNumGroups, partial1, partial1, &partial2);
        FW_TRY(level(kernels.m_part, scanTopLevelNumGroups, 1, 1));
        // The top level always fits one group: n is at most 1024 * 1024 * 1024, which leaves at
        // most 1024 totals here.
        s_scanProgram.bind(scanTopLevelNumGroups, partial2, partial2, nullptr);
        FW_TRY(level(kernels.m_sum, 1, 2, 0));
        // The way down must go from top to bottom. partial1 holds only running sums within its own
        // blocks until partial2 is added, and the last step would otherwise spread incomplete
        // offsets over the destination.
        s_scanProgram.bind(scanBottomLevelNumGroups, partial1, partial1, &partial2);
        FW_TRY(level(kernels.m_distribute, distributeTopLevelNumGroups, 1, 2));
        s_scanProgram.bind(n, destination, destination, &partial1);
        FW_TRY(level(kernels.m_distribute, distributeBottomLevelNumGroups, 0, 3));
    }
    // Drops the bindings of the caller's ranges and the scratch temporaries, which the
    // process-wide program should not keep after the call.
    s_scanProgram.reflect();
    return 0;
}

namespace
{
// ReduceMin and ReduceMax: the kernel of the data type, then the reduction.
ErrorCode ReduceOfType(RenderInterface::DataType dataType, Kernel* uintKernel, Kernel* floatKernel,
                       const char* unsupportedMessage, const BufferRange& destination, const BufferRange& source,
                       BufferBase* count)
{
    // Both the check and the choice of kernel work as in ScanExclusiveSum. The message is passed
    // as an argument to "%s" so that it is never read as a format itself.
    if (dataType != RenderInterface::DATA_TYPE_UINT && dataType != RenderInterface::DATA_TYPE_FLOAT)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "%s", unsupportedMessage);
    Kernel* kernel = dataType == RenderInterface::DATA_TYPE_UINT ? uintKernel : floatKernel;
    FW_TRY(RenderInterface::Reduce(*kernel, destination, source, count));
    return 0;
}
} // namespace

// Both kernels are fetched whichever type is asked for, as they are arguments; ReduceOfType then
// uses one of them.
ErrorCode RenderInterface::ReduceMin(DataType dataType, const BufferRange& destination, const BufferRange& source,
                                     BufferBase* count)
{
    return ReduceOfType(dataType, GetKernelReduceMin_uint(), GetKernelReduceMin_float(),
                        "Unsupported data type for minimum reduction", destination, source, count);
}

ErrorCode RenderInterface::ReduceMax(DataType dataType, const BufferRange& destination, const BufferRange& source,
                                     BufferBase* count)
{
    return ReduceOfType(dataType, GetKernelReduceMax_uint(), GetKernelReduceMax_float(),
                        "Unsupported data type for maximum reduction", destination, source, count);
}

// Shrinks the source by a factor of 1024 per pass until a single group writes the result to the
// destination. Sizes follow the source alone and the destination's is not compared, so the caller
// must provide room for the result.
ErrorCode RenderInterface::Reduce(Kernel& kernel, const BufferRange& destination, const BufferRange& source,
                                  BufferBase* count)
{
    const Internal::ScopedRenderState renderState;
    if (!IsCreated(destination))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The destination buffer was not created properly");
    if (!IsCreated(source))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The source buffer was not created properly");
    if (count != nullptr && !count->isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The count buffer was not created properly");
    const UInt32 n = source.m_count;
    if (n > kMaxElements)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The number of elements to reduce exceeds the allowed maximum of %u",
                       kMaxElements);

    s_program = &s_reduceProgram;
    // The count is a whole buffer here, not a range as in the scan. It reaches the shader only:
    // the dispatches below keep the size of the full source, with no indirect commands.
    if (count != nullptr)
        s_reduceProgram.setResource(s_reduceProgram.CountBuffer, ShaderResourceAccess{count, nullptr, 0, 0, 0});
    s_reduceProgram.setValue(s_reduceProgram.Count, &n, 4);
    const ScopedContextSwitch hasCount(Internal::g_hasCountSwitch, count != nullptr);

    // For n = 3000 there are 3 bottom groups, whose 3 results one more group reduces. For n =
    // 2,000,000 there are 1954 and then 2 groups before the last one.
    const UInt32 reduceBottomLevelNumGroups = CeilDivide(n, kGroupElements);
    const UInt32 reduceTopLevelNumGroups = CeilDivide(reduceBottomLevelNumGroups, kGroupElements);
    if (n <= kGroupElements)
    {
        // One group reads the source and writes the result straight to the destination, without a
        // temporary.
        s_reduceProgram.bind(0, destination, source);
        FW_TRY(DispatchKernel(&kernel, 1, "Dispatch(1, 1, 1)"));
    }
    else if (n <= kGroupElements * kGroupElements)
    {
        BufferRange partial;
        FW_TRY(GpuScratch::Allocate<UInt32>(partial, reduceBottomLevelNumGroups));
        s_reduceProgram.bind(0, partial, source);
        FW_TRY(DispatchKernel(&kernel, reduceBottomLevelNumGroups, "Dispatch(reduceBottomLevelNumGroups, 1, 1)"));
        // The partial results become the source, and pass 1 tells the kernel that it no longer
        // reads the caller's elements.
        s_reduceProgram.bind(1, destination, partial);
        FW_TRY(DispatchKernel(&kernel, 1, "Dispatch(1, 1, 1)"));
    }
    else
    {
        // One temporary per level. Unlike the scan there is no way back down, so each is written
        // once and read once, by the following pass.
        BufferRange partial1, partial2;
        FW_TRY(GpuScratch::Allocate<UInt32>(partial1, reduceBottomLevelNumGroups));
        FW_TRY(GpuScratch::Allocate<UInt32>(partial2, reduceTopLevelNumGroups));
        s_reduceProgram.bind(0, partial1, source);
        FW_TRY(DispatchKernel(&kernel, reduceBottomLevelNumGroups, "Dispatch(reduceBottomLevelNumGroups, 1, 1)"));
        s_reduceProgram.bind(1, partial2, partial1);
        FW_TRY(DispatchKernel(&kernel, reduceTopLevelNumGroups, "Dispatch(reduceTopLevelNumGroups, 1, 1)"));
        // At most 1024 results are left at this point, because n was limited to kMaxElements, so
        // one group finishes the reduction.
        s_reduceProgram.bind(2, destination, partial2);
        FW_TRY(DispatchKernel(&kernel, 1, "Dispatch(1, 1, 1)"));
    }
    // Clears the parameters for the next user of the shared program, as at the end of the scan.
    s_reduceProgram.reflect();
    return 0;
}
} // namespace Framework::Rendering

// Stable least-significant-digit radix sort of 32-bit keys on the GPU: eight passes of a 4-bit
// digit, each a per-block histogram, an exclusive scan of it and a stable scatter.

#include "Framework/Rendering/GpuPrimitives.h"

#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"

namespace Framework::Rendering
{
namespace
{
using Internal::DispatchKernel;
using Internal::ToResourceAccess;

// A block is one ScatterKeys group of 64 threads with 32 keys each.
constexpr UInt32 kGroupSize = 64;
constexpr UInt32 kBlockKeys = kGroupSize * 32;
constexpr UInt32 kDigitCount = 16;

struct SortRadixProgram : ProgramDeclaration<SortRadixProgram>
{
    static constexpr const char* kProgramName = "SortRadix";
    ShaderParameterIndex KeyBuffer{this, "KeyBuffer"};
    ShaderParameterIndex RWKeyBuffer{this, "RWKeyBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ValueBuffer{this, "ValueBuffer"};
    ShaderParameterIndex RWValueBuffer{this, "RWValueBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex HistogramBuffer{this, "HistogramBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex IndirectArgsBuffer{this, "IndirectArgsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex CountBuffer{this, "CountBuffer"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    ShaderParameterIndex Bitshift{this, "Bitshift"};
    ShaderParameterIndex Count{this, "Count"};
};
SortRadixProgram s_sortProgram;

// Values are sorted along with the keys.
ContextSwitch s_writeValuesSwitch("WRITE_VALUES");

FW_DECLARE_KERNEL(BitHistogram, 64, 1, 1)
FW_DECLARE_KERNEL(ScatterKeys, 64, 1, 1)
FW_DECLARE_KERNEL(WriteValues, 64, 1, 1)
FW_DECLARE_KERNEL(WriteNumGroups, 1, 1, 1)

BufferRange WholeRange(BufferBase* buffer) { return buffer != nullptr ? Internal::WholeRange(*buffer) : BufferRange(); }

// A histogram or scatter pass over every block: sized on the GPU with a count buffer.
ErrorCode DispatchBlocks(Kernel* kernel, bool indirect, UInt32 dispatchIndex, UInt32 numBlocks)
{
    if (!indirect)
        return DispatchKernel(kernel, numBlocks, "Dispatch(numBlocks, 1, 1)");
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex); code != 0)
        return FW_CALL_FAILED(code, "DispatchIndirect(dispatchIndex)");
    return 0;
}
} // namespace

ErrorCode RenderInterface::SortRadix(StorageBuffer<UInt32>& keys, StorageBuffer<UInt32>* destination,
                                     StorageBuffer<UInt32>* source, BufferBase* count)
{
    const Internal::ScopedRenderState renderState;
    const UInt32 n = destination != nullptr ? destination->getCapacity() : keys.getCapacity();
    if (!keys.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The keys buffer was not created properly");
    if (destination != nullptr && !destination->isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The destination buffer was not created properly");
    if (source != nullptr && !source->isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The source buffer was not created properly");
    if (count != nullptr && !count->isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The count buffer was not created properly");
    // Fewer keys than values would let every pass run past the end of the keys.
    if ((source != nullptr && source->getCapacity() != n) || keys.getCapacity() < n)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The sizes of the sort buffers do not match");

    const ScopedContextSwitch hasCount(Internal::g_hasCountSwitch, count != nullptr);
    const ScopedContextSwitch writeValues(s_writeValuesSwitch, destination != nullptr);
    SortRadixProgram& program = s_sortProgram;
    s_program = &program;
    if (count != nullptr)
        program.setResource(program.CountBuffer, ShaderResourceAccess{count, nullptr, 0, 0, 0});
    program.setValue(program.Count, &n, 4);

    if (destination != nullptr && source == nullptr)
    {
        program.setResource(program.RWValueBuffer, ToResourceAccess(WholeRange(destination)));
        Kernel* kernel = GetKernelWriteValues();
        FW_TRY(DispatchKernel(kernel, kernel->calculateNumGroupsX(n), "Dispatch(numGroupsX, 1, 1)"));
        Internal::ResetParameter(program, program.RWValueBuffer);
    }

    UInt32 dispatchIndex = 0;
    if (count != nullptr)
    {
        program.setValue(program.GroupSize, &kGroupSize, 4);
        const BufferRange command = AllocateDispatchCommands(1);
        if (command.getBuffer() == nullptr)
            return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "AllocateDispatchCommands(1)");
        program.setResource(program.IndirectArgsBuffer, ToResourceAccess(command));
        FW_TRY(DispatchKernel(GetKernelWriteNumGroups(), 1, "Dispatch(1, 1, 1)"));
        Internal::ResetParameter(program, program.IndirectArgsBuffer);
        dispatchIndex = command.m_start;
    }

    const UInt32 numBlocks = n / kBlockKeys + (n % kBlockKeys != 0 ? 1 : 0);
    BufferRange keyRanges[2] = {WholeRange(&keys), BufferRange()};
    BufferRange valueRanges[2] = {WholeRange(source != nullptr && destination != nullptr ? source : destination),
                                  BufferRange()};
    BufferRange histogram;
    FW_TRY(GpuScratch::Allocate<UInt32>(keyRanges[1], n));
    if (destination != nullptr)
        FW_TRY(GpuScratch::Allocate<UInt32>(valueRanges[1], destination->getCapacity()));
    FW_TRY(GpuScratch::Allocate<UInt32>(histogram, numBlocks * kDigitCount));

    UInt32 current = 0;
    for (UInt32 shift = 0; shift < 32; shift += 4)
    {
        program.setResource(program.KeyBuffer, ToResourceAccess(keyRanges[current]));
        program.setValue(program.Bitshift, &shift, 4);
        program.setResource(program.HistogramBuffer, ToResourceAccess(histogram));
        FW_TRY(DispatchBlocks(GetKernelBitHistogram(), count != nullptr, dispatchIndex, numBlocks));

        program.setResource(program.ValueBuffer, ToResourceAccess(valueRanges[current]));
        // The source is only read: from the second pass on the values ping-pong between the
        // destination and the scratch range, and the eighth pass ends in the destination.
        if (shift == 0)
            valueRanges[0] = WholeRange(destination);
        current = 1 - current;
        program.setResource(program.RWKeyBuffer, ToResourceAccess(keyRanges[current]));
        program.setResource(program.RWValueBuffer, ToResourceAccess(valueRanges[current]));
        s_computePipelineState = GetKernelScatterKeys()->m_computePipelineState;

        {
            // The scan's program reads neither switch: with them off it shares its variants with
            // every other unsigned scan instead of compiling its own.
            const ScopedContextSwitch scanWithoutCount(Internal::g_hasCountSwitch, false);
            const ScopedContextSwitch scanWithoutValues(s_writeValuesSwitch, false);
            FW_TRY(ScanExclusiveSum(DATA_TYPE_UINT, histogram, histogram));
        }
        FW_TRY(DispatchBlocks(GetKernelScatterKeys(), count != nullptr, dispatchIndex, numBlocks));
    }
    program.reflect();
    return 0;
}
} // namespace Framework::Rendering

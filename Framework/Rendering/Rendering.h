#pragma once

#include "Framework/Rendering/Buffer.h"
#include "Framework/ValueTypeRecords.h"

namespace Framework::Rendering
{
class Program;
class Kernel;
class Texture2D;
class ComputePipelineState;
class GraphicsPipelineState;

// OpenGL's indexed indirect draw command.
struct DrawCommand
{
    UInt32 m_indexCount;
    UInt32 m_instanceCount;
    UInt32 m_firstIndex;
    UInt32 m_baseVertex; // signed in GL's reading
    UInt32 m_baseInstance;
};
static_assert(sizeof(DrawCommand) == 20);

// OpenGL's indirect dispatch command.
struct DispatchCommand
{
    UInt32 m_numGroupsX;
    UInt32 m_numGroupsY;
    UInt32 m_numGroupsZ;
};
static_assert(sizeof(DispatchCommand) == 12);

// Five frames of GPU counts read back without stalling: writers bind buffer m_index % 5 as
// the target the GPU writes this frame, and the reader gets the word written five frames ago.
// Goes with an array of five one-element buffers (m_asyncReadbackBuffers by convention).
struct AsyncReadbackState
{
    static constexpr UInt32 kNotStarted = 0xFFFFFFFFu;
    static constexpr UInt32 kBufferCount = 5;

    UInt32 m_index = kNotStarted; // 0..9 once started
    UInt32 m_lastFrameIndex = 0;

    // Moves to the given frame: the first call starts at 0; each new frame steps the index,
    // which runs 0..9 and then wraps to 5. Calls within one frame step it once.
    void advance(UInt32 frameIndex);
    // The buffer the GPU writes this frame.
    UInt32 getWriteIndex() const { return m_index % kBufferCount; }
    // True once the buffer of this frame was written five frames ago.
    bool hasResult() const { return m_index != kNotStarted && m_index >= kBufferCount; }
    // Starts over (for example after acting on a result).
    void restart() { m_index = kNotStarted; }
};

// The capacity for a need read back from the GPU: 1.5 times it rounded up, computed wide and kept
// within `maxCount` (what one storage block binds, say).
inline UInt64 GrowCapacityForNeed(UInt64 need, UInt64 maxCount)
{
    const UInt64 grown = need + (need + 1) / 2;
    return grown < maxCount ? grown : maxCount;
}

// Slot count of the per-frame rings: at most this many frames are in flight.
constexpr UInt32 kFrameRingSize = 5;

// The static facade through which modules issue GPU work. Everything here runs on the thread
// that owns the GL context; ring memory may be filled by workers in disjoint parts of a range
// the main thread allocated.
class RenderInterface
{
public:
    // Ranges in the current slot (frame index mod 5). A slot that overflows grows for good,
    // keeping the ranges handed out earlier in the frame. When the growth cannot be made the
    // failure is reported and the range is empty (null buffer, count 0).
    static BufferRange AllocateDrawCommands(UInt32 count);
    static BufferRange AllocateDispatchCommands(UInt32 count);
    // Counted in 32-bit words of the constant ring: count x sizeof(T) / 4.
    template <typename T>
    static BufferRange AllocateConstantBuffer(UInt32 count)
    {
        static_assert(sizeof(T) % 4 == 0, "constants are whole 32-bit words");
        return AllocateConstantWords(UInt64(count) * (sizeof(T) / 4));
    }

    // Frame boundary, called by the main loop: EndFrame, swap, frame index + 1, BeginFrame.
    static void EndFrame();
    static void BeginFrame();

    enum ClearMask : UInt32
    {
        CLEAR_MASK_COLOR_BUFFER_BIT = 0x4000,
        CLEAR_MASK_DEPTH_BUFFER_BIT = 0x100,
    };

    // Applies s_graphicsPipelineState through the installed-state cache.
    static ErrorCode InstallGraphicsPipelineState();
    // Clears the current state's framebuffer with the GL clear colour and depth.
    static ErrorCode Clear(UInt32 mask);
    // The same with values of its own, the GL clear values untouched: every colour target to
    // `color`, the depth target to `depth`.
    static ErrorCode Clear(UInt32 mask, const float (&color)[4], float depth);
    // Buffer clear and copy on the GPU (counts in elements; copy counts in source elements).
    static ErrorCode Clear(BufferBase& buffer, UInt32 start, UInt32 count);
    static ErrorCode Clear(BufferBase& buffer) { return Clear(buffer, 0, buffer.getCapacity()); }
    static ErrorCode Clear(const BufferRange& range);
    static ErrorCode Copy(BufferBase& destination, UInt32 destinationStart, BufferBase& source, UInt32 sourceStart,
                          UInt32 count);
    static ErrorCode Copy(BufferBase& destination, BufferBase& source);
    static ErrorCode Copy(BufferBase& destination, const BufferRange& range);

    // Indexed indirect draws of this frame's draw commands [start, start + count).
    static ErrorCode Draw(UInt32 start, UInt32 count);
    static ErrorCode DrawLines(UInt32 start, UInt32 count);
    static ErrorCode Dispatch(UInt32 numGroupsX, UInt32 numGroupsY, UInt32 numGroupsZ);
    // Element `dispatchIndex` of this frame's dispatch commands.
    static ErrorCode DispatchIndirect(UInt32 dispatchIndex);
    // A range of draw commands is drawn (Draw); a range of dispatch commands runs one indirect
    // dispatch per command, and kernels read their command's index as "DispatchId".
    static ErrorCode Submit(const BufferRange& commandBuffer);
    static ErrorCode DrawFullscreenQuad();
    // Draws the frame's final image into the window, through the passes `flags` asks for
    // (PresentFlag), and sets the next frame's jitter.
    static ErrorCode Present(Texture2D& colorBuffer, UInt32 flags);

    // Element type of a scan or reduction.
    enum DataType : UInt32
    {
        DATA_TYPE_UINT,
        DATA_TYPE_FLOAT,
    };

    // The three kernels of an exclusive scan of one element type.
    struct ScanKernels
    {
        Kernel* m_sum;        // one group scans up to 1024 elements
        Kernel* m_part;       // blockwise scan, each block's total into the partial sums
        Kernel* m_distribute; // adds the scanned partial sums back
    };

    // Exclusive prefix sums on the GPU: destination[i] = source[0] + ... + source[i - 1]. Up to
    // 2^30 elements in one, two or three levels of 1024; destination may be the source.
    template <typename T>
    static ErrorCode ScanExclusiveSum(StorageBuffer<T>& destination, StorageBuffer<T>& source)
    {
        return ScanExclusiveSumBuffers(GetDataType<T>(), destination, source);
    }
    // `count`, when given, holds in its first element how many leading elements to scan (read on
    // the GPU, at most the ranges' size); the elements past them are left as they are.
    static ErrorCode ScanExclusiveSum(DataType dataType, const BufferRange& destination, const BufferRange& source,
                                      const BufferRange* count = nullptr);
    static ErrorCode ScanExclusive(const ScanKernels& kernels, const BufferRange& destination, const BufferRange& source,
                                   const BufferRange* count = nullptr);

    // Minimum or maximum of the source into element 0 of the destination. `count`, when given,
    // holds the number of valid source elements in its first element (read on the GPU).
    template <typename T>
    static ErrorCode ReduceMin(StorageBuffer<T>& destination, StorageBuffer<T>& source, BufferBase* count = nullptr)
    {
        return ReduceBuffers(false, GetDataType<T>(), destination, source, count);
    }
    template <typename T>
    static ErrorCode ReduceMax(StorageBuffer<T>& destination, StorageBuffer<T>& source, BufferBase* count = nullptr)
    {
        return ReduceBuffers(true, GetDataType<T>(), destination, source, count);
    }
    static ErrorCode ReduceMin(DataType dataType, const BufferRange& destination, const BufferRange& source, BufferBase* count);
    static ErrorCode ReduceMax(DataType dataType, const BufferRange& destination, const BufferRange& source, BufferBase* count);
    static ErrorCode Reduce(Kernel& kernel, const BufferRange& destination, const BufferRange& source, BufferBase* count);

    // Stable least-significant-digit radix sort of 32-bit keys in place (eight passes of four
    // bits). With a destination it receives the values in key order: `source` carried along, or
    // without one the sorting permutation. `count`, when given, holds the number of keys to sort
    // in its first element (read on the GPU); keys beyond it are left alone.
    static ErrorCode SortRadix(StorageBuffer<UInt32>& keys, StorageBuffer<UInt32>* destination = nullptr,
                               StorageBuffer<UInt32>* source = nullptr, BufferBase* count = nullptr);

    static BufferBase s_drawCommandBufferPool[kFrameRingSize];
    static BufferBase s_dispatchCommandBufferPool[kFrameRingSize];
    static BufferBase s_constantBufferPool[kFrameRingSize];

    // The current GPU state that passes assign directly.
    static Program* s_program;
    static ComputePipelineState* s_computePipelineState;
    static GraphicsPipelineState* s_graphicsPipelineState;
    // Overrides honoured by states that allow them: no back-face culling, wireframe, and clockwise
    // front faces for instances whose world matrix mirrors them (negative determinant), whose
    // triangles reach the screen wound the other way.
    static bool s_doubleSided;
    static bool s_mirrored;
    static bool s_wireframe;
    // Sub-pixel jitter for the next frame's geometry passes (x, y in clip units).
    static float s_jitter[2];

    // GPU work issued through the interface, counted from BeginFrame; EndFrame keeps the frame's
    // totals. On llvmpipe every dispatch costs a fixed tenth of a millisecond or more whatever
    // its size, so a frame's cost follows how many it issues. A multi-draw counts as one draw.
    struct WorkCounts
    {
        UInt32 m_dispatches = 0;
        UInt32 m_draws = 0;
        UInt32 m_barriers = 0;
    };
    static WorkCounts s_frameWork;
    static WorkCounts s_lastFrameWork;

    // The ring slot of the current frame.
    static UInt32 GetSlot();

private:
    static BufferRange AllocateConstantWords(UInt64 wordCount);

    template <typename T>
    static DataType GetDataType()
    {
        return GetTypeRecord<T>().isSameType(GetTypeRecord<UInt32>()) ? DATA_TYPE_UINT : DATA_TYPE_FLOAT;
    }
    // The typed entries over whole buffers, reporting failures with their own call texts.
    static ErrorCode ScanExclusiveSumBuffers(DataType dataType, BufferBase& destination, BufferBase& source);
    static ErrorCode ReduceBuffers(bool maximum, DataType dataType, BufferBase& destination, BufferBase& source,
                                   BufferBase* count);
};

// Start-up and tear-down of the render interface (rings, scratch, present resources).
ErrorCode Initialize(UInt32 maxDrawCount, UInt32 maxDispatchCount, UInt32 gpuScratchBufferSize);
ErrorCode Terminate();

// The word the GPU wrote five frames ago into the five `buffers`, or 0 while none is due.
// Creates the one-element buffers (cleared) on first use.
UInt32 GetAsyncReadbackData(AsyncReadbackState& state, BufferBase* const* buffers);
// The same for buffers of `count` words: false while none is due (or the buffers could not be
// made), and `words` is left as it was.
bool GetAsyncReadbackData(AsyncReadbackState& state, BufferBase* const* buffers, UInt32* words, UInt32 count);

template <typename B>
UInt32 GetAsyncReadbackData(AsyncReadbackState& state, B (&buffers)[AsyncReadbackState::kBufferCount])
{
    BufferBase* const pointers[AsyncReadbackState::kBufferCount] = {&buffers[0], &buffers[1], &buffers[2],
                                                                    &buffers[3], &buffers[4]};
    return GetAsyncReadbackData(state, pointers);
}

template <typename B>
bool GetAsyncReadbackData(AsyncReadbackState& state, B (&buffers)[AsyncReadbackState::kBufferCount], UInt32* words,
                          UInt32 count)
{
    BufferBase* const pointers[AsyncReadbackState::kBufferCount] = {&buffers[0], &buffers[1], &buffers[2],
                                                                    &buffers[3], &buffers[4]};
    return GetAsyncReadbackData(state, pointers, words, count);
}
} // namespace Framework::Rendering

#pragma once

#include "Framework/Rendering/Buffer.h"

namespace Framework::Rendering
{
class Program;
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

    static BufferBase s_drawCommandBufferPool[kFrameRingSize];
    static BufferBase s_dispatchCommandBufferPool[kFrameRingSize];
    static BufferBase s_constantBufferPool[kFrameRingSize];

    // The current GPU state that passes assign directly.
    static Program* s_program;
    static ComputePipelineState* s_computePipelineState;
    static GraphicsPipelineState* s_graphicsPipelineState;
    // Overrides honoured by states that allow them: no back-face culling, wireframe.
    static bool s_doubleSided;
    static bool s_wireframe;
    // Sub-pixel jitter for the next frame's geometry passes (x, y in clip units).
    static float s_jitter[2];

    // The ring slot of the current frame.
    static UInt32 GetSlot();

private:
    static BufferRange AllocateConstantWords(UInt64 wordCount);
};

// Start-up and tear-down of the render interface (rings, scratch, present resources).
ErrorCode Initialize(UInt32 maxDrawCount, UInt32 maxDispatchCount, UInt32 gpuScratchBufferSize);
ErrorCode Terminate();

// The word the GPU wrote five frames ago into the five `buffers`, or 0 while none is due.
// Creates the one-element buffers (cleared) on first use.
UInt32 GetAsyncReadbackData(AsyncReadbackState& state, BufferBase* const* buffers);

template <typename B>
UInt32 GetAsyncReadbackData(AsyncReadbackState& state, B (&buffers)[AsyncReadbackState::kBufferCount])
{
    BufferBase* const pointers[AsyncReadbackState::kBufferCount] = {&buffers[0], &buffers[1], &buffers[2],
                                                                    &buffers[3], &buffers[4]};
    return GetAsyncReadbackData(state, pointers);
}
} // namespace Framework::Rendering

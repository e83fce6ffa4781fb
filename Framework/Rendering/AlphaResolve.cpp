#include "Framework/Rendering/AlphaResolve.h"

namespace Framework::Rendering::Internal
{
StorageBuffer<AlphaSample> AlphaResolve::s_alphaSampleBuffer;
StorageBuffer<UInt32> AlphaResolve::s_alphaSampleCountBuffer;
StorageBuffer<UInt32> AlphaResolve::s_asyncReadbackBuffers[AsyncReadbackState::kBufferCount];
AsyncReadbackState AlphaResolve::s_asyncReadbackState;

ErrorCode AlphaResolve::Initialize()
{
    FW_TRY(s_alphaSampleBuffer.create(1920 * 1080));
    const UInt32 clearValue = 0;
    FW_TRY(s_alphaSampleCountBuffer.create(1, CPU_ACCESS_MODE_NONE, &clearValue));
    return 0;
}

ErrorCode AlphaResolve::Terminate()
{
    FW_TRY(s_alphaSampleBuffer.destroy());
    FW_TRY(s_alphaSampleCountBuffer.destroy());
    for (UInt32 i = 0; i < AsyncReadbackState::kBufferCount; ++i)
        FW_TRY(s_asyncReadbackBuffers[i].destroy());
    return 0;
}
} // namespace Framework::Rendering::Internal

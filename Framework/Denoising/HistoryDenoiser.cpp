/*
 * Frees and measures the pair of history images for both denoisers, which create them on demand
 * while filtering.
 */
#include "Framework/Denoising/HistoryDenoiser.h"

namespace Framework::Denoising
{
HistoryDenoiser::~HistoryDenoiser()
{
    for (Rendering::Texture2D& history : m_colorBuffers)
        history.destroy();
}

UInt64 HistoryDenoiser::getMemoryUsage() const
{
    return m_colorBuffers[0].getByteSize() + m_colorBuffers[1].getByteSize();
}
} // namespace Framework::Denoising

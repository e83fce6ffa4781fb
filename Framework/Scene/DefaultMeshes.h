#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"

namespace Framework::Internal
{
// The staging path from the CPU into the vertex data store: elements are written into a small
// persistently mapped stream buffer and copied on the GPU into their block, a stream buffer's
// worth at a time. Main thread only.
class VertexUploader
{
public:
    static constexpr UInt32 s_streamBufferCount = 1024;

    // Fills one block, element after element, starting at `start` of `destination`.
    template <typename T>
    class Stream
    {
    public:
        Stream(Rendering::BufferBase& staging, Rendering::BufferBase& destination, UInt32 start)
            : m_staging(staging), m_destination(destination), m_start(start)
        {
        }

        void push(const T& element)
        {
            if (m_count == s_streamBufferCount)
                copyStaged();
            if (m_staging.m_mappedData != nullptr)
                static_cast<T*>(m_staging.m_mappedData)[m_count++] = element;
        }
        // Copies what is still staged. The first failure of the whole stream, if any.
        ErrorCode flush()
        {
            if (m_count != 0)
                copyStaged();
            return m_staging.m_mappedData == nullptr ? ERROR_CODE_NOT_INITIALIZED : m_code;
        }

    private:
        // The GPU must be done with the stream buffer before it is written again.
        void copyStaged()
        {
            const ErrorCode code = Rendering::RenderInterface::Copy(m_destination, m_start, m_staging, 0, m_count);
            if (m_code == ERROR_CODE_NONE)
                m_code = code;
            WaitForGpu();
            m_start += m_count;
            m_count = 0;
        }

        Rendering::BufferBase& m_staging;
        Rendering::BufferBase& m_destination;
        UInt32 m_start;
        UInt32 m_count = 0;
        ErrorCode m_code = ERROR_CODE_NONE;
    };

    ErrorCode initialize();
    ErrorCode terminate();

    Stream<Rendering::Vertex> vertices(UInt32 baseVertex);
    Stream<UInt32> indices(UInt32 firstIndex);

    Rendering::StorageBuffer<Rendering::Vertex> m_vertexStreamBuffer;
    Rendering::StorageBuffer<UInt32> m_indexStreamBuffer;

private:
    static void WaitForGpu();
};

extern VertexUploader g_vertexUploader;
// Linear, mipmapped, repeating, with the application's anisotropy: the sampler of the scene's
// texture arrays.
extern Rendering::SamplerState g_defaultSamplerState;
} // namespace Framework::Internal

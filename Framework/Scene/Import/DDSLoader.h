#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/TexelFormat.h"

struct SDL_RWops;

namespace Framework::Internal
{
// Reads an uncompressed DirectDraw Surface (8-bit or 16-bit float RGBA with one to four channels,
// classic header, or the extended "DX10" header that follows it) into one C-heap block, without
// converting texels.
class DDSLoader
{
public:
    struct Info
    {
        UInt32 m_width;
        UInt32 m_height;
        UInt32 m_depth;
        UInt32 m_faceCount;
        UInt32 m_mipCount;
        Rendering::TexelFormat m_texelFormat;
    };

    DDSLoader() = default;
    ~DDSLoader();
    DDSLoader(const DDSLoader&) = delete;
    DDSLoader& operator=(const DDSLoader&) = delete;

    // `filename` is relative to the search folder or the media root.
    ErrorCode loadDDSFile(const char* filename);
    // `filename` is relative to the media root only (engine data).
    ErrorCode loadEngineDDSFile(const char* filename);
    ErrorCode parseStream(SDL_RWops* stream);
    Info getInfo() const { return {m_width, m_height, m_depth, m_faceCount, m_mipCount, m_texelFormat}; }
    UInt64 getPixelDataSize() const { return m_pixelDataSize; }

    UInt32 m_width = 0;
    UInt32 m_height = 0;
    UInt32 m_depth = 0;
    UInt32 m_faceCount = 0;
    UInt32 m_mipCount = 0;
    Rendering::TexelFormat m_texelFormat = Rendering::TEXEL_FORMAT_COUNT;
    // Passes to the caller after a successful load (free with std::free); a later successful load
    // on the same loader frees the block it still points to.
    void* m_pixelData = nullptr;

private:
    ErrorCode loadFromFolder(const char* folder, const char* filename);

    UInt64 m_pixelDataSize = 0;
};
} // namespace Framework::Internal

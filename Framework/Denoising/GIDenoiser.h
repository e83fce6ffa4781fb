#pragma once

#include "Framework/Denoising/Denoising.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Texture.h"

namespace Framework::Denoising
{
// Filters a noisy full-screen image of diffuse indirect light (photon mapping's) into the
// geometry buffer: the previous result reprojected and accumulated where the disocclusion mask
// allows, the screen classified into 16 x 16 tiles that need a blur and tiles that are only
// copied, and a separable edge-stopping blur run over the first kind only, both by indirect
// dispatches over per-frame tile lists (program "GIDenoise").
class GIDenoiser : public FilterBase
{
public:
    GIDenoiser();
    ~GIDenoiser() override;

    // (Re)creates the history and the lists for the geometry buffer's current size; the history
    // starts empty. The first failure's code.
    ErrorCode create();
    // Filters `input` into `output`; both created, RGBA16F, of one size, the geometry buffer's.
    // Code 5 before create, 2 for a texture without a GPU object or of another format, 3 for
    // sizes that disagree (also a history left at an earlier size: create again after a resize).
    ErrorCode apply(Rendering::Texture2D& input, Rendering::Texture2D& output);
    // Frees what create made; nothing to do on an empty object.
    ErrorCode destroy();
    UInt64 getMemoryUsage() const override;

    // ((height + 15) >> 4) x ((width + 15) >> 4): the 16 x 16 tiles over a width x height image.
    static UInt32 GetTileCount(UInt32 width, UInt32 height) { return ((height + 15) >> 4) * ((width + 15) >> 4); }

    // Last frame's filtered result (TEXEL_FORMAT_RGBA16F, the geometry buffer's size, nearest
    // sampling); its alpha counts the frames accumulated, 0 for none.
    Rendering::Texture2D m_historyBuffer;
    Rendering::StorageBuffer<UInt32> m_blurTileBuffer; // tiles to blur, x | y << 16
    Rendering::StorageBuffer<UInt32> m_copyTileBuffer; // tiles to copy, x | y << 16
    // Counts the classified tiles while the classification runs, then holds the blur tiles' count.
    Rendering::StorageBuffer<UInt32> m_blurSampleCountBuffer;
};
} // namespace Framework::Denoising

namespace Framework
{
FW_TYPE_RECORD(Denoising::GIDenoiser);
} // namespace Framework

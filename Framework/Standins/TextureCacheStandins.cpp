// STAND-IN: see TextureCacheStandins.h.
#include "Framework/Standins/TextureCacheStandins.h"

namespace Framework::Rendering
{
namespace
{
// Records only whether Create has run, so that Clear fails before Create and again after Destroy.
bool g_created = false;
}

ErrorCode TextureCache::Create()
{
    g_created = true;
    return ERROR_CODE_NONE;
}

void TextureCache::Destroy() { g_created = false; }

ErrorCode TextureCache::Clear()
{
    if (!g_created)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The texture pool was not created properly");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Rendering

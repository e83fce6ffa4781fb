#pragma once

#include "Framework/Runtime/Resources.h"

#include <string>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
enum AssetType : UInt32
{
    ASSET_TYPE_3D_MODEL = 0,
    ASSET_TYPE_AUDIO = 1,
    ASSET_TYPE_LUT = 2,
    ASSET_TYPE_SCRIPT = 3,
    ASSET_TYPE_SHADER = 4,
    ASSET_TYPE_TEXTURE = 5,
    ASSET_TYPE_VIDEO = 6,
    ASSET_TYPE_COUNT = 7, // no known extension
};

struct Asset : ResourceBase
{
    Asset();
    ~Asset();

    // Cut to 59 characters; null gives the default name ("Asset.001").
    void setName(const char* text);
    // Destroys the scene objects the asset's load made and clears the loader state.
    void release();

    UInt32 m_id = 0xFFFFFFFFu;
    char m_name[60];
    std::string m_filename;
    UInt32 m_loadState = 2;
    UInt32 m_loadFlags = 0;
    UInt64 m_filenameHash = 0;
    Scene* m_loadedScene = nullptr;
    UInt32* m_objectIds = nullptr;
    UInt32 m_objectIdCount = 0;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Asset);
FW_ENUM_TYPE_RECORD(Runtime::AssetType);
} // namespace Framework

// STAND-IN for asset loading: until assets load into the scene there is nothing to
// release but the loader state. Delete when Runtime::Asset::load/release land.
#include "Framework/Runtime/Asset.h"

namespace Framework::Runtime
{
void Asset::release()
{
    std::free(m_objectIds);
    m_objectIds = nullptr;
    m_objectIdCount = 0;
    m_loadedScene = nullptr;
}
} // namespace Framework::Runtime

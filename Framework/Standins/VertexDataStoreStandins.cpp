// STAND-IN: see VertexDataStoreStandins.h.
#include "Framework/Standins/VertexDataStoreStandins.h"

namespace Framework::Rendering
{
// Reports success without creating a store: s_instance is left untouched, so callers cannot infer
// one exists.
ErrorCode VertexDataStore::Create(UInt32, UInt32, UInt32, UInt32) { return ERROR_CODE_NONE; }
ErrorCode VertexDataStore::Destroy() { return ERROR_CODE_NONE; }
} // namespace Framework::Rendering

#pragma once

// STAND-IN: the vertex data store, whose draw ids follow the draw-command ring and which the
// application creates and destroys. Delete this file (and its .cpp) when
// Framework/Rendering/VertexDataStore.h lands.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class VertexDataStore
{
public:
    static inline VertexDataStore* s_instance = nullptr; // no store exists until the real one lands
    ErrorCode growDrawIdBuffer() { return 0; }

    static ErrorCode Create(UInt32 maxVertexCount, UInt32 maxIndexCount, UInt32 maxSkinCount, UInt32 maxDrawCount);
    static ErrorCode Destroy();
};
} // namespace Framework::Rendering

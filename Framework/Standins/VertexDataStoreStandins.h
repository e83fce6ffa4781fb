#pragma once

// STAND-IN: the vertex data store, whose draw ids follow the draw-command ring. Delete this
// file when Framework/Rendering/VertexDataStore.h lands.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class VertexDataStore
{
public:
    static inline VertexDataStore* s_instance = nullptr; // no store exists until the real one lands
    ErrorCode growDrawIdBuffer() { return 0; }
};
} // namespace Framework::Rendering

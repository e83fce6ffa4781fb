// STAND-IN: the geometry-buffer debug views and the frustum outline (nothing drawn); replaced when the debug views land.
#include "Framework/Rendering/GeometryBuffer.h"

namespace Framework::Rendering
{
ErrorCode GeometryBuffer::DrawDebugViews() { return 0; }
} // namespace Framework::Rendering

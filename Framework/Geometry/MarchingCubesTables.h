#pragma once

#include "Framework/Types.h"

#include <array>

namespace Framework::Geometry::Internal
{
// The marching-cubes case table. Corners 0-3 go round the bottom face and 4-7 round the top
// one, corner i + 4 above corner i; edges 0-3 join bottom corners i and (i + 1) mod 4, edges 4-7
// the top ones likewise, and edge 8 + i joins corner i to corner i + 4. Case bit i is set when
// corner i is inside. Each row holds up to five triangles as triples of the edges their vertices
// lie on, the rest 255. With corner 0 at the origin and corners 1, 3 and 4 on +x, +y and +z, the
// normal (v1 - v0) x (v2 - v0) of every triangle points towards the inside corners.
extern const Int32 g_triTable[256][16];
// For each case the entries of its row before the first 255: three per triangle.
extern const std::array<UInt32, 256> g_numVertices;
} // namespace Framework::Geometry::Internal

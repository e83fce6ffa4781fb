// The marching-cubes case table checked against the cube it describes.

#include "Framework/Geometry/MarchingCubesTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <vector>

using namespace Framework;

// For every case the triangles use exactly the edges whose corners differ and form one
// consistently oriented surface, whose rim runs along the cube's faces through each crossed face
// edge once, with the inside corners on the side the table's orientation says.
TEST(MarchingCubesTables, EveryCaseIsAClosedConsistentlyOrientedPatchOfItsCrossedEdges)
{
    using Framework::Geometry::Internal::g_numVertices;
    using Framework::Geometry::Internal::g_triTable;
    using Vec = std::array<float, 3>;
    static constexpr int kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    struct Face
    {
        int corners[4];
        float normal[3];
    };
    static constexpr Face kFaces[6] = {{{0, 1, 2, 3}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, 1}},
                                       {{0, 1, 5, 4}, {0, -1, 0}}, {{3, 2, 6, 7}, {0, 1, 0}},
                                       {{0, 3, 7, 4}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 0, 0}}};
    const auto midpoint = [](int e) {
        Vec p;
        for (int k = 0; k < 3; ++k)
            p[k] = 0.5f * float(kCorners[kEdges[e][0]][k] + kCorners[kEdges[e][1]][k]);
        return p;
    };
    const auto onFace = [](int e, const Face& face) {
        int found = 0;
        for (int c : face.corners)
            found += (c == kEdges[e][0] || c == kEdges[e][1]) ? 1 : 0;
        return found == 2;
    };

    EXPECT_EQ(std::accumulate(g_numVertices.begin(), g_numVertices.end(), 0u), 2460u);
    const std::vector<std::vector<int>> firstRows = {{}, {0, 8, 3}, {0, 1, 9}, {1, 8, 3, 9, 8, 1}};
    for (UInt32 c = 0; c < firstRows.size(); ++c)
        EXPECT_EQ(std::vector<int>(g_triTable[c], g_triTable[c] + g_numVertices[c]), firstRows[c]) << "case " << c;
    EXPECT_EQ(g_numVertices[255], 0u);

    for (int c = 0; c < 256; ++c)
    {
        SCOPED_TRACE(c);
        const UInt32 count = g_numVertices[c];
        ASSERT_EQ(count % 3, 0u);
        for (UInt32 i = 0; i < 16; ++i)
        {
            const Int32 entry = g_triTable[c][i];
            if (i < count)
                ASSERT_TRUE(entry >= 0 && entry < 12);
            else
                ASSERT_EQ(entry, 255);
        }
        const auto inside = [c](int corner) { return ((c >> corner) & 1) != 0; };
        std::set<int> crossed, used;
        for (int e = 0; e < 12; ++e)
            if (inside(kEdges[e][0]) != inside(kEdges[e][1]))
                crossed.insert(e);
        std::map<std::pair<int, int>, int> directed;
        for (UInt32 t = 0; t < count; t += 3)
        {
            const int* v = &g_triTable[c][t];
            EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]);
            for (int k = 0; k < 3; ++k)
            {
                used.insert(v[k]);
                ++directed[{v[k], v[(k + 1) % 3]}];
            }
        }
        EXPECT_EQ(used, crossed);

        // Inner edges are walked once each way; rim edges once, along a face.
        std::map<std::pair<int, int>, int> rimUse; // (face, cube edge) -> rim segments ending there
        for (const auto& [edge, n] : directed)
        {
            EXPECT_EQ(n, 1);
            if (directed.count({edge.second, edge.first}) != 0)
                continue;
            int faceIndex = -1;
            for (int f = 0; f < 6; ++f)
                if (onFace(edge.first, kFaces[f]) && onFace(edge.second, kFaces[f]))
                    faceIndex = f;
            ASSERT_GE(faceIndex, 0) << "rim segment " << edge.first << "-" << edge.second << " is on no face";
            ++rimUse[{faceIndex, edge.first}];
            ++rimUse[{faceIndex, edge.second}];

            // Seen from outside the face, the inside corners lie left of the rim segment: check
            // the corners of each side that all agree (a lone corner of a split face, say).
            const Face& face = kFaces[faceIndex];
            const Vec a = midpoint(edge.first), b = midpoint(edge.second);
            std::map<bool, std::vector<int>> sides;
            for (int corner : face.corners)
            {
                const Vec d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const Vec r{kCorners[corner][0] - a[0], kCorners[corner][1] - a[1], kCorners[corner][2] - a[2]};
                const Vec n{d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
                sides[n[0] * face.normal[0] + n[1] * face.normal[1] + n[2] * face.normal[2] > 0.0f].push_back(corner);
            }
            for (const auto& [left, corners] : sides)
            {
                const bool allInside = std::all_of(corners.begin(), corners.end(), inside);
                const bool noneInside = std::none_of(corners.begin(), corners.end(), inside);
                if (allInside || noneInside)
                {
                    EXPECT_EQ(left, allInside) << "rim " << edge.first << "-" << edge.second;
                }
            }
        }
        for (int f = 0; f < 6; ++f)
            for (int e : crossed)
                if (onFace(e, kFaces[f]))
                {
                    const int uses = rimUse[{f, e}];
                    EXPECT_EQ(uses, 1) << "face " << f << ", edge " << e;
                }
    }
}

/*
 * Builds the expected property rows that tests put at the front of a geometry node's table: own
 * settings, transform rows, then two references.
 */
#pragma once

#include "Framework/Runtime/NodeProperty.h"
#include "TransformPropertyRows.h"

#include <vector>

namespace ZorvaTest
{
// The nine rows every geometry entity class registers first.
inline std::vector<PropertyRow> GeometryBaseRows()
{
    std::vector<PropertyRow> rows = {
        {0, "m_isRaytraced", "bool", "true"},
        {1, "m_isShadowCaster", "bool", "true"},
        {2, "m_isStochasticDissolve", "bool", "true"},
        {3, "m_triangleCount", "uint", "0", Framework::Runtime::NODE_PROPERTY_FLAG_NO_UNDO},
    };
    // Numbering continues at 4; the fixed 7 below needs exactly three rows from here, 4 to 6.
    for (const PropertyRow& row : TransformPropertyRows(4))
        rows.push_back(row);
    rows.push_back({7, "m_transform", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"});
    rows.push_back({8, "m_material", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SHADING>", "single"});
    return rows;
}
} // namespace ZorvaTest

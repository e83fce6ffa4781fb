#pragma once

#include "Support/NodeTestKit.h"

#include <vector>

namespace ZorvaTest
{
// The translation, rotation and scale rows that several node classes register in a row from
// index `first`, in the group "Transform properties".
inline std::vector<PropertyRow> TransformPropertyRows(Framework::UInt32 first)
{
    return {
        {first, "m_translate", "glm::vec3", "(0, 0, 0)", 0, "Transform properties"},
        {first + 1, "m_rotate", "glm::vec3", "(0, 0, 0)", 0, "Transform properties"},
        {first + 2, "m_scale", "glm::vec3", "(1, 1, 1)", 0, "Transform properties"},
    };
}
} // namespace ZorvaTest

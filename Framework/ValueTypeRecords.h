/*
 * Gives scalars, glm vectors and std::string a type record each, under a quoted name whose hash is
 * the type's identity, so renaming one changes what it compares equal to.
 */
#pragma once

// Records of the value types that node properties can hold.

#include "Framework/TypeRecord.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>

namespace Framework
{
FW_NAMED_TYPE_RECORD(bool, "bool");
// In C++ char is a type of its own, distinct from signed char and unsigned char, so its record
// does not collide with those of Int8 and UInt8.
FW_NAMED_TYPE_RECORD(char, "char");
FW_NAMED_TYPE_RECORD(Int8, "int8");
FW_NAMED_TYPE_RECORD(UInt8, "uint8");
FW_NAMED_TYPE_RECORD(Int16, "int16");
FW_NAMED_TYPE_RECORD(UInt16, "uint16");
FW_NAMED_TYPE_RECORD(Int32, "int");
FW_NAMED_TYPE_RECORD(UInt32, "uint");
FW_NAMED_TYPE_RECORD(float, "float");
FW_NAMED_TYPE_RECORD(Int64, "int64");
FW_NAMED_TYPE_RECORD(UInt64, "uint64");
FW_NAMED_TYPE_RECORD(double, "double");
FW_NAMED_TYPE_RECORD(glm::vec2, "glm::vec2");
FW_NAMED_TYPE_RECORD(glm::vec3, "glm::vec3");
FW_NAMED_TYPE_RECORD(glm::vec4, "glm::vec4");
FW_NAMED_TYPE_RECORD(glm::ivec2, "glm::ivec2");
FW_NAMED_TYPE_RECORD(glm::ivec3, "glm::ivec3");
FW_NAMED_TYPE_RECORD(glm::ivec4, "glm::ivec4");
FW_NAMED_TYPE_RECORD(glm::uvec2, "glm::uvec2");
FW_NAMED_TYPE_RECORD(glm::uvec3, "glm::uvec3");
FW_NAMED_TYPE_RECORD(glm::uvec4, "glm::uvec4");
FW_NAMED_TYPE_RECORD(std::string, "std::string");
} // namespace Framework

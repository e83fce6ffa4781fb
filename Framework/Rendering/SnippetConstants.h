#pragma once

#include "Framework/Types.h"

// The length, in vec4 elements, of the uniform block from which a program reads the constants of
// a merged snippet (FW_SNIPPET_CONSTANT_BLOCK in Library/Surface.glsl): 16 KiB, the least every
// driver allows for one block. Every program's header defines this name for its GLSL, so the
// block and the checks of what goes into it cannot disagree.
#define FW_SNIPPET_CONSTANT_CAPACITY 1024

namespace Framework::Rendering
{
inline constexpr UInt32 kSnippetConstantCapacity = FW_SNIPPET_CONSTANT_CAPACITY;
} // namespace Framework::Rendering

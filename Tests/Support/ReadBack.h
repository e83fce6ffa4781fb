#pragma once

#include "Framework/Types.h"

#include <vector>

namespace ZorvaTest
{
// The window's back buffer once every GL command issued so far has finished: width x height
// RGBA8 pixels, rows from the bottom. Read it before the swap (the front buffer reads black).
std::vector<Framework::UInt8> ReadBackWindow(int width, int height);
} // namespace ZorvaTest

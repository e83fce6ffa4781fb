#pragma once

// The demo's scenes, each on layers of its own under the demo layer's root node.

#include "ProjectWriter.h"

namespace Skarnoth
{
void AddMonoliths(Project& project, int rootId); // timeline frames 1-783
void AddTide(Project& project, int rootId);      // timeline frames 784-2078
void AddFoundry(Project& project, int rootId);   // timeline frames 2078-3594
void AddAscent(Project& project, int rootId);    // timeline frames 3595-5350
} // namespace Skarnoth

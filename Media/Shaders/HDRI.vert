// Vertex stage of "DrawSky" in the "HDRI" program: the same triangle as the procedural sky's.

#include "Sky.vert"

// The built-ins that a user's code may read, whichever slot takes it (a shading layer, a
// dissolve, a terrain, a distance field, a generator, a particle component or a code filter):
// every program with such a slot declares them all, whatever it reads itself, so that code which
// compiles where its slot is drawn compiles in every other program that compiles the slot.
// Include this before BuiltIns.glsl.
//
// They hold the view being drawn: the frame's camera in the frame's passes and in the compute
// work of its update, the light's in the passes drawn from a light (its shadow maps and
// reflective shadow maps). Frame is the application's frame number everywhere.

#define FW_USE_FRAME
#define FW_USE_EYE
#define FW_USE_VIEW
#define FW_USE_VIEW_INVERSE
#define FW_USE_PROJECTION
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_VIEW_PROJECTION
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_NEAR_FAR

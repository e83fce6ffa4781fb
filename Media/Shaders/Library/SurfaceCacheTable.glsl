// The layout of the surface cache's table (its HashBuffer), in 32-bit words: stated once, for the
// kernels that write it (SurfaceCache.comp), the debug view that draws it (SurfaceCache.vert) and
// the C++ that sizes it (Framework/Lighting/Internal/SurfaceCache.h includes this file: it holds
// nothing but defines that read alike in both languages).
//
//   the header, SURFACE_CACHE_HEADER_WORDS words: lookups that found no room, lookups and the
//     cache's rays since the last UpdateRadiance, the entries this resolve touched, the groups of
//     ResolveRadiance done (0 between resolves), then the sky's reference (Library/LightChange.glsl):
//     the FrameIndex of its last measurement, the light of its six faces as then measured and as
//     measured the time before (one shared-exponent word each) and their change (8 bits a face,
//     in two words); then what the host tells of the frame: how many distinct factors the lights'
//     outputs and the materials' emission changed by this frame (SURFACE_CACHE_MANY_OUTPUTS for more
//     than the header holds), and those factors, red, green and blue (one shared-exponent word
//     each; SURFACE_CACHE_OUTPUT_FROM_NONE in a channel that came from none), and the cache rays
//     an entry traces this resolve; then unused words up to a multiple of 16, so that each entry
//     lies on one 64-byte line of memory (across two, the callers that read an entry for each of
//     their texels took twice the cache misses);
//   SURFACE_CACHE_ENTRY_WORDS per entry: its key (0: free), the weights of the samples that chose
//     its two sources (two half floats; the sources below), the light it gets from surfaces the
//     lights reach, their emission and the sky (red and green, blue and sample count, as half
//     floats), the light bounced more often (one shared-exponent word) and the direct
//     light at its points (one shared-exponent word); its indirect light is the first two
//     together. Then its reference, where its light is measured: the point's place in the cell
//     (6 bits an axis) and its normal (octahedral, 6 bits a coordinate; the top bit set once there
//     is one), its material (16 bits), bit 16 set once its light has been measured and in the top
//     byte a count of its moves, the direct light that left it when last measured (its emission
//     is read with its material) and its own light when it last followed its sources (their
//     ratio is the last change's). Then its two sources, the lit surfaces or faces of the sky its
//     indirect light follows (SURFACE_CACHE_SOURCE_*: 1 + its entry, or the sky's face, with the
//     source's count of moves in the top byte; 0 for none), each source's light when the entry
//     last followed it. Last, its state word and the factor by which the light leaving the entry
//     changed this frame, red, green and blue (Library/LightChange.glsl: PackLightFactor; 0 for
//     none), which the callers read for each of their texels: one line of memory for both;
//   SURFACE_CACHE_DEBUG_WORDS per entry, in debug mode only: the centre of its cell and its side
//     and axis;
//   SURFACE_CACHE_RAY_WORDS per ray of the batch capacity: the entry of the ray's hit and, for the
//     cache's own rays, the indirect light cached at their hit, its weightier source and that
//     source's stamp when they were connected, and whether that entry holds any light (1 or 0).

#ifndef LIBRARY_SURFACE_CACHE_TABLE_GLSL
#define LIBRARY_SURFACE_CACHE_TABLE_GLSL

#define SURFACE_CACHE_NO_ROOM 0u
#define SURFACE_CACHE_LOOKUPS 1u
#define SURFACE_CACHE_PATHS 2u
#define SURFACE_CACHE_TOUCHED 3u
#define SURFACE_CACHE_GROUPS_DONE 4u
#define SURFACE_CACHE_SKY_FRAME 5u
#define SURFACE_CACHE_SKY_LIGHT 6u         // to 11, a face a word
#define SURFACE_CACHE_SKY_LIGHT_BEFORE 12u // to 17
#define SURFACE_CACHE_SKY_CHANGE 18u       // and 19
#define SURFACE_CACHE_OUTPUT_COUNT 20u
#define SURFACE_CACHE_OUTPUTS 21u          // SURFACE_CACHE_MAX_OUTPUTS words
#define SURFACE_CACHE_MAX_OUTPUTS 16u
#define SURFACE_CACHE_MANY_OUTPUTS 0xFFFFFFFFu
#define SURFACE_CACHE_OUTPUT_FROM_NONE 65408.0
#define SURFACE_CACHE_RAYS_PER_ENTRY 37u   // this resolve's cache rays an entry
#define SURFACE_CACHE_HEADER_WORDS 48u

#define SURFACE_CACHE_ENTRY_KEY 0u
#define SURFACE_CACHE_ENTRY_STATE 14u
#define SURFACE_CACHE_ENTRY_INDIRECT 2u // and 3
#define SURFACE_CACHE_ENTRY_BOUNCED 4u
#define SURFACE_CACHE_ENTRY_DIRECT 5u
#define SURFACE_CACHE_ENTRY_REFERENCE 6u
#define SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL 7u
#define SURFACE_CACHE_ENTRY_REFERENCE_LIGHT 8u
#define SURFACE_CACHE_ENTRY_REFERENCE_LIGHT_BEFORE 9u
#define SURFACE_CACHE_ENTRY_SOURCE 10u       // and 11
#define SURFACE_CACHE_ENTRY_SOURCE_LIGHT 12u // and 13
#define SURFACE_CACHE_ENTRY_SOURCE_WEIGHT 1u
#define SURFACE_CACHE_ENTRY_FACTOR 15u
#define SURFACE_CACHE_ENTRY_WORDS 16u
// The most samples an entry's indirect light averages (its sample count's ceiling).
#define SURFACE_CACHE_MAX_SAMPLES 32.0
// A source word's low 24 bits: 1 + an entry below SURFACE_CACHE_SKY_SOURCE, or that + a face.
#define SURFACE_CACHE_SOURCE_BITS 0xFFFFFFu
#define SURFACE_CACHE_SKY_SOURCE 0xFFFFF0u
#define SURFACE_CACHE_MAX_ENTRIES 0xFFFFEFu

#define SURFACE_CACHE_DEBUG_WORDS 4u

#define SURFACE_CACHE_RAY_ENTRY 0u
#define SURFACE_CACHE_RAY_RADIANCE 1u // and 2
#define SURFACE_CACHE_RAY_SOURCE 3u
#define SURFACE_CACHE_RAY_SOURCE_LIGHT 4u
#define SURFACE_CACHE_RAY_HELD 5u
#define SURFACE_CACHE_RAY_WORDS 6u

#endif

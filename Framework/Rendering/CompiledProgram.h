#pragma once

// Kernel variants compiled to GL programs, their parameter tables and the two caches that keep
// them for the rest of the run.

#include "Framework/Map.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <mutex>
#include <string>

namespace Framework::Rendering
{
class Kernel;
class Program;
struct PreprocessedSources;

// The parameters whose values the engine supplies at every draw and dispatch; entries 0 to 54
// of every parameter table, in this order.
enum BuiltInParameter : UInt32
{
    BUILT_IN_EYE,
    BUILT_IN_FRAME,
    BUILT_IN_DISPATCH_ID,
    BUILT_IN_REPROJECTION,
    BUILT_IN_VIEW,
    BUILT_IN_VIEW_INVERSE,
    BUILT_IN_PREVIOUS_VIEW,
    BUILT_IN_PREVIOUS_VIEW_INVERSE,
    BUILT_IN_PROJECTION,
    BUILT_IN_PROJECTION_INVERSE,
    BUILT_IN_PREVIOUS_PROJECTION,
    BUILT_IN_PREVIOUS_PROJECTION_INVERSE,
    BUILT_IN_VIEW_PROJECTION,
    BUILT_IN_VIEW_PROJECTION_INVERSE,
    BUILT_IN_PREVIOUS_VIEW_PROJECTION,
    BUILT_IN_PREVIOUS_VIEW_PROJECTION_INVERSE,
    BUILT_IN_ASPECT,
    BUILT_IN_FOV_Y,
    BUILT_IN_NEAR_FAR,
    BUILT_IN_NEAR_TIMES_FAR,
    BUILT_IN_FAR_MINUS_NEAR,
    BUILT_IN_FAR_MINUS_NEAR_INVERSE,
    BUILT_IN_SCREEN_WIDTH_HEIGHT,
    BUILT_IN_SCREEN_WIDTH_HEIGHT_INVERSE,
    BUILT_IN_VIEWPORT_XY,
    BUILT_IN_VIEWPORT_WIDTH_HEIGHT,
    BUILT_IN_VIEWPORT_WIDTH_HEIGHT_INVERSE,
    BUILT_IN_LIGHT_BUFFER,
    BUILT_IN_AREA_LIGHT_BUFFER,
    BUILT_IN_LIGHT_LIST_BUFFER,
    BUILT_IN_BRDF_BUFFER,
    BUILT_IN_LTC_AMP_BUFFER,
    BUILT_IN_LTC_MAT_BUFFER,
    BUILT_IN_ENVIRONMENT_BUFFER,
    BUILT_IN_IRRADIANCE_BUFFER,
    BUILT_IN_SKYLIGHT_INTENSITY,
    BUILT_IN_MATERIAL_BUFFER,
    BUILT_IN_TILE_BUFFER,
    BUILT_IN_MAX_LIGHT_COUNT_PER_TILE,
    BUILT_IN_TILE_COUNT,
    BUILT_IN_RANDOM_BUFFER,
    BUILT_IN_DIFFUSE_BUFFER,
    BUILT_IN_OCCLUSION_BUFFER,
    BUILT_IN_RANKING_TILE_BUFFER,
    BUILT_IN_SCRAMBLING_TILE_BUFFER,
    BUILT_IN_SOBOL_BUFFER,
    BUILT_IN_SHADOW_BUFFER,
    BUILT_IN_SHADOW_SPLIT_BUFFER,
    BUILT_IN_SHADOW_MATRIX_BUFFER,
    BUILT_IN_SHADOW_ATLAS,
    BUILT_IN_BUFFER_CACHE,
    BUILT_IN_TEXTURE_CACHE,
    BUILT_IN_VOLUME_CACHE,
    BUILT_IN_Z_BIN_BUFFER,
    BUILT_IN_TEXTURE_CACHE_SIZE,
    BUILT_IN_COUNT,
};
static_assert(BUILT_IN_COUNT == 55);

extern const char* const g_builtInParameterNames[BUILT_IN_COUNT];

// Where the linked program put one name: 55 built-ins, then one entry per program parameter.
struct CompiledParameter
{
    static constexpr UInt32 kAbsentType = 0x500; // GL_INVALID_ENUM

    const char* m_name = nullptr;
    UInt32 m_binding = 0;   // texture unit, image unit or binding point
    Int32 m_location = -1;  // uniform location or block index; -1 when the program does not use the name
    UInt32 m_count = 0;     // array size (1 for a block; a block array's elements up to the last one in use)
    UInt32 m_glType = kAbsentType;
    alignas(8) Byte m_lastValue[64] = {};
};

struct CompiledProgram
{
    CompiledProgram() = default;
    CompiledProgram(const CompiledProgram& other) { *this = other; }
    CompiledProgram& operator=(const CompiledProgram& other)
    {
        m_dirty.store(other.m_dirty.load(std::memory_order_acquire), std::memory_order_release);
        m_program = other.m_program;
        m_parameters = other.m_parameters;
        m_parameterCount = other.m_parameterCount;
        m_failureReported = other.m_failureReported;
        return *this;
    }

    // Set by the shader-file watcher thread when a stage file changed; read by the main thread.
    std::atomic<bool> m_dirty{false};
    UInt32 m_program = 0; // 0 when compiling or linking failed
    CompiledParameter* m_parameters = nullptr; // null when m_program is 0
    UInt32 m_parameterCount = 0;
    // A draw or dispatch with a failed variant says so once, not every frame.
    bool m_failureReported = false;
};

struct CompiledProgramKey
{
    UInt32 m_kernelId;
    UInt64 m_shaderHash;  // identifiers of the snippets bound to the program's shader parameters
    UInt64 m_programHash;
    UInt64 m_switchMask;

    bool operator<(const CompiledProgramKey& other) const
    {
        if (m_kernelId != other.m_kernelId)
            return m_kernelId < other.m_kernelId;
        if (m_shaderHash != other.m_shaderHash)
            return m_shaderHash < other.m_shaderHash;
        if (m_programHash != other.m_programHash)
            return m_programHash < other.m_programHash;
        return m_switchMask < other.m_switchMask;
    }
};

class CompiledProgramCache
{
public:
    // Deletes every GL program and parameter table and empties the map.
    void clear();
    // Marks every entry of the program dirty (the file watcher, under m_mutex).
    void markDirty(UInt64 programHash);

    Map<CompiledProgramKey, CompiledProgram> m_entries;
    std::mutex m_mutex; // taken by the watcher to mark entries and by the main thread to store them
};

extern CompiledProgramCache g_compiledComputePrograms;
extern CompiledProgramCache g_compiledGraphicsPrograms;

namespace Internal
{
// The compute program installed last; "DispatchId" is set through it between indirect dispatches.
struct CurrentComputeProgram
{
    static CurrentComputeProgram& GetInstance();

    Int32 m_kernelId = -1;
    UInt64 m_programHash = 0;
    CompiledProgram m_compiledProgram;
};

// Name hashing continued over the engine's header and the assembled stage texts, in stage order,
// skipping absent ones.
UInt64 ComputeSourceHash(const char* const* texts);

// A compiler's or linker's log with its warnings after every other line: a report keeps only its
// first two thousand characters, and the warnings that come first (the header's optional
// extensions raise some on every driver that lacks them) would hide the error. Without
// `withWarnings` they are left out, unless nothing else is there.
std::string ErrorsFirst(const char* log, bool withWarnings = true);

// The binding class of a GL type (0 none, 1 sampler, 2 image, 3 uniform block, 4 storage block).
UInt32 GetBindingClass(UInt32 glType);

// The stage texts a kernel's variant compiles from under the switches in force (heap texts, null
// for a stage without a file; PreprocessedSources::destroy frees them): the compute stage alone
// for a compute kernel, else the graphics stages.
void AssembleStageTexts(const Program& program, const Kernel* kernel, bool compute, PreprocessedSources& sources);
// Compiles one assembled stage text behind the engine's header, without linking: false with the
// compiler's log in `log`.
bool CompileStageText(UInt32 stage, const char* text, std::string& log);
// The stage texts compiled so far (a program binary loaded compiles none): what a check that is
// remembered saves.
UInt64 CompiledTextCount();
// What a kernel's variant is compiled from as things stand, as one number: the program, the
// kernel, the snippets bound (unless not `withSnippets`) and, of the switches on, those its texts
// name. Main thread only.
UInt64 VariantIdentity(const Program& program, const Kernel* kernel, bool withSnippets = true);
} // namespace Internal
} // namespace Framework::Rendering

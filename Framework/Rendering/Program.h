#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/ProgramSourceCache.h"
#include "Framework/Rendering/ShaderSource.h"
#include "Framework/TypeRecord.h"
#include "Framework/Types.h"

#include <string>

namespace Framework::Rendering
{
class Shader;
struct CompiledParameter;
struct CompiledProgram;
class ComputePipelineState;
class GraphicsPipelineState;

enum : UInt32
{
    SHADER_PARAMETER_TYPE_VALUE = 0,
    SHADER_PARAMETER_TYPE_RESOURCE = 1,
    SHADER_PARAMETER_TYPE_SHADER = 2,
    SHADER_PARAMETER_TYPE_UNSET = 3,
};

enum : UInt32
{
    SHADER_PARAMETER_ACCESS_READ = 1,
    SHADER_PARAMETER_ACCESS_WRITE = 2,
    SHADER_PARAMETER_ACCESS_READ_WRITE = 3,
};

// The first 32 value bytes of a resource parameter. A buffer range is stored in this form;
// an element count of 0 means the whole buffer.
struct ShaderResourceAccess
{
    const void* m_resource;
    const void* m_samplerState;
    UInt32 m_mipLevel;
    UInt32 m_firstElement;
    UInt32 m_elementCount;
};
static_assert(sizeof(ShaderResourceAccess) == 32);

struct ShaderParameter
{
    const char* m_name;
    alignas(8) Byte m_value[64];
    UInt32 m_type;
    UInt32 m_access;
};

class Kernel
{
public:
    constexpr Kernel() = default;
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // First use: takes the next kernel number and makes the kernel's pipeline states.
    void build(const char* name, UInt32 x, UInt32 y, UInt32 z);
    bool isBuilt() const { return m_built; }

    const UInt32 (&getLocalWorkSize() const)[3] { return m_localWorkSize; }
    UInt32 calculateNumGroupsX(UInt32 count) const { return CeilDivide(count, m_localWorkSize[0]); }
    UInt32 calculateNumGroupsY(UInt32 count) const { return CeilDivide(count, m_localWorkSize[1]); }

    UInt32 m_id = 0;
    const char* m_name = nullptr;
    UInt32 m_localWorkSize[3] = {1, 1, 1};
    ComputePipelineState* m_computePipelineState = nullptr;
    GraphicsPipelineState* m_graphicsPipelineState = nullptr;
    bool m_built = false;

    // Kernel numbers in order of first use (main thread only).
    static UInt32 s_nextId;

private:
    static UInt32 CeilDivide(UInt32 count, UInt32 size) { return size == 0 ? 0 : count / size + (count % size != 0 ? 1 : 0); }
};

namespace Internal
{
// Made by the pipeline-state module: the kernel's compute state and its default graphics state.
void CreateKernelPipelineStates(Kernel& kernel);
} // namespace Internal

// Each stage text preprocessed for one kernel (heap texts owned by the holder), in stage order.
struct PreprocessedSources
{
    char* m_sources[SHADER_STAGE_COUNT];

    void destroy();
};

class Program
{
public:
    using SourceEntry = ProgramSourceCacheBase::Entry;

    explicit Program(const char* name, const char* directory = ".");
    virtual ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Returns every parameter to its declared state; the base program has nothing to reflect.
    virtual void reflect() {}

    // Appends a parameter record (unset, zero value) and returns its index.
    UInt32 declareParameter(const char* name, UInt32 access);

    void setValue(UInt32 index, const void* data, UInt32 size);
    void setResource(UInt32 index, const ShaderResourceAccess& access);
    void setShader(UInt32 index, const Shader* shader);

    // The buffer size preprocessSource needs for `text`: the bytes it writes plus one.
    UInt32 getPreprocessedSourceLength(const char* text) const;
    // Writes `text` preprocessed for `kernel` into `output`, which holds `outputSize` zeroed bytes
    // (getPreprocessedSourceLength(text) of them); nothing is written past outputSize - 1.
    void preprocessSource(const char* text, const Kernel* kernel, char* output, UInt32 outputSize) const;
    // Fragment, geometry and vertex texts for a graphics kernel, each after the switch defines
    // and the kernel's own define.
    void preprocessGraphicsSources(const Kernel* kernel, PreprocessedSources* sources) const;

    // "#define FW_KERNEL_<name>\r\n" into `buffer`, so that a file of several kernels can declare
    // per kernel only the resources it binds (a stage counts every storage block declared, used or
    // not). Returns the bytes written, without a terminating zero.
    static constexpr UInt32 kKernelDefineCapacity = 128;
    static UInt32 WriteKernelDefine(const Kernel* kernel, char* buffer, UInt32 capacity);

    // The program's identity from its name and directory (also recomputed by the file watcher).
    static UInt64 CalculateHash(const char* name, const char* directory);

    // Kernel variants for the current switches and snippets, compiled on first use and cached
    // for the run (a failed compile is cached with GL program 0).
    CompiledProgram& getCompiledComputeProgram(const Kernel* kernel);
    CompiledProgram& getCompiledGraphicsProgram(const Kernel* kernel);
    CompiledProgram compileComputeProgram(const Kernel* kernel) const;
    CompiledProgram compileGraphicsProgram(const Kernel* kernel) const;
    // Whether the variant for the current switches and snippets compiles and links, without
    // reporting: the compiler's message goes to `failureLog`. A variant that works is cached for
    // the draws and dispatches.
    bool checkGraphicsProgram(const Kernel* kernel, std::string& failureLog);
    bool checkComputeProgram(const Kernel* kernel, std::string& failureLog);
    // Builds the parameter table of a linked program and gives every resource its own unit.
    void reflectCompiledProgram(CompiledProgram& compiledProgram) const;
    // Moves entry `index` up to the lowest binding that no earlier entry of its class overlaps.
    static void assignBindingPoint(CompiledParameter* table, UInt32 index);

    // Make the kernel's compiled program current and bind the built-ins and the parameters.
    // A variant that failed to compile is reported (once) and gives code 4. A compute program's
    // samplers are bound without anisotropy (SamplerState::getComputeHandle).
    ErrorCode installComputeShaderState(const Kernel* kernel);
    ErrorCode installGraphicsShaderState(const Kernel* kernel);
    ErrorCode installShaderState(CompiledProgram& compiledProgram, bool compute);

    // Prepares the program-binary cache folder for the running driver and, with hot reload on,
    // starts the shader-file watcher; at shut-down stops it and clears both compiled caches.
    static ErrorCode InitializeShaderCache();
    static ErrorCode TerminateShaderCache();

    // glMemoryBarrier when a shader wrote a resource since the last barrier.
    static void FlushMemoryBarrier();
    // The same, only when this frame's draw commands or the vertex data store were written.
    static void FlushMemoryBarrierForDraw();

    UInt64 m_hash;
    const char* m_name;
    const char* m_directory;
    ShaderParameter* m_parameters = nullptr;
    UInt32 m_parameterCount = 0;
    SourceEntry* m_computeSource = nullptr;
    SourceEntry* m_fragmentSource = nullptr;
    SourceEntry* m_geometrySource = nullptr;
    SourceEntry* m_vertexSource = nullptr;

    // One record back to its declared state (name, unset, zero value, declared access), for
    // passes that drop a single written-resource binding after their dispatch.
    void resetParameter(UInt32 index);

protected:
    void resetParameters();

private:
    // The snippet a slot named `name` takes, or null (first parameter of that name).
    const Shader* findSlotShader(const char* name) const;

    struct Declared
    {
        const char* m_name;
        UInt32 m_access;
    };
    Declared* m_declared = nullptr;
};

// A parameter member of a program declaration: takes the next record of its program, so
// indices follow declaration order. Holds the index.
class ShaderParameterIndex
{
public:
    ShaderParameterIndex(Program* program, const char* name, UInt32 access = SHADER_PARAMETER_ACCESS_READ)
        : m_index(program != nullptr ? program->declareParameter(name, access) : ~0u)
    {
    }
    operator UInt32() const { return m_index; }

    UInt32 m_index;
};

class TextureBase;

// A whole texture or buffer as a resource binding (an element count of 0 binds all of it).
inline ShaderResourceAccess Whole(const TextureBase& resource) { return ShaderResourceAccess{&resource, nullptr, 0, 0, 0}; }

// Returns a program's parameters to their declared unbound state when a pass leaves, on every
// way out, so that no binding outlives the pass (nor the buffers it names).
class ScopedParameterReset
{
public:
    explicit ScopedParameterReset(Program& program) : m_program(program) {}
    ~ScopedParameterReset() { m_program.reflect(); }
    ScopedParameterReset(const ScopedParameterReset&) = delete;
    ScopedParameterReset& operator=(const ScopedParameterReset&) = delete;

private:
    Program& m_program;
};

// A module declares each of its programs as a static object, built before main:
//
//     struct BufferProgram : Rendering::ProgramDeclaration<BufferProgram>
//     {
//         static constexpr const char* kProgramName = "Buffer";
//         Rendering::ShaderParameterIndex DestinationBuffer{this, "DestinationBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
//         Rendering::ShaderParameterIndex Count{this, "Count"};
//     };
//     static BufferProgram s_bufferProgram;
//
// The base part reads the four stage texts through the program's own source caches.
template <typename P>
class ProgramDeclaration : public Program
{
public:
    void reflect() override { resetParameters(); }

protected:
    ProgramDeclaration() : Program(P::kProgramName)
    {
        m_computeSource = ProgramSourceCache<P>::GetComputeSource(m_directory);
        m_fragmentSource = ProgramSourceCache<P>::GetFragmentSource(m_directory);
        m_geometrySource = ProgramSourceCache<P>::GetGeometrySource(m_directory);
        m_vertexSource = ProgramSourceCache<P>::GetVertexSource(m_directory);
    }
};
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::Program);
FW_TYPE_RECORD(Rendering::Kernel);
} // namespace Framework

// Defines `Rendering::Kernel* GetKernel<Name>()`, which builds the kernel on its first call.
#define FW_DECLARE_KERNEL(Name, x, y, z)                                \
    ::Framework::Rendering::Kernel* GetKernel##Name()                   \
    {                                                                   \
        static ::Framework::Rendering::Kernel s_kernel;                 \
        if (!s_kernel.isBuilt())                                        \
            s_kernel.build(#Name, (x), (y), (z));                       \
        return &s_kernel;                                               \
    }

/*
 * Keeps the list of all living programs, the parameter records through which passes hand values,
 * resources and shaders to them, and the first-use setup of kernels. A program enters the list
 * when constructed and leaves it when destroyed. Its parameters are declared once, then set by
 * index before a draw or dispatch and returned to their declared state afterwards. A second table
 * remembers that declared state.
 */
#include "Framework/Rendering/Program.h"

#include "Framework/Logger.h"
#include "Framework/Hash.h"
#include "Framework/Rendering/ProgramList.h"
#include "Framework/Vector.h"

#include <cstdlib>
#include <cstring>

namespace Framework::Rendering
{
UInt32 Kernel::s_nextId = 0;

namespace
{
// Constant-initialised, so the declarations built before main can join it in any order.
constinit Vector<Program*> s_programs;
} // namespace

UInt32 GetProgramCount() { return s_programs.size(); }

// An index is good only for walking the list: destroying a program can move another one into its
// place.
Program* GetProgram(UInt32 index) { return index < s_programs.size() ? s_programs[index] : nullptr; }

void Kernel::build(const char* name, UInt32 x, UInt32 y, UInt32 z)
{
    // Marked first, so a call of the getter made while the states are built gets this kernel.
    m_built = true;
    // Numbers follow the order of first use, so a kernel may get a different one in another run.
    m_id = s_nextId++;
    m_name = name;
    m_localWorkSize[0] = x;
    m_localWorkSize[1] = y;
    m_localWorkSize[2] = z;
    // A getter call nested in the state creation below can return this kernel while these pointers
    // are still null.
    m_computePipelineState = nullptr;
    m_graphicsPipelineState = nullptr;
    Internal::CreateKernelPipelineStates(*this);
}

// A null name or directory counts as 0 in the combined hash.
UInt64 Program::CalculateHash(const char* name, const char* directory)
{
    return HashCombine(name != nullptr ? HashName(name) : 0, directory != nullptr ? HashName(directory) : 0);
}

// Both strings are kept as pointers and must outlive the program; literals do. The object is
// listed before its derived part is built, so the list should not be used to call into programs
// during static construction.
Program::Program(const char* name, const char* directory)
    : m_hash(CalculateHash(name, directory)), m_name(name), m_directory(directory)
{
    s_programs.pushBack(this);
}

Program::~Program()
{
    for (UInt32 i = 0; i < s_programs.size(); ++i)
        if (s_programs[i] == this)
        {
            s_programs.removeSwap(i);
            break;
        }
    std::free(m_parameters);
    std::free(m_declared);
}

UInt32 Program::declareParameter(const char* name, UInt32 access)
{
    // Declarations are built once, before main: growing one record at a time costs nothing.
    const UInt32 index = m_parameterCount;
    // The result goes to a local first, because a failed realloc returns null and leaves the old
    // block valid. Growing may move the records, so hold indices rather than pointers while
    // parameters are still being declared.
    auto* parameters = static_cast<ShaderParameter*>(std::realloc(m_parameters, sizeof(ShaderParameter) * (index + 1)));
    if (parameters != nullptr)
        m_parameters = parameters;
    auto* declared = static_cast<Declared*>(std::realloc(m_declared, sizeof(Declared) * (index + 1)));
    if (declared != nullptr)
        m_declared = declared;
    if (parameters == nullptr || declared == nullptr)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to declare parameter `%s' of program `%s'", name, m_name);
        // The count is unchanged, so any block that did grow just has a spare record. This index
        // is beyond every count, and the setters ignore it.
        return ~0u;
    }
    m_declared[index] = {name, access};
    m_parameterCount = index + 1;
    ShaderParameter& parameter = m_parameters[index];
    parameter.m_name = name;
    std::memset(parameter.m_value, 0, sizeof(parameter.m_value));
    parameter.m_type = SHADER_PARAMETER_TYPE_UNSET;
    parameter.m_access = access;
    return index;
}

void Program::resetParameters()
{
    for (UInt32 i = 0; i < m_parameterCount; ++i)
        resetParameter(i);
}

// Name and access are restored as well, since the records are public and a pass may have changed
// them.
void Program::resetParameter(UInt32 index)
{
    if (index >= m_parameterCount)
        return;
    ShaderParameter& parameter = m_parameters[index];
    parameter.m_name = m_declared[index].m_name;
    std::memset(parameter.m_value, 0, sizeof(parameter.m_value));
    parameter.m_type = SHADER_PARAMETER_TYPE_UNSET;
    parameter.m_access = m_declared[index].m_access;
}

// A bad index or more than 64 bytes leaves the record untouched, without a report. A shorter value
// overwrites only its own bytes: 4 bytes set after a resource leave the other 60 as they were.
void Program::setValue(UInt32 index, const void* data, UInt32 size)
{
    if (index >= m_parameterCount || size > sizeof(ShaderParameter::m_value))
        return;
    ShaderParameter& parameter = m_parameters[index];
    parameter.m_type = SHADER_PARAMETER_TYPE_VALUE;
    std::memcpy(parameter.m_value, data, size);
}

// Stores the pointers, not the resource, so the parameter should be reset before the resource is
// destroyed. The declared access is left alone.
void Program::setResource(UInt32 index, const ShaderResourceAccess& access)
{
    if (index >= m_parameterCount)
        return;
    ShaderParameter& parameter = m_parameters[index];
    parameter.m_type = SHADER_PARAMETER_TYPE_RESOURCE;
    std::memcpy(parameter.m_value, &access, sizeof(access));
}

void Program::setShader(UInt32 index, const Shader* shader)
{
    if (index >= m_parameterCount)
        return;
    ShaderParameter& parameter = m_parameters[index];
    parameter.m_type = SHADER_PARAMETER_TYPE_SHADER;
    // Copies the pointer itself, not the shader it points to.
    std::memcpy(parameter.m_value, &shader, sizeof(shader));
}
} // namespace Framework::Rendering

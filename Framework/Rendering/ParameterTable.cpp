// Parameter tables of compiled programs: where the driver put each name the engine knows, and
// one unit or binding point per sampler, image and block.

#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Rendering
{
// Builds the parameter table of a linked GL program and gives its samplers, images and blocks
// binding points that do not collide. reflectCompiledProgram lays out one entry per built-in name
// and then one per program parameter, and fills in those the driver reports: blocks first, through
// ReflectBlocks, then uniforms. A last pass in table order lets assignBindingPoint settle each
// resource against the entries before it and sends the result to GL. That pass needs the program
// current and every entry filled, so it runs after both kinds of reflection. Arrays are listed as
// "Name[0]", the form in which GL reports them.
const char* const g_builtInParameterNames[BUILT_IN_COUNT] = {
    "Eye", "Frame", "DispatchId", "Reprojection", "View", "ViewInverse", "PreviousView", "PreviousViewInverse",
    "Projection", "ProjectionInverse", "PreviousProjection", "PreviousProjectionInverse", "ViewProjection",
    "ViewProjectionInverse", "PreviousViewProjection", "PreviousViewProjectionInverse", "Aspect", "FovY", "NearFar",
    "NearTimesFar", "FarMinusNear", "FarMinusNearInverse", "ScreenWidthHeight", "ScreenWidthHeightInverse",
    "ViewportXY", "ViewportWidthHeight", "ViewportWidthHeightInverse", "LightBuffer", "AreaLightBuffer",
    "LightListBuffer", "BrdfBuffer", "LtcAmpBuffer", "LtcMatBuffer", "EnvironmentBuffer", "IrradianceBuffer",
    "SkylightIntensity", "MaterialBuffer", "TileBuffer", "MaxLightCountPerTile", "TileCount", "RandomBuffer",
    "DiffuseBuffer", "OcclusionBuffer", "RankingTileBuffer", "ScramblingTileBuffer", "SobolBuffer", "ShadowBuffer",
    "ShadowSplitBuffer", "ShadowMatrixBuffer", "ShadowAtlas[0]", "BufferCache[0]", "TextureCache[0]",
    "VolumeCache[0]", "ZBinBuffer", "TextureCacheSize[0]",
};

namespace Internal
{
// Each class has its own numbering in GL: texture unit 0 and image unit 0 do not clash, nor do
// uniform block 0 and storage block 0. Overlaps are therefore tested only within a class.
enum : UInt32
{
    BINDING_CLASS_NONE = 0,
    BINDING_CLASS_SAMPLER = 1,
    BINDING_CLASS_IMAGE = 2,
    BINDING_CLASS_UNIFORM_BLOCK = 3,
    BINDING_CLASS_STORAGE_BLOCK = 4,
};

// Accepts two sorts of value: a uniform's GL type, or the interface enum that ReflectBlocks stores
// in m_glType for a block. Plain values such as floats and matrices, and atomic counters, come out
// as BINDING_CLASS_NONE.
UInt32 GetBindingClass(UInt32 glType)
{
    switch (glType)
    {
    case GL_UNIFORM_BLOCK:
        return BINDING_CLASS_UNIFORM_BLOCK;
    case GL_SHADER_STORAGE_BLOCK:
        return BINDING_CLASS_STORAGE_BLOCK;
    default:
        break;
    }
    // GL's sampler enums lie in several separate runs of consecutive values, so each pair of
    // bounds covers one run. A sampler type outside these runs would get no unit.
    if ((glType >= GL_SAMPLER_1D && glType <= GL_SAMPLER_2D_RECT_SHADOW) ||
        (glType >= GL_SAMPLER_1D_ARRAY && glType <= GL_SAMPLER_CUBE_SHADOW) ||
        (glType >= GL_INT_SAMPLER_1D && glType <= GL_UNSIGNED_INT_SAMPLER_BUFFER) ||
        (glType >= GL_SAMPLER_CUBE_MAP_ARRAY && glType <= GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY) ||
        (glType >= GL_SAMPLER_2D_MULTISAMPLE && glType <= GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY))
        return BINDING_CLASS_SAMPLER;
    if (glType >= GL_IMAGE_1D && glType <= GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY)
        return BINDING_CLASS_IMAGE;
    return BINDING_CLASS_NONE;
}
} // namespace Internal

namespace
{
// Returns the first match or -1. Built-in names lead the table, so a program parameter with a
// built-in's name is never the one found here. Entries without a name are passed over.
Int32 FindEntry(const CompiledParameter* table, UInt32 count, const char* name)
{
    for (UInt32 i = 0; i < count; ++i)
        if (table[i].m_name != nullptr && std::strcmp(table[i].m_name, name) == 0)
            return static_cast<Int32>(i);
    return -1;
}

// The table entry of a block resource: its own name, or for element k of a block array
// ("Name[k]": every element is a resource of its own, and the driver lists only those a stage
// reads) the array's entry "Name[0]", with k in `element`.
Int32 FindBlockEntry(const CompiledParameter* table, UInt32 count, char* name, UInt32& element)
{
    element = 0;
    const Int32 index = FindEntry(table, count, name);
    char* open = std::strrchr(name, '[');
    if (index >= 0 || open == nullptr)
        return index;
    char* end = nullptr;
    // Only a suffix that is wholly a number in brackets is taken: "Lights[3]" gives 3, while
    // "Lights[3].x" fails the test for "]". The upper bound keeps element + 1 and the printed
    // digits in BindBlock small.
    const unsigned long k = std::strtoul(open + 1, &end, 10);
    if (end == open + 1 || std::strcmp(end, "]") != 0 || k > 0xFFFFu)
        return -1;
    // Overwrites the caller's buffer in place. It fits because the suffix replaced has at least
    // one digit, so it is no shorter than "[0]".
    std::strcpy(open, "[0]");
    element = static_cast<UInt32>(k);
    return FindEntry(table, count, name);
}

void ReflectBlocks(GLuint program, GLenum interface, CompiledParameter* table, UInt32 count, char* name, GLint nameSize)
{
    GLint blockCount = 0;
    glGetProgramInterfaceiv(program, interface, GL_ACTIVE_RESOURCES, &blockCount);
    for (GLint j = 0; j < blockCount; ++j)
    {
        glGetProgramResourceName(program, interface, static_cast<GLuint>(j), nameSize, nullptr, name);
        UInt32 element = 0;
        const Int32 index = FindBlockEntry(table, count, name, element);
        if (index < 0)
            continue;
        CompiledParameter& entry = table[index];
        // The first element listed fills the entry, and element 0 replaces it if it comes later.
        // With "Name[2]" listed before "Name[0]", the location ends up as the block index of
        // "Name[0]".
        if (entry.m_location == -1 || element == 0)
        {
            const GLenum property = GL_BUFFER_BINDING;
            GLint binding = 0;
            glGetProgramResourceiv(program, interface, static_cast<GLuint>(j), 1, &property, 1, nullptr, &binding);
            entry.m_binding = static_cast<UInt32>(binding);
            entry.m_location = j;
        }
        // The count spans up to the highest element seen, gaps included: elements 0 and 2 alone
        // give 3, which reserves three consecutive binding points.
        entry.m_count = std::max(entry.m_count, element + 1);
        entry.m_glType = interface;
    }
}

// Element k of a block array at binding point binding + k; a single block at its binding.
void BindBlock(GLuint program, const CompiledParameter& entry)
{
    const GLenum interface = entry.m_glType;
    const auto bind = [&](GLuint block, UInt32 binding) {
        if (interface == GL_UNIFORM_BLOCK)
            glUniformBlockBinding(program, block, binding);
        else
            glShaderStorageBlockBinding(program, block, binding);
    };
    // For a single block m_location is already its block index. Array elements have unrelated
    // indices, so each must be looked up by name below.
    if (entry.m_count <= 1)
    {
        bind(static_cast<GLuint>(entry.m_location), entry.m_binding);
        return;
    }
    // "Name[0]" names the array: its elements are "Name[k]".
    const size_t baseLength = std::strlen(entry.m_name) - 3;
    // Room is kept for the brackets, the digits of the element number and the terminator on top of
    // the base name.
    char name[256];
    if (baseLength + 16 > sizeof(name))
        return;
    for (UInt32 k = 0; k < entry.m_count; ++k)
    {
        std::snprintf(name, sizeof(name), "%.*s[%u]", static_cast<int>(baseLength), entry.m_name, k);
        const GLuint block = glGetProgramResourceIndex(program, interface, name);
        // Elements the driver does not list are skipped, but their binding points stay unused, so
        // element k is at m_binding + k whichever others exist.
        if (block != GL_INVALID_INDEX)
            bind(block, entry.m_binding + k);
    }
}
} // namespace

// Moves the entry up from the binding the driver reported until its whole range [m_binding,
// m_binding + m_count) is clear of earlier entries of its class. Later entries are not looked at,
// so calls must go in ascending index order; the lower index keeps its place.
void Program::assignBindingPoint(CompiledParameter* table, UInt32 index)
{
    CompiledParameter& entry = table[index];
    const UInt32 bindingClass = Internal::GetBindingClass(entry.m_glType);
    if (bindingClass == Internal::BINDING_CLASS_NONE)
        return;
    for (UInt32 i = 0;; ++i)
    {
        const CompiledParameter& earlier = table[i];
        if (i == index || (earlier.m_name != nullptr && entry.m_name != nullptr && std::strcmp(earlier.m_name, entry.m_name) == 0))
            return;
        // Half-open ranges, widened to 64 bits so the sums cannot wrap. If an earlier entry holds
        // 0 to 3 and this one wants 2 with count 1, it is moved to 3 and then to 4, where 4 < 4
        // fails and the search goes on.
        const bool overlaps = UInt64(earlier.m_binding) < UInt64(entry.m_binding) + entry.m_count &&
                              UInt64(entry.m_binding) < UInt64(earlier.m_binding) + earlier.m_count;
        if (Internal::GetBindingClass(earlier.m_glType) == bindingClass && overlaps)
        {
            ++entry.m_binding;
            // The increment wraps this to 0. A full restart is needed because the new binding may
            // run into an entry that was already passed.
            i = ~0u; // restart at entry 0
        }
    }
}

// On success the table is handed to compiledProgram; on the early returns its m_parameters and
// m_parameterCount are left untouched.
void Program::reflectCompiledProgram(CompiledProgram& compiledProgram) const
{
    const GLuint program = compiledProgram.m_program;
    if (program == 0)
        return;
    const UInt32 count = BUILT_IN_COUNT + m_parameterCount;
    auto* table = static_cast<CompiledParameter*>(std::malloc(sizeof(CompiledParameter) * count));
    if (table == nullptr)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory block of %u bytes (%ukB)",
                UInt32(sizeof(CompiledParameter) * count), UInt32((sizeof(CompiledParameter) * count + 1023) / 1024));
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
    {
        // malloc gives raw memory, so each entry is constructed in place; names the driver never
        // reports keep these defaults. The name pointers are borrowed, so the parameters' strings
        // must outlive the table.
        new (&table[i]) CompiledParameter();
        table[i].m_name = i < BUILT_IN_COUNT ? g_builtInParameterNames[i] : m_parameters[i - BUILT_IN_COUNT].m_name;
    }

    GLint maxName = 0, value = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_MAX_NAME_LENGTH, &value);
    maxName = value;
    glGetProgramInterfaceiv(program, GL_SHADER_STORAGE_BLOCK, GL_MAX_NAME_LENGTH, &value);
    maxName = value > maxName ? value : maxName;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &value);
    // One buffer serves blocks and uniforms alike, so it takes the longest of the three limits.
    // The extra byte keeps the size above zero when the program has none of them.
    maxName = (value > maxName ? value : maxName) + 1;
    auto* name = static_cast<char*>(std::calloc(static_cast<size_t>(maxName), 1));
    if (name == nullptr)
    {
        std::free(table);
        return;
    }

    ReflectBlocks(program, GL_UNIFORM_BLOCK, table, count, name, maxName);
    ReflectBlocks(program, GL_SHADER_STORAGE_BLOCK, table, count, name, maxName);

    GLint uniformCount = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    for (GLint t = 0; t < uniformCount; ++t)
    {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(t), maxName, nullptr, &size, &type, name);
        const Int32 index = FindEntry(table, count, name);
        if (index < 0)
            continue;
        CompiledParameter& entry = table[index];
        entry.m_location = glGetUniformLocation(program, name);
        // For an array this is its number of active elements, and the last pass reserves that many
        // consecutive units.
        entry.m_count = static_cast<UInt32>(size);
        entry.m_glType = type;
        const UInt32 bindingClass = Internal::GetBindingClass(type);
        if (bindingClass == Internal::BINDING_CLASS_SAMPLER || bindingClass == Internal::BINDING_CLASS_IMAGE)
        {
            GLint unit = 0;
            if (entry.m_location >= 0)
                glGetUniformiv(program, entry.m_location, &unit);
            entry.m_binding = static_cast<UInt32>(unit);
        }
        else if (type == GL_UNSIGNED_INT_ATOMIC_COUNTER)
        {
            // An atomic counter's binding belongs to its buffer and is fixed in the shader, so it
            // is only recorded here; the last pass skips it because its class is
            // BINDING_CLASS_NONE.
            const GLuint uniformIndex = static_cast<GLuint>(t);
            GLint bufferIndex = -1;
            glGetActiveUniformsiv(program, 1, &uniformIndex, GL_UNIFORM_ATOMIC_COUNTER_BUFFER_INDEX, &bufferIndex);
            GLint binding = 0;
            if (bufferIndex >= 0)
                glGetActiveAtomicCounterBufferiv(program, static_cast<GLuint>(bufferIndex),
                                                 GL_ATOMIC_COUNTER_BUFFER_BINDING, &binding);
            entry.m_binding = static_cast<UInt32>(binding);
        }
    }
    std::free(name);

    // glUniform1i writes to the current program, so this one must be in use before units are set.
    Internal::BindingCache::GetInstance().useProgram(program);
    for (UInt32 i = 0; i < count; ++i)
    {
        CompiledParameter& entry = table[i];
        const UInt32 bindingClass = Internal::GetBindingClass(entry.m_glType);
        if (bindingClass == Internal::BINDING_CLASS_NONE)
            continue;
        assignBindingPoint(table, i);
        if (bindingClass == Internal::BINDING_CLASS_UNIFORM_BLOCK || bindingClass == Internal::BINDING_CLASS_STORAGE_BLOCK)
            BindBlock(program, entry);
        else
            for (UInt32 k = 0; k < entry.m_count; ++k)
                glUniform1i(entry.m_location + static_cast<GLint>(k), static_cast<GLint>(entry.m_binding + k));
    }
    compiledProgram.m_parameters = table;
    compiledProgram.m_parameterCount = count;
}
} // namespace Framework::Rendering

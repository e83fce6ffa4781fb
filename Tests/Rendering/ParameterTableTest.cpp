#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
struct Declared
{
    const char* name;
    UInt32 glType;
    UInt32 binding;
    UInt32 count;
};

// Runs the assignment over a table in table order, as reflection does; returns the bindings.
std::vector<UInt32> Assign(std::initializer_list<Declared> entries)
{
    std::vector<CompiledParameter> table;
    for (const Declared& d : entries)
    {
        CompiledParameter entry;
        entry.m_name = d.name;
        entry.m_glType = d.glType;
        entry.m_binding = d.binding;
        entry.m_count = d.count;
        entry.m_location = 0;
        table.push_back(entry);
    }
    for (UInt32 i = 0; i < table.size(); ++i)
        Program::assignBindingPoint(table.data(), i);
    std::vector<UInt32> bindings;
    for (const CompiledParameter& entry : table)
        bindings.push_back(entry.m_binding);
    return bindings;
}
} // namespace

TEST(ParameterTable, EachResourceGetsTheLowestFreeBindingOfItsClass)
{
    // Two samplers on one unit: the later moves; an image on that unit number stays.
    EXPECT_EQ(Assign({{"A", GL_SAMPLER_2D, 0, 1}, {"B", GL_SAMPLER_BUFFER, 0, 1}, {"C", GL_IMAGE_2D, 0, 1}}),
              (std::vector<UInt32>{0, 1, 0}));
    // A sampler array of 4 declared at unit 2 after a sampler at unit 3 moves to 4..7.
    EXPECT_EQ(Assign({{"S", GL_SAMPLER_2D, 3, 1}, {"Array[0]", GL_SAMPLER_2D_ARRAY, 2, 4}}), (std::vector<UInt32>{3, 4}));
    // A move restarts the scan, so it skips every entry it lands on.
    EXPECT_EQ(Assign({{"A", GL_SAMPLER_2D, 1, 1}, {"B", GL_SAMPLER_2D, 0, 1}, {"C", GL_SAMPLER_2D, 0, 2}}),
              (std::vector<UInt32>{1, 0, 2}));
    // Uniform and storage blocks are different classes; values and atomic counters have none.
    EXPECT_EQ(Assign({{"U", GL_UNIFORM_BLOCK, 2, 1}, {"S", GL_SHADER_STORAGE_BLOCK, 2, 1}, {"V", GL_FLOAT, 2, 1},
                      {"W", GL_FLOAT, 2, 1}, {"T", GL_SHADER_STORAGE_BLOCK, 2, 1}}),
              (std::vector<UInt32>{2, 2, 2, 2, 3}));
    // A later entry with the name of an earlier one stops at it and keeps its binding.
    EXPECT_EQ(Assign({{"Frame", GL_SAMPLER_2D, 0, 1}, {"Frame", GL_SAMPLER_2D, 0, 1}}), (std::vector<UInt32>{0, 0}));
}

TEST(ParameterTable, BindingClasses)
{
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_SAMPLER_2D_RECT_SHADOW), 1u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_UNSIGNED_INT_SAMPLER_BUFFER), 1u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW), 1u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY), 1u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_IMAGE_1D), 2u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY), 2u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_UNIFORM_BLOCK), 3u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_SHADER_STORAGE_BLOCK), 4u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_UNSIGNED_INT_ATOMIC_COUNTER), 0u);
    EXPECT_EQ(Rendering::Internal::GetBindingClass(GL_FLOAT_MAT4), 0u);
}

#pragma once
// The geometry generators' programs: a program declaration with the setters their passes use,
// and the reset that returns every record to its declared state when a pass ends.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Program.h"

namespace Framework::Geometry::Internal
{
template <typename P>
class GeometryProgram : public Rendering::ProgramDeclaration<P>
{
public:
    // The whole buffer.
    void setBuffer(UInt32 index, Rendering::BufferBase& buffer)
    {
        this->setResource(index, Rendering::ShaderResourceAccess{&buffer, nullptr, 0, 0, 0});
    }
    template <typename T>
    void set(UInt32 index, const T& value)
    {
        this->setValue(index, &value, sizeof(T));
    }
};

// Puts every record of the program back to its declared, unbound state on every way out, so no
// later pass sees this one's buffers or snippets.
class ScopedParameterReset
{
public:
    explicit ScopedParameterReset(Rendering::Program& program) : m_program(program) {}
    ~ScopedParameterReset() { m_program.reflect(); }
    ScopedParameterReset(const ScopedParameterReset&) = delete;
    ScopedParameterReset& operator=(const ScopedParameterReset&) = delete;

private:
    Rendering::Program& m_program;
};
} // namespace Framework::Geometry::Internal

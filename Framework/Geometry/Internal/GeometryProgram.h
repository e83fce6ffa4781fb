#pragma once
// The geometry generators' programs: a program declaration with the setters their passes use.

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
} // namespace Framework::Geometry::Internal

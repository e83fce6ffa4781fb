#pragma once

// The parameter list that comes with a user shader snippet: the code bindings, the logic node and
// the shader merger read it; its owner (material, displacer, generator, filter, procedural
// component, code node) fills it.

#include "Framework/TypeRecord.h"
#include "Framework/Types.h"

namespace Framework::Procedurals::Internal
{
enum : UInt32
{
    BINDING_NUMBER = 0,
    BINDING_VECTOR = 1,
    BINDING_BUFFER = 2,
    BINDING_VOLUME = 3,
    BINDING_NONE = 4,
};

struct Binding
{
    UInt32 m_type;
    union
    {
        float m_number;
        float m_vector[4];
        UInt64 m_handle;
    } m_value;
    char m_name[56];

    // An entry takes part when it has a name; one whose name fills its field without a
    // terminator is malformed and ignored like an unnamed one.
    bool isEnabled() const;
    // A fresh entry of `kind` named `name` (cut to 55 characters), its value zero.
    void reset(const char* name, UInt32 kind);
    void setNumber(float value) { m_value.m_number = value; }
    void setVector(float x, float y, float z, float w);
};
static_assert(sizeof(Binding) == 80);

struct Bindings
{
    const TypeRecord* m_typeRecord = nullptr;
    Binding* m_data = nullptr;
    UInt32 m_count = 0;

    Bindings() = default;
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;
    ~Bindings();
    // Appends n zero-filled entries; false (list unchanged) when the storage cannot grow.
    bool grow(UInt32 n);
    // Frees the entries.
    void clear();
    // Removes entry `index`, moving the later ones down; an index past the end does nothing.
    void remove(UInt32 index);
};
} // namespace Framework::Procedurals::Internal

#pragma once

#include "Framework/Hash.h"

namespace Framework
{
// Static description of a registered type. Identity is the hash, never the record's address:
// several records with equal contents may stand for one type.
struct TypeRecord
{
    const char* m_name; // qualified name without "Framework::"; "enum" for enumerations
    UInt64 m_hash;      // HashName of the qualified name (for enumerations too)
    UInt32 m_size;

    constexpr bool isSameType(const TypeRecord& other) const { return m_hash == other.m_hash; }
};

// Specialised once per registered type by the macros below; a type without a record fails to
// compile where its record is asked for.
template <typename T>
struct TypeRecordOf;

template <typename T>
constexpr const TypeRecord& GetTypeRecord()
{
    return TypeRecordOf<T>::s_record;
}
} // namespace Framework

// Use at namespace Framework scope, after the type is complete, with the type named relative to
// Framework (for example FW_TYPE_RECORD(Runtime::GlareNode)): the record's name is the text
// written. Records are constant-initialised, so they are valid during static initialisation.
#define FW_TYPE_RECORD(Type) FW_NAMED_TYPE_RECORD(Type, #Type)

#define FW_NAMED_TYPE_RECORD(Type, name)                                                          \
    template <>                                                                                   \
    struct TypeRecordOf<Type>                                                                     \
    {                                                                                             \
        static constexpr ::Framework::TypeRecord s_record{name, ::Framework::HashName(name),      \
                                                          static_cast<::Framework::UInt32>(sizeof(Type))}; \
    }

// An enumeration's record reads "enum", size 4, and holds the hash of its qualified name.
#define FW_ENUM_TYPE_RECORD(Type)                                                                 \
    static_assert(sizeof(Type) == 4, "registered enumerations are 4 bytes");                      \
    template <>                                                                                   \
    struct TypeRecordOf<Type>                                                                     \
    {                                                                                             \
        static constexpr ::Framework::TypeRecord s_record{"enum", ::Framework::HashName(#Type), 4}; \
    }

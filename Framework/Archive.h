#pragma once

#include "Framework/Map.h"
#include "Framework/Memory.h"

#include <cstdio>

namespace Framework
{
// A tree of values read from a JSON-like text file, or built in memory. Members are keyed by
// the hash of their (escaped) key text and visited in hash order; arrays are objects keyed
// "0", "1", ...
class Archive
{
public:
    // Nested objects and arrays deeper than this are refused: the parser recurses per level.
    static constexpr UInt32 kMaxDepth = 256;
    static constexpr UInt32 kMaxKeyLength = 63;

    enum TokenType : UInt32
    {
        TOKEN_TYPE_OBJECT_BEGIN = 0,
        TOKEN_TYPE_OBJECT_END = 1,
        TOKEN_TYPE_ARRAY_BEGIN = 2,
        TOKEN_TYPE_ARRAY_END = 3,
        TOKEN_TYPE_COLON = 4,
        TOKEN_TYPE_COMMA = 5,
        TOKEN_TYPE_KEY = 6,
        TOKEN_TYPE_LITERAL = 7,
        TOKEN_TYPE_END = 8,
        TOKEN_TYPE_NONE = 9,
    };

    // How readers and the parser name a member: the text with a backslash before every '"' and
    // '\', cut at 63 bytes, and its hash. Built from an index it is the decimal number.
    struct Key
    {
        UInt64 m_hash = 0;
        char m_name[kMaxKeyLength + 1]; // NUL-terminated; the bytes after the NUL are undefined

        Key() { m_name[0] = '\0'; }
        explicit Key(const char* text);
        explicit Key(UInt32 index);
    };

    struct Member;

    class Value
    {
    public:
        using Members = Map<UInt64, Member>;

        ByteSlice m_literal;
        UInt32 m_kind = 0; // 1: a literal (its text); 0: an object, an array or an empty value
        Members m_members;

        Value() = default;
        Value(const Value&) = delete;
        Value& operator=(const Value&) = delete;
        Value& operator=(Value&& other) noexcept;

        // The value's text, or "null" when it has none.
        const char* asString() const;
        // Leading decimal digits (non-digits before them skipped, a '-' before them gives 0),
        // wrapping modulo 2^32. Callers that index or size with it check it themselves.
        UInt32 asUint() const;
        const Value* findValueForKey(const Key& key) const;
        // Ascending key hash; each member gives its key text (m_name) and value. Empty for literals.
        const Members& members() const;
        // Turns this value into an object and returns the member for the key, reset to empty.
        Value& createValueForKey(const Key& key);
        Value& createValueForKey(UInt32 index) { return createValueForKey(Key(index)); }
    };

    struct Member
    {
        explicit Member(const Key& key);

        char m_name[kMaxKeyLength + 1];
        Value m_value;
    };

    struct Lexer;

    // The archive's texts start on `storage` (borrowed, never freed here) and move to the heap in
    // 32 KB steps once it is full.
    Archive() : m_storage(&m_storageBlock) {}
    Archive(Byte* storage, UInt32 size) : m_storageBlock(storage, size), m_storage(&m_storageBlock) {}
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads the file found by FindMediaFile and replaces the tree. 11 when the file is not found,
    // 8 when it does not open, 4 on a syntax error; an empty file is an empty archive.
    ErrorCode createFromJSONFile(const char* name);
    // Rewinds the storage (the bytes stay allocated) and empties the root.
    void reset();
    // Appends the text and its NUL; {null, kNone, 0} when the storage cannot grow.
    ByteSlice addString(const char* text);

    MemoryBlock m_storageBlock;
    ByteBuffer m_storage;
    Value m_root;

private:
    ErrorCode readFromStream(std::FILE* stream, const char* path);
};
} // namespace Framework

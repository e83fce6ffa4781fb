#pragma once

#include "Framework/TypeRecord.h"

#include <cstdlib>

namespace Framework::Runtime
{
class NodeBase;

// One frame range of a layer or node; both ends are included.
struct ResourceRange
{
    UInt32 m_flags = 0;
    Int32 m_start = 0;
    Int32 m_end = 119;
};

enum ResourceKind : UInt32
{
    RESOURCE_KIND_ASSET = 0,
    RESOURCE_KIND_LAYER = 1,
    RESOURCE_KIND_NODE = 2,
};

// The head that assets, layers and nodes share: their type record, kind and frame ranges.
// The first range is held inline; a new record has one range {0, 0, 119}.
struct ResourceBase
{
    ResourceBase(const TypeRecord& typeRecord, ResourceKind kind) : m_typeRecord(&typeRecord), m_kind(kind) {}
    ~ResourceBase() { std::free(m_otherRanges); }
    ResourceBase(const ResourceBase&) = delete;
    ResourceBase& operator=(const ResourceBase&) = delete;

    ResourceRange& getRange(UInt32 index) { return index == 0 ? m_firstRange : m_otherRanges[index - 1]; }
    const ResourceRange& getRange(UInt32 index) const { return index == 0 ? m_firstRange : m_otherRanges[index - 1]; }
    // Back to no range: first range {0, 0, 119}, array freed, count 0.
    void resetRanges();
    // count ranges, each {0, 0, 119}; false (and no range) when the array cannot be allocated.
    bool resizeRanges(UInt32 count);

    const TypeRecord* m_typeRecord;
    ResourceKind m_kind;
    ResourceRange m_firstRange;
    ResourceRange* m_otherRanges = nullptr;
    UInt32 m_rangeCount = 1;
};

using CreateNodeFunction = NodeBase* (*)();
using DestroyNodeFunction = void (*)(NodeBase*);

struct Node : ResourceBase
{
    Node();
    ~Node();

    // Makes the instance of the class registered under typeHash; the old instance (if any)
    // is destroyed only once the new one exists.
    bool createInstance(UInt64 typeHash);
    void destroyInstance();
    void setDefaultName();
    // Cut to 55 bytes at a character, told once.
    void setName(const char* text);

    char m_name[56];
    UInt32 m_id = 0xFFFFFFFFu;
    NodeBase* m_instance = nullptr;
    CreateNodeFunction m_create = nullptr;
    DestroyNodeFunction m_destroy = nullptr;
};

struct Layer : ResourceBase
{
    Layer();

    // Cut to 59 bytes at a character, told once; null gives the default name ("Layer.001").
    void setName(const char* text);

    UInt32 m_id = 0xFFFFFFFFu;
    char m_name[60];
    bool m_isEnabled = true;
};

// Which indices of one kind of project id are in use. An entry holds the generation the
// next holder of its index gets (high 16 bits) and either the next free index or 0xFFFE
// (in use) in its low 16 bits.
class ResourceIdTable
{
public:
    static constexpr UInt32 END_OF_LIST = 0xFFFFu;
    static constexpr UInt32 IN_USE = 0xFFFEu;

    explicit ResourceIdTable(UInt32 capacity);
    ~ResourceIdTable() { destroy(); }
    ResourceIdTable(const ResourceIdTable&) = delete;
    ResourceIdTable& operator=(const ResourceIdTable&) = delete;

    bool claim(UInt32 id);
    void release(UInt32 index);
    void destroy();

    UInt32 m_capacity = 0;
    UInt32* m_entries = nullptr;
    UInt32 m_freeHead = END_OF_LIST;
};

// "%s.%s%s%u" with at least three digits: Camera.001, Camera.042, Camera.1234.
void FormatDefaultName(char* buffer, size_t size, const char* prefix, UInt32 id);
// Copies at most size - 1 bytes, never part of a UTF-8 character, and always terminates; true
// when the text was cut.
bool CopyName(char* buffer, size_t size, const char* text);
// CopyName, telling a cut once as it happens, with the kind and id of the record named.
void SetName(char* buffer, size_t size, const char* text, const char* kind, UInt32 id);
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Node);
FW_TYPE_RECORD(Runtime::Layer);
} // namespace Framework

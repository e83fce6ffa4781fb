#pragma once

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

#include <glm/vec4.hpp>

#include <cstddef>
#include <map>

namespace Framework::Scripting
{
enum ValueType : UInt32
{
    Number = 0,
    Vector3 = 1,
    Matrix3 = 2,
    Object = 3,
    None = 4,
};

// A member's name with its HashName. Members are ordered and compared by the hash alone, so two
// names with one hash are one member. Names of up to 47 characters live inside the key.
class MemberKey
{
public:
    explicit MemberKey(const char* name);
    MemberKey(const MemberKey& other);
    MemberKey& operator=(const MemberKey&) = delete;
    ~MemberKey();

    const char* getName() const { return m_heapName != nullptr ? m_heapName : m_name; }
    bool operator<(const MemberKey& other) const { return m_hash < other.m_hash; }

    UInt64 m_hash;

private:
    char m_name[48];
    char* m_heapName = nullptr;
};

// A tree of script values: numbers, 3-vectors, 3x3 matrices (column-major, as glm) and objects
// of named members.
class Value
{
public:
    Value();
    Value(const Value& other) = default;
    Value& operator=(const Value& other) = default;

    void reset();
    void setNumber(float number);
    void setVector3(const glm::vec4& v);
    // Payload element k is column k / 3, row k % 3.
    void setMatrix3(const float (&elements)[9]);

    // Makes this an Object, finds or inserts the member and resets it to None for the caller to fill.
    Value& operator[](const char* name);
    // The member of that name, or null.
    const Value* find(const char* name) const;

    const TypeRecord* m_typeRecord;
    ValueType m_type;
    float m_payload[9];
    // Values are built on the thread-pool workers that run scripts in parallel, and the engine's
    // block pools serve one thread at a time: members use the C++ allocator.
    std::map<MemberKey, Value> m_members;
};

// Creates the thread-local context slot's watcher when hot reload is on. Start-up calls it once
// the node-factory map is built.
ErrorCode Initialize();
// Stops the watcher and destroys the main thread's context.
void Terminate();

namespace Internal
{
// Longest time one run of a script (or of the start-up script) may take before it is stopped:
// project scripts must never hang the frame.
constexpr UInt32 kScriptTimeBudgetMilliseconds = 1000;

// Runs `variables` into the calling thread's context, evaluates `source` as global code and reads
// the variables back. The context is made on the thread's first run. The run is stopped one
// budget after it starts, or at `deadline` (monotonic nanoseconds) when the caller gives one: a
// run stopped there returns code 10 without a report, for the caller to report. A variable, or an
// element of one, that comes back of the wrong type or not finite (or past the float range) keeps
// its old value and sets `refused`, unreported, for the caller to tell.
ErrorCode ExecuteInContext(const char* source, Value& variables, const Value& parameters, UInt64 deadline = 0,
                           bool* refused = nullptr);
// The file a script name refers to: the search folder first, then the media root's script folder.
// Names that leave those folders are refused. False when no such file exists.
bool ResolveScriptPath(const char* name, char* path, size_t capacity);
// Reads a whole file into a NUL-terminated C-heap block; null when it cannot be opened, or held
// (then `outOfMemory` is set).
char* ReadTextFile(const char* path, bool* outOfMemory);

// Number of values on the calling thread's context stack (0 when it has none): tests check that
// every path leaves it balanced.
Int32 GetContextStackTop();
} // namespace Internal
} // namespace Framework::Scripting

namespace Framework
{
FW_NAMED_TYPE_RECORD(Scripting::Value, "Scripting::Value");
}

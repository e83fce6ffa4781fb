/*
 * Runs JavaScript source in Duktape and moves Value trees in and out of it as global variables. A
 * thread's Duktape heap sits in an SDL thread-local slot and is made on that thread's first run,
 * so threads share no script state. ExecuteInContext finds or creates the context, sets its
 * deadline, binds variables and parameters, evaluates the source and then reads the variables back
 * by their declared types. Initialize has to come before the main thread's first script, because
 * CreateContext uses the recorded thread id to decide who destroys the context; Terminate then
 * frees the main thread's one.
 */
#include "Framework/Scripting/Scripting.h"

#include "Framework/Application.h"
#include "Framework/Hash.h"
#include "Framework/Memory.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Scripting/Script.h"

#include <SDL2/SDL_thread.h>
#include <duktape.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Native functions below are called by Duktape, whose errors unwind with longjmp: they keep no
// object with a destructor alive across a call that can throw.

namespace Framework::Scripting
{
namespace
{
// The block is given to the heap as its user data, which is how the timeout check at the end
// reaches the deadline. It is a malloc block without constructors, so both fields have to be
// assigned by CreateContext.
struct ScriptContext
{
    duk_context* m_heap;
    UInt64 m_deadline; // monotonic nanoseconds; the running script is stopped past it
};

// One slot id serves the whole process; what a thread stores under it is seen by that thread
// alone.
SDL_TLSID g_contextSlot = SDL_TLSCreate();
// Kept beside the slot because the main thread's slot is registered without a destructor, and
// Terminate needs the pointer to free it.
ScriptContext* g_mainThreadContext = nullptr;
UInt32 g_mainThreadId = 0;
bool g_hasMainThread = false;

// Has the signature SDL wants for a slot destructor. Null is accepted because Terminate calls it
// even when the main thread never ran a script.
void DestroyContext(void* data)
{
    auto* context = static_cast<ScriptContext*>(data);
    if (context == nullptr)
        return;
    // The heap goes first: it still holds the block as user data while it is being torn down.
    duk_destroy_heap(context->m_heap);
    std::free(context);
}

// Turns the arguments into strings and joins them with spaces, so log("a", 1) reports "a 1". Stack
// order matters: the arguments, console, format, the separator, then one string per argument,
// which is the layout duk_join consumes.
duk_ret_t ConsoleLog(duk_context* ctx)
{
    const duk_idx_t count = duk_get_top(ctx);
    duk_get_global_string(ctx, "console");
    duk_get_prop_string(ctx, -1, "format");
    // Taken as an absolute index, since the pushes that follow would shift a negative one.
    const duk_idx_t format = duk_get_top_index(ctx);
    duk_push_string(ctx, " ");
    for (duk_idx_t i = 0; i < count; ++i)
    {
        if (duk_is_object(ctx, i))
        {
            duk_dup(ctx, format);
            duk_dup(ctx, i);
            // A script can replace console.format with a function that throws. The error is then
            // dropped and the value itself takes its place, so the loop still adds exactly one
            // string per argument.
            if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS)
            {
                duk_pop(ctx);
                duk_dup(ctx, i);
            }
            duk_safe_to_string(ctx, -1);
        }
        else
        {
            duk_dup(ctx, i);
            duk_safe_to_string(ctx, -1);
        }
    }
    duk_join(ctx, count);
    FW_WARN("%s", duk_get_string(ctx, -1));
    // Removes the joined string, format and console; the join has already consumed the separator
    // and the pieces.
    duk_pop_3(ctx);
    return 0;
}

// Lets scripts call console.assert without failing; the arguments are ignored, a false condition
// included, and the result is undefined.
duk_ret_t ConsoleAssert(duk_context*) { return 0; }

// Evaluates another script file as global code in the same context, under the deadline of the run
// that called it. A bad name or unreadable file throws a TypeError into the calling script,
// whereas an error inside the included text is logged and the caller continues.
duk_ret_t Include(duk_context* ctx)
{
    if (!duk_is_string(ctx, 0))
        return duk_type_error(ctx, "include() only accepts a string as input");
    const char* name = duk_get_string(ctx, 0);
    char path[MediaPaths::kCapacity + 64];
    if (!Internal::ResolveScriptPath(name, path, sizeof(path)))
        return duk_type_error(ctx, "Could not find `%s'; unable to include file", name);
    bool outOfMemory = false;
    char* text = Internal::ReadTextFile(path, &outOfMemory);
    if (text == nullptr)
        return duk_type_error(ctx, "Unable to copy script source from file `%s'", name);
    // The evaluation is protected, so an error returns here instead of unwinding past the free
    // that follows.
    const duk_int_t result = duk_peval_string(ctx, text);
    std::free(text);
    if (result != DUK_EXEC_SUCCESS)
        FW_WARN("Failed to evaluate included script `%s':\n> %s", name, duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
    return 0;
}

// Expects the function on the stack top and leaves it there. The key and value pushed here put it
// at -3. A function's name property is not writable in JavaScript, so a plain assignment would not
// do and the definition is forced.
void SetFunctionName(duk_context* ctx, const char* name)
{
    duk_push_string(ctx, "name");
    duk_push_string(ctx, name);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// Evaluates the start-up script in a new context. Running out of memory is the one failure
// returned; a missing file or a script error is logged and the context is used without what the
// script would have defined.
ErrorCode IncludeGlobalScripts(duk_context* ctx)
{
    const char* name = "ScriptCore.js";
    char path[MediaPaths::kCapacity + 64];
    std::snprintf(path, sizeof(path), "%s/Media/Scripts/%s", GetMediaPaths().m_mediaRoot, name);
    bool outOfMemory = false;
    char* text = Internal::ReadTextFile(path, &outOfMemory);
    if (text == nullptr)
    {
        if (outOfMemory)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy script source from file `%s'", name);
        FW_WARN("Unable to include global script `%s'", name);
        return ERROR_CODE_NONE;
    }
    if (duk_peval_string(ctx, text) != DUK_EXEC_SUCCESS)
        FW_WARN("Failed to evaluate global script `%s':\n> %s", name, duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
    std::free(text);
    return ERROR_CODE_NONE;
}

// Builds a ready context and hands it to the thread's slot. The block is allocated before the heap
// because the heap needs its address as user data. Until SDL_TLSSet succeeds nothing else owns the
// context, so the failure paths free it here and leave `result` unset.
ErrorCode CreateContext(ScriptContext** result)
{
    auto* context = static_cast<ScriptContext*>(std::malloc(sizeof(ScriptContext)));
    duk_context* ctx = context != nullptr ? duk_create_heap(nullptr, nullptr, nullptr, context, nullptr) : nullptr;
    if (ctx == nullptr)
    {
        std::free(context);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create script execution context");
    }
    context->m_heap = ctx;
    // Has to be set before the first evaluation below, since malloc leaves the field undefined and
    // the timeout check reads it. 1000 ms times 1000000 gives 1000000000 ns.
    context->m_deadline = OS::GetMonotonicNanoseconds() + UInt64(Internal::kScriptTimeBudgetMilliseconds) * 1000000u;

    duk_push_object(ctx);
    // The formatter captures Duktape.enc when it is made, so a script that later changes the
    // Duktape global does not break logging. A value the encoder rejects falls back to String(v).
    duk_eval_string(ctx, "(function (E) {return function format(v){try{return E('jx',v);}catch(e){return String(v);}};})(Duktape.enc)");
    duk_put_prop_string(ctx, -2, "format");
    duk_push_c_function(ctx, ConsoleAssert, DUK_VARARGS);
    SetFunctionName(ctx, "assert");
    duk_put_prop_string(ctx, -2, "assert");
    duk_push_c_function(ctx, ConsoleLog, DUK_VARARGS);
    SetFunctionName(ctx, "log");
    duk_put_prop_string(ctx, -2, "log");
    duk_put_global_string(ctx, "console");

    duk_push_global_object(ctx);
    duk_push_string(ctx, "include");
    duk_push_c_function(ctx, Include, 1);
    // Defined with explicit flags so that scripts may replace `include` but do not meet it when
    // they enumerate the global object.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                              DUK_DEFPROP_CLEAR_ENUMERABLE);
    duk_pop(ctx);

    // Comes after console and include are in place, so the start-up script can use both.
    if (const ErrorCode code = IncludeGlobalScripts(ctx))
    {
        DestroyContext(context);
        return FW_CALL_FAILED(code, "Internal::IncludeGlobalScripts(context)");
    }

    // Worker contexts get DestroyContext as the slot's destructor and go with their thread. The
    // main thread's context gets none, because Terminate destroys it and a second destruction
    // would free it twice.
    const bool isMainThread = g_hasMainThread && OS::GetCurrentThreadId() == g_mainThreadId;
    if (SDL_TLSSet(g_contextSlot, context, isMainThread ? nullptr : &DestroyContext) != 0)
    {
        DestroyContext(context);
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "%s", SDL_GetError());
    }
    if (isMainThread)
        g_mainThreadContext = context;
    *result = context;
    return ERROR_CODE_NONE;
}

// Stack: [..., vectorFunction, matrixFunction, (target object)]. Pushes the value of `value`;
// false (nothing pushed) when a constructor threw.
bool PushValue(duk_context* ctx, duk_idx_t functions, const Value& value)
{
    // `functions` has to be an absolute index: the recursion for objects passes it on while the
    // stack grows.
    switch (value.m_type)
    {
    case Number:
        duk_push_number(ctx, value.m_payload[0]);
        return true;
    case Vector3:
        duk_dup(ctx, functions);
        for (UInt32 i = 0; i < 3; ++i)
            duk_push_number(ctx, value.m_payload[i]);
        break;
    case Matrix3:
        // The payload is column-major and the constructor takes its arguments row by row, so
        // payload 0 to 8 arrives as [[0, 3, 6], [1, 4, 7], [2, 5, 8]].
        duk_dup(ctx, functions + 1);
        for (UInt32 row = 0; row < 3; ++row)
            for (UInt32 column = 0; column < 3; ++column)
                duk_push_number(ctx, value.m_payload[column * 3 + row]);
        break;
    case Object:
    {
        duk_push_object(ctx);
        for (const auto& [key, member] : value.m_members)
        {
            if (key.getName()[0] == '\0')
                continue;
            // On failure nothing was pushed, so the object is still on top and its remaining
            // members are bound as usual.
            if (PushValue(ctx, functions, member))
                duk_put_prop_string(ctx, -2, key.getName());
            else
                FW_WARN("Failed to bind script value `%s' to execution context", key.getName());
        }
        return true;
    }
    default:
        // A None value still creates its global or property, so a script that reads it gets
        // undefined and not a ReferenceError.
        duk_push_undefined(ctx);
        return true;
    }
    // Vector3 and Matrix3 are the two cases that reach this point. The call replaces the function
    // and its arguments with one value, either the result or the error.
    if (duk_pcall(ctx, value.m_type == Vector3 ? 3 : 9) != DUK_EXEC_SUCCESS)
    {
        duk_pop(ctx);
        return false;
    }
    return true;
}

void BindValue(duk_context* ctx, const Value& value)
{
    if (value.m_type != Object)
        return;
    // The wrappers look up $V and $M when they are called. If one is missing the call throws,
    // PushValue returns false and that value is left unbound with a warning.
    duk_eval_string(ctx, "(function (x, y, z) {return $V([x, y, z]);})");
    duk_eval_string(ctx, "(function (x0, y0, z0, x1, y1, z1, x2, y2, z2) {return $M([[x0, y0, z0], [x1, y1, z1], [x2, y2, z2]]);})");
    // Index of the vector wrapper; PushValue finds the matrix wrapper one above it, so the order
    // of the two evaluations matters.
    const duk_idx_t functions = duk_get_top(ctx) - 2;
    for (const auto& [key, member] : value.m_members)
    {
        if (key.getName()[0] == '\0')
            continue;
        if (PushValue(ctx, functions, member))
            duk_put_global_string(ctx, key.getName());
        else
            FW_WARN("Failed to bind script value `%s' to execution context", key.getName());
    }
    duk_pop_2(ctx);
}

// Only a finite number that a float holds comes back: NaN, the infinities and doubles past the
// float range would all reach the frame as values that are not finite.
bool GetFiniteNumber(duk_context* ctx, duk_idx_t index, float* number)
{
    if (!duk_is_number(ctx, index))
        return false;
    const double value = duk_get_number(ctx, index);
    // Written as a negated <= so that NaN, which fails every comparison, is rejected too. 1e39 is
    // finite as a double but exceeds the largest float, about 3.4e38, and is refused.
    if (!(std::fabs(value) <= double(std::numeric_limits<float>::max())))
        return false;
    *number = static_cast<float>(value);
    return true;
}

// Reads element `index` of the array-like object on the stack top as a finite number; false
// when there is none.
bool ReadElement(duk_context* ctx, duk_uarridx_t index, float* number)
{
    const bool read = duk_get_prop_index(ctx, -1, index) && GetFiniteNumber(ctx, -1, number);
    // The lookup pushes undefined even when the element is missing, so the pop is unconditional.
    duk_pop(ctx);
    return read;
}

// Pushes the object's "elements" when the stack top is an object that has an object there.
bool PushElements(duk_context* ctx)
{
    // Tested first because looking up a property on undefined or null would throw. On true the
    // caller has one extra value to pop; on false the stack is unchanged.
    if (!duk_is_object(ctx, -1))
        return false;
    if (duk_get_prop_string(ctx, -1, "elements") && duk_is_object(ctx, -1))
        return true;
    duk_pop(ctx);
    return false;
}

// Reads the value on the stack top into `value` as its type asks; leaves the stack as it was.
// What the script does not supply keeps its old value, and so does what it supplies of the wrong
// type or not finite: false then.
bool ReadValue(duk_context* ctx, Value& value)
{
    bool read = true;
    switch (value.m_type)
    {
    case Number:
        return GetFiniteNumber(ctx, -1, &value.m_payload[0]);
    case Vector3:
        if (!PushElements(ctx))
            return false;
        for (UInt32 i = 0; i < 3; ++i)
            read &= ReadElement(ctx, i, &value.m_payload[i]);
        duk_pop(ctx);
        return read;
    case Matrix3:
        // Script row i goes to payload elements 3i..3i+2: the binding layout transposed.
        if (!PushElements(ctx))
            return false;
        for (UInt32 row = 0; row < 3; ++row)
        {
            if (duk_get_prop_index(ctx, -1, row) && duk_is_object(ctx, -1))
                for (UInt32 column = 0; column < 3; ++column)
                    read &= ReadElement(ctx, column, &value.m_payload[row * 3 + column]);
            else
                read = false;
            duk_pop(ctx);
        }
        duk_pop(ctx);
        return read;
    case Object:
        if (!duk_is_object(ctx, -1))
            return false;
        for (auto& [key, member] : value.m_members)
        {
            if (key.getName()[0] == '\0')
                continue;
            // A missing property is no refusal and the member keeps its value. One that is present
            // but undefined counts as the wrong type for a number, vector, matrix or object
            // member.
            if (duk_get_prop_string(ctx, -1, key.getName()))
                read &= ReadValue(ctx, member);
            duk_pop(ctx);
        }
        return read;
    default:
        // A None member takes nothing from the script, so the caller must give a variable its type
        // before the run to get a result.
        return true;
    }
}

// Carries the arguments through the single user pointer of duk_safe_call. It lives in
// ExecuteInContext's frame, so m_refused survives an error thrown halfway through reading.
struct Run
{
    Value* m_variables;
    const Value* m_parameters;
    bool m_refused; // a variable came back of the wrong type or not finite
};

// Binding and reading back run as protected calls: a script can leave globals behind whose
// setters or getters throw, and that must not escape into the engine.
duk_ret_t BindRun(duk_context* ctx, void* userData)
{
    const Run& run = *static_cast<const Run*>(userData);
    BindValue(ctx, *run.m_variables);
    // Bound second, so a parameter replaces a variable of the same name.
    BindValue(ctx, *run.m_parameters);
    return 0;
}

duk_ret_t ReadBackRun(duk_context* ctx, void* userData)
{
    Run& run = *static_cast<Run*>(userData);
    Value& variables = *run.m_variables;
    if (variables.m_type != Object)
        return 0;
    for (auto& [key, member] : variables.m_members)
    {
        if (key.getName()[0] == '\0')
            continue;
        if (duk_get_global_string(ctx, key.getName()) && !ReadValue(ctx, member))
            run.m_refused = true;
        duk_pop(ctx);
        // Clears the variable so that its value does not leak into the next script on this thread.
        // Parameters and globals the script made itself stay in the context.
        duk_push_undefined(ctx);
        duk_put_global_string(ctx, key.getName());
    }
    return 0;
}
} // namespace

MemberKey::MemberKey(const char* name) : m_hash(HashName(name))
{
    const size_t length = std::strlen(name);
    // A name of 47 characters fits with its terminator; one of 48 goes to the heap.
    if (length < sizeof(m_name))
        std::memcpy(m_name, name, length + 1);
    else
    {
        m_name[0] = '\0';
        m_heapName = static_cast<char*>(std::malloc(length + 1));
        if (m_heapName == nullptr)
            Framework::Internal::AbortOutOfMemory(length + 1);
        std::memcpy(m_heapName, name, length + 1);
    }
}

// Rebuilds the key from the name so that the copy owns its own heap block; copying the pointer
// would free it twice.
MemberKey::MemberKey(const MemberKey& other) : MemberKey(other.getName()) {}

MemberKey::~MemberKey() { std::free(m_heapName); }

Value::Value() : m_typeRecord(&GetTypeRecord<Value>()), m_type(None), m_payload{} {}

void Value::reset()
{
    m_members.clear();
    m_type = None;
    std::memset(m_payload, 0, sizeof(m_payload));
}

// Members left from earlier use as an Object stay in the map, where find still sees them and
// operator[] brings them back. Call reset first to drop them.
void Value::setNumber(float number)
{
    m_type = Number;
    std::memset(m_payload, 0, sizeof(m_payload));
    m_payload[0] = number;
}

// The w component is dropped.
void Value::setVector3(const glm::vec4& v)
{
    m_type = Vector3;
    std::memset(m_payload, 0, sizeof(m_payload));
    m_payload[0] = v.x;
    m_payload[1] = v.y;
    m_payload[2] = v.z;
}

void Value::setMatrix3(const float (&elements)[9])
{
    m_type = Matrix3;
    std::memcpy(m_payload, elements, sizeof(m_payload));
}

// Also wipes a member that already exists, so use find to read. The map does not move its nodes,
// so the reference stays good while other members are added, until this value is reset or
// assigned.
Value& Value::operator[](const char* name)
{
    m_type = Object;
    Value& member = m_members.try_emplace(MemberKey(name)).first->second;
    member.reset();
    return member;
}

const Value* Value::find(const char* name) const
{
    const auto found = m_members.find(MemberKey(name));
    return found != m_members.end() ? &found->second : nullptr;
}

ErrorCode Initialize()
{
    const Application* application = Application::GetInstancePointer();
    // Without an application the calling thread counts as the main one.
    g_mainThreadId = application != nullptr ? application->m_mainThreadId : OS::GetCurrentThreadId();
    g_hasMainThread = true;
    if (application != nullptr && application->m_isHotReloadEnabled)
        FW_TRY(Script::StartReloadThread());
    return ERROR_CODE_NONE;
}

// Must run on the main thread, since SDL_TLSSet changes the calling thread's slot alone. The slot
// is cleared before the context is destroyed, so a later run here would make a new context and not
// use a freed one.
void Terminate()
{
    Script::StopReloadThread();
    SDL_TLSSet(g_contextSlot, nullptr, nullptr);
    DestroyContext(g_mainThreadContext);
    g_mainThreadContext = nullptr;
}

namespace Internal
{
char* ReadTextFile(const char* path, bool* outOfMemory)
{
    *outOfMemory = false;
    // Binary mode makes the position at the end a byte count and leaves line endings as they are.
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    char* text = size >= 0 ? static_cast<char*>(std::malloc(size_t(size) + 1)) : nullptr;
    if (text == nullptr)
    {
        *outOfMemory = true;
        std::fclose(file);
        return nullptr;
    }
    const size_t read = std::fread(text, 1, size_t(size), file);
    // Terminates after the bytes actually read, so a short read still gives a valid string. An
    // empty file gives an empty string, not null. The caller frees the block.
    text[read] = '\0';
    std::fclose(file);
    return text;
}

// A write time of 0 means there is no such file. `path` may be overwritten even when the result is
// false.
bool ResolveScriptPath(const char* name, char* path, size_t capacity)
{
    if (!Framework::Internal::IsContainedRelativePath(name))
        return false;
    const MediaPaths& paths = GetMediaPaths();
    if (JoinPath(path, capacity, paths.m_searchFolder, name) && OS::GetFileWriteTime(path) != 0)
        return true;
    // snprintf returns the length it wanted to write, so a result of `capacity` or more means the
    // path was cut and is refused.
    return std::snprintf(path, capacity, "%s/Media/Scripts/%s", paths.m_mediaRoot, name) < int(capacity) &&
           OS::GetFileWriteTime(path) != 0;
}

// Script errors do not show in the result; a failed context set-up or a stop at the caller's
// deadline does. A stop by the default budget is logged like another script error and returns no
// error.
ErrorCode ExecuteInContext(const char* source, Value& variables, const Value& parameters, UInt64 deadline,
                           bool* refused)
{
    // Cleared before the first possible return, so the caller does not read a stale flag.
    if (refused != nullptr)
        *refused = false;
    auto* context = static_cast<ScriptContext*>(SDL_TLSGet(g_contextSlot));
    if (context == nullptr)
    {
        // A thread's first run sets its context up, the global scripts among it: that time is
        // not the script's, so its budget starts after it.
        const UInt64 start = OS::GetMonotonicNanoseconds();
        FW_TRY(CreateContext(&context));
        if (deadline != 0)
            deadline += OS::GetMonotonicNanoseconds() - start;
    }
    duk_context* ctx = context->m_heap;
    // Set before binding, which already evaluates code: the deadline of the previous run may be
    // long past and would stop it.
    context->m_deadline = deadline != 0 ? deadline
                                        : OS::GetMonotonicNanoseconds() + UInt64(kScriptTimeBudgetMilliseconds) * 1000000u;

    Run run{&variables, &parameters, false};
    // The protected call leaves one value, undefined or the error, hence the plain pop after it.
    // If binding fails, the script still runs with whatever was bound by then.
    if (duk_safe_call(ctx, BindRun, &run, 0, 1) != DUK_EXEC_SUCCESS)
        FW_WARN("Failed to bind script values to execution context:\n> %s", duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
    bool stopped = false;
    if (duk_peval_string(ctx, source) != DUK_EXEC_SUCCESS)
    {
        // The stop is recognised by the clock, not by the error, so another error that surfaces
        // after the caller's deadline is treated as a stop too.
        stopped = deadline != 0 && OS::GetMonotonicNanoseconds() > deadline;
        if (!stopped)
            FW_WARN("Failed to evaluate script:\n> %s", duk_safe_to_string(ctx, -1));
    }
    duk_pop(ctx);
    // Values assigned before an error still come back.
    if (duk_safe_call(ctx, ReadBackRun, &run, 0, 1) != DUK_EXEC_SUCCESS)
        FW_WARN("Failed to read script values back:\n> %s", duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
    if (refused != nullptr)
        *refused = run.m_refused;
    return stopped ? ERROR_CODE_TIMED_OUT : ERROR_CODE_NONE;
}

// Asks for the context without creating one.
Int32 GetContextStackTop()
{
    const auto* context = static_cast<ScriptContext*>(SDL_TLSGet(g_contextSlot));
    return context != nullptr ? static_cast<Int32>(duk_get_top(context->m_heap)) : 0;
}
} // namespace Internal
} // namespace Framework::Scripting

// Called by Duktape's interrupt counter while a script runs (see DuktapeBuild.c): past the
// budget the script is stopped with a RangeError, and the frame goes on.
extern "C" duk_bool_t ZorvaScriptTimeoutCheck(void* userData)
{
    // The user data is the block CreateContext passed to duk_create_heap. The deadline stays in
    // the past, so a script that catches the RangeError is stopped again at the next check.
    const auto* context = static_cast<const Framework::Scripting::ScriptContext*>(userData);
    return context != nullptr && Framework::OS::GetMonotonicNanoseconds() > context->m_deadline;
}

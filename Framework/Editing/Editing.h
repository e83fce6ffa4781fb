#pragma once

#include "Framework/Logger.h"
#include "Framework/Map.h"
#include "Framework/Types.h"

namespace Framework::Runtime
{
class APIBase;
class NodeBase;
} // namespace Framework::Runtime

namespace Framework::Editing
{
// Combo box over `count` items with an empty label (the row's pushed id tells combos apart).
// A current value outside the items becomes 0 first and is written back. True when the user
// picked an item other than the current one, which is then stored.
bool Combo(int* current, const char* const* items, int count);

// Start-up, once, after scripting: moves the debug callbacks registered before main into
// their map.
ErrorCode Initialize();
// Shut-down, before scripting stops: empties the debug-callback map, its nodes back to their
// pool.
void ClearEditorMap();
} // namespace Framework::Editing

namespace Framework::Runtime
{
// Custom property editors (the hook of NodeProperty::m_editCallback): the value pointer is the
// property's value; the runtime and user data are not used. True when the value changed.
//
// Blend modes (Compositing::Internal::BlendMode, 15 names): a stored value of 15 or more first
// becomes "Add" (2) or "Replace" (4), written back even when nothing else changes.
bool EditBlendModeAdd(APIBase* runtime, void* value, void* userData);
bool EditBlendModeReplace(APIBase* runtime, void* value, void* userData);
// Channel masks (UInt32; bit 0 red, 1 green, 2 blue, 3 alpha): "All" and "None" toggles and
// one checkbox per channel.
bool EditChannelsRGB(APIBase* runtime, void* value, void* userData);
bool EditChannelsRGBA(APIBase* runtime, void* value, void* userData);
// Colours as three or four floats: compact colour edits, or full pickers.
bool EditColorRGB(APIBase* runtime, void* value, void* userData);
bool EditColorRGBA(APIBase* runtime, void* value, void* userData);
bool EditColorPickerRGB(APIBase* runtime, void* value, void* userData);
bool EditColorPickerRGBA(APIBase* runtime, void* value, void* userData);

// A combo of unsigned items printed with "%u", showing `preview`: picking an item other than the
// stored value stores it and returns true.
bool EditUIntItems(UInt32& stored, const char* preview, const UInt32* items, UInt32 count);

// Style of a toggle button: full alpha and the usual feedback colours when enabled, half alpha
// and no hover or press feedback when not. The caller pops one style variable and two colours
// after the button.
void PushToggleStyle(bool enabled);

// Node classes that draw debug views register a callback per key before main; start-up moves
// the registrations into the map that the editor looks callbacks up in. Main thread only after
// main; before main, static initialisation runs on one thread.
class NodeDebugBase
{
public:
    using DebugCallback = void (*)(APIBase* runtime, NodeBase* node);

    // The key is the address of something the class owns (for example its type record).
    struct DebugCallbackKey
    {
        const void* m_key;
    };

    struct DebugCallbackHolder
    {
        DebugCallback m_callback = nullptr;
    };

    struct Registration
    {
        const DebugCallbackKey* m_key;
        DebugCallbackHolder* m_holder;
        Registration* m_next;
    };

    using DebugCallbackMap = Map<const void*, DebugCallbackHolder*>;

    // Pushes a pending registration (records from their own pool); false when the pool is
    // exhausted. Key and holder must outlive the registry: static objects of the class.
    static bool PushDebugCallback(const DebugCallbackKey* key, DebugCallbackHolder* holder);
    // Walks the pending list from its head (the latest push) and sets the map entry of each
    // registration whose holder holds a callback, so for one key the earliest push is kept;
    // returns every record to its pool and leaves the list empty.
    static ErrorCode RegisterDebugCallbacks();
    // The holder registered for a key, or null.
    static const DebugCallbackHolder* FindDebugCallback(const void* key);
    // Built by a static initialiser before main, emptied at shut-down.
    static DebugCallbackMap& GetDebugCallbackMap();

    static Registration* s_pendingRegistrations;
};
} // namespace Framework::Runtime

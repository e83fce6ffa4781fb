#pragma once
// STAND-IN for editing support and node-family helpers that the property rows call, until
// they land: the enumeration combo and the asset-reference selector.
#include "Framework/Runtime/NodeProperty.h"

namespace Framework::Editing
{
// True when the user picked an item other than the current one, which is then stored.
bool Combo(int* current, const char* const* items, int count);
} // namespace Framework::Editing

namespace Framework::Runtime
{
template <class T>
bool EditValue(APIBase* runtime, NodeProperty* record);
template <>
bool EditValue<AssetRefBase>(APIBase* runtime, NodeProperty* record);
} // namespace Framework::Runtime

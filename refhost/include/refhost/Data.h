// Data objects and data lists as the reference host makes them, their text form (JSON), and the
// small context objects a host hands to menu handlers.
//
// Data objects (IZEBCData) keep their entries in insertion order; setting a key that is there
// replaces its value in place. A value is a text, a 32-bit number, a nested data object or a data
// list. Results: a missing key E_INVALIDARG; GetString of a number its decimal text; GetLong of a
// text that is no decimal number DISP_E_TYPEMISMATCH (out of range DISP_E_OVERFLOW); GetString or
// GetLong of nested data or a list, GetData or GetList of another kind DISP_E_TYPEMISMATCH.
// Lists (IZEBCDataList) are numbered from a base chosen at creation; an index outside the list
// is DISP_E_BADINDEX.
//
// Text form: a JSON object; texts are JSON strings, numbers JSON integers, nested data JSON
// objects and lists JSON arrays of objects (numbered from 1 when read back).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wrl/client.h>

#include "host/ZEBCHost.h"

namespace refhost {

using Microsoft::WRL::ComPtr;

// One entry read back: the key and the value as text (see EntriesOf).
using TextEntry = std::pair<std::wstring, std::wstring>;

// A new, empty data object.
ComPtr<IZEBCData> MakeData();
// Sets key on data to a text, a number, nested data or a list (the entry takes its own reference),
// without going through the interface: no call is logged and no fault applies. Throws
// std::invalid_argument when data is not a reference-host data object or a reference is null.
void Put(IZEBCData* data, std::wstring_view key, std::wstring_view text);
void Put(IZEBCData* data, std::wstring_view key, LONG number);
void Put(IZEBCData* data, std::wstring_view key, IZEBCData* nested);
void Put(IZEBCData* data, std::wstring_view key, IZEBCDataList* list);
// The entries of data in order: texts as they are, numbers in decimal, nested data and lists in
// their JSON text. Throws std::invalid_argument like Put.
std::vector<TextEntry> EntriesOf(IZEBCData* data);

// data's text form (UTF-16). Throws std::invalid_argument like Put.
std::wstring ToText(IZEBCData* data);
// A data object from a text form, as IZEBCModuleSite::ParseData reads it: a JSON object whose
// values are strings, integers within 32 bits, objects, or arrays of objects. Anything else
// throws fw::ComError(E_INVALIDARG).
ComPtr<IZEBCData> FromText(std::wstring_view text);

// A list of items numbered from first (answers use 1).
ComPtr<IZEBCDataList> MakeList(std::vector<ComPtr<IZEBCData>> items, LONG first = 1);
// The menu context of location 46: a list numbered from 0 whose items hold "Value" as a number.
ComPtr<IZEBCDataList> MakeListContext(std::vector<LONG> values);

// The menu context of location 39. nullopt: GetGroupName answers S_OK with a null text.
ComPtr<IZEBCGroupContext> MakeGroupContext(std::optional<std::wstring> name);

// An object that offers IDispatch and nothing of the host's, for handing the module a wrong object.
ComPtr<IDispatch> MakePlainObject();

}  // namespace refhost

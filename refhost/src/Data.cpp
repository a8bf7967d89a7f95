/*
 * Keeps data objects as ordered key and value pairs and converts them to and from JSON. Interface
 * methods run inside Operation, while the free functions reach the same entries through DataOf and
 * so bypass the call log and faults. Writing text recurses through ToJson and ValueJson; reading
 * it recurses through FromJson, which fills new objects with Set. The ordered JSON type keeps
 * insertion order in both directions.
 */
#include "refhost/Data.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "Internal.h"
#include "ListObject.h"
#include "framework/Bstr.h"
#include "refhost/ComObject.h"
#include "refhost/Text.h"

namespace refhost {
namespace {

using detail::Operation;
using detail::View;
using Json = nlohmann::ordered_json;
using Value = std::variant<std::wstring, LONG, ComPtr<IZEBCData>, ComPtr<IZEBCDataList>>;

// Strict decimal: an optional minus and at least one digit, within 32 bits.
HRESULT ParseDecimal(std::wstring_view text, LONG* number) {
    // Skips a leading minus. With nothing left after it, as for an empty text or a lone "-", there
    // is no number.
    size_t i = !text.empty() && text[0] == L'-' ? 1 : 0;
    if (i == text.size()) return DISP_E_TYPEMISMATCH;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return DISP_E_TYPEMISMATCH;
        value = value * 10 + (text[i] - L'0');
        // Tested at each digit, so value cannot outgrow long long however long the text is. One
        // more than LONG_MAX must pass here, because "-2147483648" has that magnitude; the check
        // after the sign is applied refuses it for "2147483648".
        if (value > static_cast<long long>(LONG_MAX) + 1) return DISP_E_OVERFLOW;
    }
    if (text[0] == L'-') value = -value;
    if (value > LONG_MAX) return DISP_E_OVERFLOW;
    *number = static_cast<LONG>(value);
    return S_OK;
}

class DataObject final : public DispatchObject<IZEBCData> {
public:
    // Keys are unique because each write goes through Set; adding to the vector directly would
    // break that and leave Find seeing only the first.
    std::vector<std::pair<std::wstring, Value>> entries;

    // Keys are compared exactly, including case. A replaced entry keeps its position but may
    // change kind, for example from a text to a number.
    void Set(std::wstring_view key, Value value) {
        for (auto& entry : entries) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        entries.emplace_back(std::wstring(key), std::move(value));
    }
    // The result points into entries, so use it before the next Set, which may move or overwrite
    // the value.
    const Value* Find(std::wstring_view key) const {
        for (const auto& entry : entries) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE SetString(BSTR key, BSTR value) override {
        return Operation("IZEBCData::SetString", [&] {
            Set(View(key), std::wstring(View(value)));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetString(BSTR key, BSTR* value) override {
        return Operation(
            "IZEBCData::GetString",
            [&] {
                const Value* found = Find(View(key));
                if (!found) return E_INVALIDARG;
                if (const auto* text = std::get_if<std::wstring>(found)) {
                    *value = fw::AllocBstr(*text);
                } else if (const auto* number = std::get_if<LONG>(found)) {
                    *value = fw::AllocBstr(std::to_wstring(*number));
                } else {
                    return DISP_E_TYPEMISMATCH;
                }
                return S_OK;
            },
            value);
    }
    HRESULT STDMETHODCALLTYPE GetLong(BSTR key, LONG* value) override {
        return Operation(
            "IZEBCData::GetLong",
            [&] {
                const Value* found = Find(View(key));
                if (!found) return E_INVALIDARG;
                if (const auto* number = std::get_if<LONG>(found)) {
                    *value = *number;
                    return S_OK;
                }
                // ParseDecimal writes the out value only on success, so a text such as "12x"
                // returns its error without storing the 12.
                if (const auto* text = std::get_if<std::wstring>(found)) return ParseDecimal(*text, value);
                return DISP_E_TYPEMISMATCH;
            },
            value);
    }
    HRESULT STDMETHODCALLTYPE GetData(BSTR key, IZEBCData** value) override {
        return Operation(
            "IZEBCData::GetData", [&] { return Get(View(key), value); }, value);
    }
    HRESULT STDMETHODCALLTYPE GetList(BSTR key, IZEBCDataList** value) override {
        return Operation(
            "IZEBCData::GetList", [&] { return Get(View(key), value); }, value);
    }

private:
    // Itf selects the kind of value looked for, so one body serves GetData and GetList. The caller
    // receives a new reference to the stored object itself, not a copy: changes made through it
    // show in this entry too.
    template <class Itf>
    HRESULT Get(std::wstring_view key, Itf** value) {
        const Value* found = Find(key);
        if (!found) return E_INVALIDARG;
        const auto* object = std::get_if<ComPtr<Itf>>(found);
        if (!object) return DISP_E_TYPEMISMATCH;
        return object->CopyTo(value);
    }
};

using DataListObject = detail::ListObject<IZEBCDataList, IZEBCData>;

class GroupContextObject final : public DispatchObject<IZEBCGroupContext> {
public:
    explicit GroupContextObject(std::optional<std::wstring> name) : m_name(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetGroupName(BSTR* name) override {
        return Operation(
            "IZEBCGroupContext::GetGroupName", [&] { return detail::CopyText(m_name, name); }, name);
    }

private:
    const std::optional<std::wstring> m_name;
};

class PlainObject final : public DispatchObject<IDispatch> {};

DataObject& DataOf(IZEBCData* data) {
    DataObject* object = ObjectOf<DataObject>(data);
    if (!object) throw std::invalid_argument("refhost: not a reference-host data object");
    return *object;
}

DataListObject& ListOf(IZEBCDataList* list) {
    DataListObject* object = ObjectOf<DataListObject>(list);
    if (!object) throw std::invalid_argument("refhost: not a reference-host data list");
    return *object;
}

// Declared ahead because ValueJson and ToJson call each other for nested data.
Json ToJson(IZEBCData* data);

Json ValueJson(const Value& value) {
    if (const auto* text = std::get_if<std::wstring>(&value)) return Utf8(*text);
    if (const auto* number = std::get_if<LONG>(&value)) return *number;
    if (const auto* nested = std::get_if<ComPtr<IZEBCData>>(&value)) return ToJson(nested->Get());
    // Only a list is left at this point. A further kind added to Value needs its own branch above,
    // or std::get throws here.
    Json array = Json::array();
    for (const auto& item : ListOf(std::get<ComPtr<IZEBCDataList>>(value).Get()).Items()) {
        array.push_back(ToJson(item.Get()));
    }
    return array;
}

Json ToJson(IZEBCData* data) {
    Json json = Json::object();
    for (const auto& [key, value] : DataOf(data).entries) json[Utf8(key)] = ValueJson(value);
    return json;
}

// Gives one line without indentation and leaves non-ASCII characters unescaped. The replace
// handler substitutes invalid UTF-8, where the default handler would throw.
std::wstring Dump(const Json& json) {
    return Utf16(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

ComPtr<IZEBCData> FromJson(const Json& json) {
    ComPtr<DataObject> data = MakeObject<DataObject>();
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) {
            data->Set(Utf16(key), Utf16(value.get<std::string>()));
        } else if (value.is_number_unsigned()) {
            // Unsigned must be tested before integer, since is_number_integer is true for both.
            // Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(LONG_MAX)) throw fw::ComError(E_INVALIDARG);
            data->Set(Utf16(key), static_cast<LONG>(number));
        } else if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            // Takes -2147483648 and refuses -2147483649.
            if (number < LONG_MIN || number > LONG_MAX) throw fw::ComError(E_INVALIDARG);
            data->Set(Utf16(key), static_cast<LONG>(number));
        } else if (value.is_object()) {
            data->Set(Utf16(key), FromJson(value));
        } else if (value.is_array()) {
            std::vector<ComPtr<IZEBCData>> items;
            for (const Json& item : value) {
                // Lists hold data objects only: [] becomes an empty list, while [1] and [[]] are
                // refused.
                if (!item.is_object()) throw fw::ComError(E_INVALIDARG);
                items.push_back(FromJson(item));
            }
            // The text does not carry a list's base, so a list numbered from 0 comes back numbered
            // from 1.
            data->Set(Utf16(key), MakeList(std::move(items)));
        } else {
            // Reached by true, null and floating-point numbers, including 1.0, which the parser
            // does not treat as an integer.
            throw fw::ComError(E_INVALIDARG);
        }
    }
    return data;
}

}  // namespace

ComPtr<IZEBCData> MakeData() { return MakeObject<DataObject>(); }

void Put(IZEBCData* data, std::wstring_view key, std::wstring_view text) {
    DataOf(data).Set(key, std::wstring(text));
}

void Put(IZEBCData* data, std::wstring_view key, LONG number) { DataOf(data).Set(key, number); }

void Put(IZEBCData* data, std::wstring_view key, IZEBCData* nested) {
    // Refusing null here lets ValueJson follow nested pointers without a test. Whether the object
    // is one of this host's is checked only when it is turned into JSON.
    if (!nested) throw std::invalid_argument("refhost: a data entry cannot hold a null reference");
    DataOf(data).Set(key, ComPtr<IZEBCData>(nested));
}

void Put(IZEBCData* data, std::wstring_view key, IZEBCDataList* list) {
    if (!list) throw std::invalid_argument("refhost: a data entry cannot hold a null reference");
    DataOf(data).Set(key, ComPtr<IZEBCDataList>(list));
}

std::vector<TextEntry> EntriesOf(IZEBCData* data) {
    std::vector<TextEntry> out;
    for (const auto& [key, value] : DataOf(data).entries) {
        // Texts bypass Dump, which would add quotes and escapes. The text abc stays abc and the
        // number 5 gives 5, but a text inside nested data appears quoted.
        if (const auto* text = std::get_if<std::wstring>(&value)) {
            out.emplace_back(key, *text);
        } else {
            out.emplace_back(key, Dump(ValueJson(value)));
        }
    }
    return out;
}

std::wstring ToText(IZEBCData* data) { return Dump(ToJson(data)); }

ComPtr<IZEBCData> FromText(std::wstring_view text) {
    // With exceptions off, malformed text yields a discarded value, so the next line can answer it
    // with the same error as valid JSON of another kind, such as [1].
    const Json json = Json::parse(Utf8(text), nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw fw::ComError(E_INVALIDARG);
    return FromJson(json);
}

ComPtr<IZEBCDataList> MakeList(std::vector<ComPtr<IZEBCData>> items, LONG first) {
    // Checked before the list exists, because ToJson later uses each item without a null test.
    for (const auto& item : items) {
        if (!item) throw std::invalid_argument("refhost: a list cannot hold an empty reference");
    }
    return MakeObject<DataListObject>(std::move(items), first, "IZEBCDataList::Count", "IZEBCDataList::Item");
}

ComPtr<IZEBCDataList> MakeListContext(std::vector<LONG> values) {
    std::vector<ComPtr<IZEBCData>> items;
    for (const LONG value : values) {
        items.push_back(MakeData());
        Put(items.back().Get(), L"Value", static_cast<LONG>(value));
    }
    // Values 7 and 9 give item 0 with "Value" 7 and item 1 with "Value" 9.
    return MakeList(std::move(items), 0);
}

ComPtr<IZEBCGroupContext> MakeGroupContext(std::optional<std::wstring> name) {
    return MakeObject<GroupContextObject>(std::move(name));
}

ComPtr<IDispatch> MakePlainObject() { return MakeObject<PlainObject>(); }

}  // namespace refhost

// The reference host itself: the text form of data, conversions and list numbering, fault
// injection and the call log, connection points and events, the menu, and the live count.
#include <windows.h>
#include <olectl.h>

#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "framework/ComError.h"
#include "module/CommandTable.h"
#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "refhost/Host.h"
#include "refhost/Organization.h"
#include "support/HostFixture.h"

using Microsoft::WRL::ComPtr;
using refhost::Faults;
using refhost::TextEntry;

namespace {

using Entries = std::vector<TextEntry>;

// Returns null when object doesn't offer Itf: the HRESULT is dropped, so a refused QueryInterface
// shows only as an empty ComPtr, which callers compare with nullptr. The reference that
// QueryInterface adds belongs to the result. object itself must not be null.
template <class Itf>
ComPtr<Itf> As(IUnknown* object) {
    ComPtr<Itf> result;
    object->QueryInterface(__uuidof(Itf), reinterpret_cast<void**>(result.GetAddressOf()));
    return result;
}

// Parses text through the site, as the module reads an answer.
ComPtr<IZEBCData> Parse(refhost::Host& host, std::wstring_view text, HRESULT* hr = nullptr) {
    ComPtr<IZEBCData> data;
    // The temporary Bstr lives until the end of the full expression, so the borrowed pointer stays
    // valid throughout the call. The site keeps the -1 it is given here, and tests read it back
    // through ParseFlags().
    const HRESULT result = host.Site().ParseData(fw::Bstr(text).get(), -1, data.GetAddressOf());
    // The result goes out through hr rather than being asserted here, because some callers expect
    // a refusal and others look only at the returned data.
    if (hr) *hr = result;
    return data;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so fit
// only void functions. After a failed read the test goes on with whatever value holds.
std::wstring Text(IZEBCData* data, const wchar_t* key) {
    fw::Bstr value;
    EXPECT_EQ(data->GetString(fw::Bstr(key).get(), value.Out()), S_OK)
        << "key " << testing::PrintToString(key);
    return value.str();
}

// An event sink that answers QueryInterface for its event interface with its IDispatch face and
// writes down every call as text, arguments in natural order.
class RecordingSink final : public refhost::DispatchObject<IDispatch> {
public:
    // answer is what every Invoke returns, so a test can build a sink that fails. events is kept
    // by reference and must outlive the sink; the IID constants passed in this file do.
    RecordingSink(const IID& events, HRESULT answer) : m_events(events), m_answer(answer) {}

    struct Call {
        DISPID id;
        std::vector<std::wstring> args;
    };
    std::vector<Call> calls;
    // Starts true and can only turn false: one call that breaks the convention keeps it false, so
    // a single check after many events covers them all.
    bool conventional = true;  // every call came with IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT*) override {
        conventional = conventional && iid == IID_NULL && lcid == LOCALE_USER_DEFAULT &&
                       flags == DISPATCH_METHOD && params && params->cNamedArgs == 0;
        Call call{id, {}};
        // IDispatch passes arguments last first, so the loop walks rgvarg backwards to get the
        // natural order. For (1, 2), rgvarg[0] is 2 and rgvarg[1] is 1; i starts at 2, the
        // condition lowers it to 1 and then 0, and the record reads "I4 1", "I4 2". Null params
        // count as no arguments.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) call.args.push_back(Describe(params->rgvarg[i]));
        calls.push_back(call);
        // The call is already recorded at this point, so a sink set to fail still shows that the
        // event reached it.
        return m_answer;
    }

protected:
    // The event interface adds no methods to IDispatch, so the same pointer serves both. For
    // another event interface this gives null, and a connection point that asks for that one
    // refuses the sink with CONNECT_E_CANNOTCONNECT.
    IUnknown* OtherInterface(REFIID iid) override {
        return iid == m_events ? static_cast<IDispatch*>(this) : nullptr;
    }

private:
    // Takes a non-const reference because the by-reference case writes through the argument into
    // the variable of whoever fired the event.
    static std::wstring Describe(VARIANT& v) {
        switch (V_VT(&v)) {
            case VT_I4:
                return L"I4 " + std::to_wstring(V_I4(&v));
            case VT_BOOL:
                // Compares with VARIANT_TRUE, which is -1, so a sender that put a plain 1 into the
                // VARIANT would be written down as "BOOL false" and fail the comparison.
                return V_BOOL(&v) == VARIANT_TRUE ? L"BOOL true" : L"BOOL false";
            case VT_BSTR:
                // A null BSTR is a valid empty string and must not reach the wstring constructor,
                // so it is written as "BSTR " like an empty one. Taking the length from
                // SysStringLen keeps embedded null characters.
                return L"BSTR " + (V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : L"");
            case VT_DISPATCH:
                return V_DISPATCH(&v) ? L"DISPATCH" : L"DISPATCH null";
            case VT_BOOL | VT_BYREF:
                *V_BOOLREF(&v) = VARIANT_TRUE;  // the way a sink answers "cancel"
                return L"BOOL BYREF";
            default:
                // A type without a case of its own is written as its number, so an unexpected
                // argument shows up in the failed comparison instead of being lost.
                return L"VT " + std::to_wstring(V_VT(&v));
        }
    }

    const IID& m_events;
    const HRESULT m_answer;
};

ComPtr<RecordingSink> MakeSink(const IID& events, HRESULT answer = S_OK) {
    return refhost::MakeObject<RecordingSink>(events, answer);
}

// With expected set to a failure code this also checks a refusal, and the returned pointer should
// then be null. source must offer IConnectionPointContainer, because the result of As is used
// without a check.
ComPtr<IConnectionPoint> FindPoint(IUnknown* source, const IID& events, HRESULT expected = S_OK) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(As<IConnectionPointContainer>(source)->FindConnectionPoint(events, point.GetAddressOf()),
              expected);
    return point;
}

// Going through a named interface settles which base supplies the IUnknown pointer. Neither this
// nor SiteOf adds a reference, so the pointer is good only while something else keeps the object
// alive.
IUnknown* RootOf(refhost::Host& host) { return static_cast<IZEBCRoot*>(&host.Root()); }
IUnknown* SiteOf(refhost::Host& host) { return static_cast<IZEBCModuleSite*>(&host.Site()); }

// --- text form ------------------------------------------------------------------------------

class RefhostText : public HostFixture {};

// Each text is parsed, compared entry by entry, then written back. EntriesOf gives every value as
// text: the number 0 becomes "0", and nested data or a list becomes its own JSON text.
TEST_F(RefhostText, AnswerTextsReadIntoEntriesAndWriteBackInOrder) {
    struct Case {
        const char* what;
        std::wstring text;
        Entries entries;
        std::wstring written;
    };
    const Case cases[] = {
        {"strings, in their order",
         LR"( { "Sender" : "bob", "Content" : "GetInfo" } )",
         {{L"Sender", L"bob"}, {L"Content", L"GetInfo"}},
         LR"({"Sender":"bob","Content":"GetInfo"})"},
        {"numbers up to 32 bits",
         LR"({"Code":0,"Max":2147483647,"Min":-2147483648})",
         {{L"Code", L"0"}, {L"Max", L"2147483647"}, {L"Min", L"-2147483648"}},
         LR"({"Code":0,"Max":2147483647,"Min":-2147483648})"},
        {"nested data",
         LR"({"Group":{"Id":"g1","Size":3}})",
         {{L"Group", LR"({"Id":"g1","Size":3})"}},
         LR"({"Group":{"Id":"g1","Size":3}})"},
        {"a list of records",
         LR"({"Members":[{"Account":"bob"},{"Account":"carol"}],"Empty":[]})",
         {{L"Members", LR"([{"Account":"bob"},{"Account":"carol"}])"}, {L"Empty", L"[]"}},
         LR"({"Members":[{"Account":"bob"},{"Account":"carol"}],"Empty":[]})"},
        {"Chinese text, escaped or not",
         L"{\"Name\":\"研发部\",\"Note\":\"\\u7fa4\"}",
         {{L"Name", L"研发部"}, {L"Note", L"群"}},
         L"{\"Name\":\"研发部\",\"Note\":\"群\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a failure, so S_OK can only have come from the parse. The ASSERT below then
        // stops the test before an empty data pointer is used.
        HRESULT hr = E_FAIL;
        ComPtr<IZEBCData> data = Parse(*host, c.text, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(refhost::EntriesOf(data.Get()), c.entries);
        EXPECT_EQ(refhost::ToText(data.Get()), c.written);
    }
    // One flag is kept for each ParseData call, so five cases leave five entries of -1. Reading
    // and writing the data add none.
    EXPECT_EQ(host->ParseFlags(), std::vector<LONG>(std::size(cases), -1));
}

TEST_F(RefhostText, DataBuiltInCodeWritesAndReadsBackAsTheSameEntries) {
    ComPtr<IZEBCData> group = refhost::MakeData();
    refhost::Put(group.Get(), L"名称", L"研发部 – 一组");
    ComPtr<IZEBCData> member = refhost::MakeData();
    refhost::Put(member.Get(), L"Account", L"bob");
    ComPtr<IZEBCData> data = refhost::MakeData();
    refhost::Put(data.Get(), L"Info", 34);
    refhost::Put(data.Get(), L"Group", group.Get());
    // The list holds the same member object that was filled above, and the writer goes down
    // through list and record to reach its Account.
    refhost::Put(data.Get(), L"Members", refhost::MakeList({member}).Get());
    refhost::Put(data.Get(), L"Info", L"35");  // replaced in place, now a text

    // EntriesOf would show "35" both for the number and for the text, so only the written form,
    // with its quotes around 35, proves that the second Put changed the kind of the value. Info
    // also stays first, although it was set again last.
    const std::wstring text = refhost::ToText(data.Get());
    EXPECT_EQ(
        text,
        L"{\"Info\":\"35\",\"Group\":{\"名称\":\"研发部 – 一组\"},\"Members\":[{\"Account\":\"bob\"}]}");
    ComPtr<IZEBCData> back = refhost::FromText(text);
    EXPECT_EQ(refhost::EntriesOf(back.Get()), refhost::EntriesOf(data.Get()));
    // Equal entries compare the nested part only as text, so Group is also opened as data and its
    // non-ASCII key looked up.
    ComPtr<IZEBCData> nested;
    ASSERT_EQ(back->GetData(fw::Bstr(L"Group").get(), nested.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(nested.Get(), L"名称"), L"研发部 – 一组");
}

TEST_F(RefhostText, TextsThatAreNoAcceptableObjectAreRefused) {
    // The list covers a missing or unfinished object, roots of another kind, values that are
    // neither text, 32-bit number, object nor list of objects, and the two integers just outside
    // the LONG range, 2147483648 and -2147483649.
    const wchar_t* texts[] = {
        L"",
        L"[{\"a\":\"b\"}]",
        L"\"text\"",
        L"42",
        L"{\"a\":\"b\"",
        L"null",
        L"{\"a\":1.5}",
        L"{\"a\":true}",
        L"{\"a\":null}",
        L"{\"a\":[1,2]}",
        L"{\"a\":[{},\"b\"]}",
        L"{\"a\":2147483648}",
        L"{\"a\":-2147483649}",
    };
    // Taken as a baseline because the fixture's host already has live objects, so the count is not
    // zero here.
    const int before = refhost::LiveObjects();
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        // Starts as S_OK, so E_INVALIDARG must have been written by the parse. Each text goes
        // through both entrances: the site reports a bad text by HRESULT, and FromText by
        // throwing.
        HRESULT hr = S_OK;
        EXPECT_EQ(Parse(*host, text, &hr), nullptr);
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_THROW(refhost::FromText(text), fw::ComError);
    }
    EXPECT_EQ(refhost::LiveObjects(), before);  // nothing half-built is left
}

// --- reading entries ------------------------------------------------------------------------

class RefhostData : public HostFixture {};

TEST_F(RefhostData, GetStringAndGetLongConvertBetweenTextsAndNumbers) {
    ComPtr<IZEBCData> data = refhost::FromText(
        LR"({"t42":"42","tneg":"-7","tmin":"-2147483648","tbig":"2147483648","tx":"4x","tempty":"",
             "tspace":" 1","tplus":"+1","tminus":"-","n":42,"nneg":-5,"d":{},"l":[]})");
    struct LongCase {
        const wchar_t* key;
        HRESULT hr;
        LONG number;
    };
    // A text converts only if it is an optional minus followed by digits. A blank, a plus sign, a
    // trailing letter, a lone minus or nothing at all is a type mismatch, while a well-formed
    // number that is too large is an overflow. The smallest LONG is spelled as a subtraction
    // because 2147483648 by itself does not fit a LONG.
    const LongCase longs[] = {
        {L"t42", S_OK, 42},
        {L"tneg", S_OK, -7},
        {L"tmin", S_OK, LONG(-2147483647 - 1)},
        {L"n", S_OK, 42},
        {L"tbig", DISP_E_OVERFLOW, 0},
        {L"tx", DISP_E_TYPEMISMATCH, 0},
        {L"tempty", DISP_E_TYPEMISMATCH, 0},
        {L"tspace", DISP_E_TYPEMISMATCH, 0},
        {L"tplus", DISP_E_TYPEMISMATCH, 0},
        {L"tminus", DISP_E_TYPEMISMATCH, 0},
        {L"d", DISP_E_TYPEMISMATCH, 0},
        {L"l", DISP_E_TYPEMISMATCH, 0},
        {L"missing", E_INVALIDARG, 0},
    };
    for (const LongCase& c : longs) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        // 99 is none of the expected values, so the 0 in each failing case proves that GetLong
        // clears its out value on failure and does not just leave it alone.
        LONG number = 99;
        EXPECT_EQ(data->GetLong(fw::Bstr(c.key).get(), &number), c.hr);
        EXPECT_EQ(number, c.number);
    }
    struct StringCase {
        const wchar_t* key;
        HRESULT hr;
        std::optional<std::wstring> text;  // nullopt: the out text stays null
    };
    // Numbers come back as decimal text. An empty text is a success with a present, empty string,
    // which differs from the null that a failed read leaves.
    const StringCase strings[] = {
        {L"n", S_OK, L"42"},
        {L"nneg", S_OK, L"-5"},
        {L"tx", S_OK, L"4x"},
        {L"tempty", S_OK, L""},
        {L"d", DISP_E_TYPEMISMATCH, {}},
        {L"l", DISP_E_TYPEMISMATCH, {}},
        {L"missing", E_INVALIDARG, {}},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        fw::Bstr text;
        EXPECT_EQ(data->GetString(fw::Bstr(c.key).get(), text.Out()), c.hr);
        // Checks presence apart from content: "tempty" must give a string that is not null, while
        // "d", "l" and "missing" must leave the out text null.
        EXPECT_EQ(text.IsNull(), !c.text.has_value());
        if (c.text) {
            EXPECT_EQ(text.str(), *c.text);
        }
    }
}

TEST_F(RefhostData, GetDataAndGetListGiveOnlyTheirOwnKind) {
    ComPtr<IZEBCData> data = refhost::FromText(LR"({"t":"x","d":{"k":"v"},"l":[{"k":"w"}]})");
    // The data and list columns hold the expected result of GetData and GetList for the same key.
    // A key of another kind is a type mismatch, and a key that is not there is E_INVALIDARG.
    const struct {
        const wchar_t* key;
        HRESULT data, list;
    } cases[] = {
        {L"d", S_OK, DISP_E_TYPEMISMATCH},
        {L"l", DISP_E_TYPEMISMATCH, S_OK},
        {L"t", DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH},
        {L"missing", E_INVALIDARG, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        ComPtr<IZEBCData> nested;
        ComPtr<IZEBCDataList> list;
        EXPECT_EQ(data->GetData(fw::Bstr(c.key).get(), nested.GetAddressOf()), c.data);
        EXPECT_EQ(data->GetList(fw::Bstr(c.key).get(), list.GetAddressOf()), c.list);
        // Ties the out pointer to the result: a reference is there exactly when the call gave
        // S_OK.
        EXPECT_EQ(nested != nullptr, c.data == S_OK);
        EXPECT_EQ(list != nullptr, c.list == S_OK);
    }
}

TEST_F(RefhostData, SetStringReplacesAnExistingKeyInItsPlace) {
    ComPtr<IZEBCData> data;
    ASSERT_EQ(host->Root().CreateData(data.GetAddressOf()), S_OK);
    // The key b is set twice, with c in between. The second value must replace the first where it
    // stands, giving a, b, c, and not append a fourth entry or move b behind c.
    for (const auto& [key, value] : Entries{{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"b", L"两"}}) {
        ASSERT_EQ(data->SetString(fw::Bstr(key).get(), fw::Bstr(value).get()), S_OK);
    }
    ASSERT_EQ(data->SetString(fw::Bstr(L"d").get(), nullptr), S_OK);  // a null text is the empty text
    EXPECT_EQ(refhost::EntriesOf(data.Get()),
              (Entries{{L"a", L"1"}, {L"b", L"两"}, {L"c", L"3"}, {L"d", L""}}));
}

// --- list numbering -------------------------------------------------------------------------

class RefhostLists : public HostFixture {};

// The items first..first+Count-1 of list as "(a, b)" ("null" for a null list), each through
// describe; the indexes just outside must be refused.
template <class Item, class List, class Describe>
std::wstring Walk(List* list, LONG first, Describe describe) {
    if (!list) return L"null";
    // If Count failed and left this at -1, the loop below would run once, for the index before the
    // first, and would not ask for items that may not exist.
    LONG count = -1;
    EXPECT_EQ(list->Count(&count), S_OK);
    std::wstring out;
    // Goes one index past each end on purpose. With first 1 and two items, i runs from 0 to 3: 0
    // and 3 must be refused, 1 and 2 are described. An empty list tries 0 and 1, both refused, and
    // gives "()".
    for (LONG i = first - 1; i <= first + count; ++i) {
        ComPtr<Item> item;
        const HRESULT hr = list->Item(i, item.GetAddressOf());
        if (i < first || i == first + count) {
            EXPECT_EQ(hr, DISP_E_BADINDEX) << "index " << i;
            EXPECT_EQ(item, nullptr);
            continue;
        }
        EXPECT_EQ(hr, S_OK) << "index " << i;
        if (!out.empty()) out += L", ";
        // An item that comes back as S_OK with a null pointer is shown as "(no item)", so the
        // mistake appears in the compared text and describe is never handed null.
        out += item ? describe(item.Get()) : L"(no item)";
    }
    return L"(" + out + L")";
}

TEST_F(RefhostLists, AnswerListsCountFromOneAndTheListContextFromZero) {
    ComPtr<IZEBCData> answer = Parse(*host, LR"({"Members":[{"Account":"bob"},{"Account":"carol"}]})");
    ComPtr<IZEBCDataList> members;
    ASSERT_EQ(answer->GetList(fw::Bstr(L"Members").get(), members.GetAddressOf()), S_OK);
    // Item has to be named because it appears only inside Walk and can't be deduced; the list and
    // lambda types are. The 1 is the first index, so index 0 must be refused here.
    EXPECT_EQ(Walk<IZEBCData>(members.Get(), 1, [](IZEBCData* item) { return Text(item, L"Account"); }),
              L"(bob, carol)");

    ComPtr<IZEBCDataList> context = refhost::MakeListContext({7, -3});
    // The same walk with first index 0: -1 and 2 must be refused, while 0 and 1 give 7 and -3.
    // Each number sits in an item of its own under the key "Value".
    EXPECT_EQ(Walk<IZEBCData>(context.Get(), 0,
                              [](IZEBCData* item) {
                                  LONG value = 0;
                                  EXPECT_EQ(item->GetLong(fw::Bstr(L"Value").get(), &value), S_OK);
                                  return std::to_wstring(value);
                              }),
              L"(7, -3)");
}

std::wstring Describe(IZEBCUser* user) {
    fw::Bstr account, name;
    EXPECT_EQ(user->GetAccount(account.Out()), S_OK);
    EXPECT_EQ(user->GetName(name.Out()), S_OK);
    return account.str() + L"/" + name.str();
}

// "name departments users" of a department, its lists walked in full.
std::wstring Describe(IZEBCDept* dept) {
    fw::Bstr name;
    ComPtr<IZEBCDeptList> departments;
    ComPtr<IZEBCUserList> users;
    EXPECT_EQ(dept->GetName(name.Out()), S_OK);
    EXPECT_EQ(dept->GetSubDepartments(departments.GetAddressOf()), S_OK);
    EXPECT_EQ(dept->GetUsers(users.GetAddressOf()), S_OK);
    // Calls itself for each subdepartment and ends where that list is null or empty, so the
    // departments must form a tree without cycles. A null list reads "null" and an empty one "()",
    // which keeps the two apart in the compared text.
    return name.str() + L" " +
           Walk<IZEBCDept>(departments.Get(), 1, [](IZEBCDept* d) { return Describe(d); }) + L" " +
           Walk<IZEBCUser>(users.Get(), 1, [](IZEBCUser* u) { return Describe(u); });
}

TEST_F(RefhostLists, OrganisationListsCountFromOneAndAbsentListsAreNull) {
    using refhost::Department;
    using refhost::User;
    // An explicit nullopt makes a list absent, while a field left out makes it empty. That is why
    // 研发部 shows "null" for its departments and the one named Empty shows "() ()".
    host->Root().SetOrganization(refhost::MakeOrganization(std::vector<Department>{
        {.name = L"总部",
         .departments =
             std::vector<Department>{{.name = L"研发部",
                                      .departments = std::nullopt,
                                      .users = std::vector<User>{{L"bob", L"鲍勃"}, {L"eve", L"Eve"}}},
                                     {.name = L"Empty"}},
         .users = std::nullopt},
    }));
    ComPtr<IZEBCOrganization> organization;
    ASSERT_EQ(host->Root().GetOrganization(organization.GetAddressOf()), S_OK);
    ComPtr<IZEBCDeptList> top;
    ASSERT_EQ(organization->GetDepartments(top.GetAddressOf()), S_OK);
    // The outer brackets are the top list with its one department, 总部. Its two subdepartments
    // stand in the inner brackets, and the final "null" is its own missing user list.
    EXPECT_EQ(Walk<IZEBCDept>(top.Get(), 1, [](IZEBCDept* d) { return Describe(d); }),
              L"(总部 (研发部 null (bob/鲍勃, eve/Eve), Empty () ()) null)");

    // With no department list at all, the organisation object still exists, and GetDepartments
    // succeeds with a null pointer, so callers must check the pointer as well as the result.
    host->Root().SetOrganization(refhost::MakeOrganization(std::nullopt));
    // Both pointers are filled from the first half. ReleaseAndGetAddressOf drops the old reference
    // first; plain GetAddressOf would overwrite and leak it.
    ASSERT_EQ(host->Root().GetOrganization(organization.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(organization->GetDepartments(top.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(top, nullptr);
}

TEST_F(RefhostLists, TheUserDirectoryAnswersNullForAnUnknownAccount) {
    host->Root().SetUserDirectory(refhost::MakeUserDirectory({{L"bob", L"Bob"}, {L"carol", L"卡罗尔"}}));
    ComPtr<IZEBCUserDirectory> directory;
    ASSERT_EQ(host->Root().GetUserDirectory(directory.GetAddressOf()), S_OK);
    ComPtr<IZEBCUser> carol, nobody;
    ASSERT_EQ(directory->FindUser(fw::Bstr(L"carol").get(), carol.GetAddressOf()), S_OK);
    fw::Bstr name;
    EXPECT_EQ(carol->GetName(name.Out()), S_OK);
    EXPECT_EQ(name.str(), L"卡罗尔");
    // An unknown account is not an error: the call gives S_OK and no user. "Carol" is unknown
    // although "carol" exists, so the lookup tells upper from lower case.
    EXPECT_EQ(directory->FindUser(fw::Bstr(L"Carol").get(), nobody.GetAddressOf()), S_OK);
    EXPECT_EQ(nobody, nullptr);
}

// A company's directory: every account found by its own name, the first of a repeated account
// wins, and FindUser is a host operation like any other (logged, faults apply).
TEST_F(RefhostLists, ALargeDirectoryFindsEveryAccountAndTakesFaults) {
    std::vector<refhost::User> users;
    for (int i = 0; i < 50000; ++i) users.push_back({L"u" + std::to_wstring(i), L"员工" + std::to_wstring(i)});
    // A second u7 at the very end, after u0 to u49999. The lookup further down must still give
    // 员工7, the earlier one.
    users.push_back({L"u7", L"重复"});
    const ComPtr<IZEBCUserDirectory> directory = refhost::MakeUserDirectory(std::move(users));
    // Returns "(none)" for a missing user, which can't be mistaken for a user whose name is empty.
    auto nameOf = [&](const wchar_t* account) -> std::wstring {
        ComPtr<IZEBCUser> user;
        EXPECT_EQ(directory->FindUser(fw::Bstr(account).get(), user.GetAddressOf()), S_OK);
        if (!user) return L"(none)";
        fw::Bstr name;
        EXPECT_EQ(user->GetName(name.Out()), S_OK);
        return name.str();
    };
    EXPECT_EQ(nameOf(L"u0"), L"员工0");
    EXPECT_EQ(nameOf(L"u49999"), L"员工49999");
    EXPECT_EQ(nameOf(L"u7"), L"员工7");
    EXPECT_EQ(nameOf(L"u50000"), L"(none)");
    EXPECT_EQ(nameOf(L""), L"(none)");

    // Clears the log of the lookups above, so that the list compared at the end starts with the
    // first faulted call.
    refhost::Faults().Reset();
    refhost::Faults().Fail("IZEBCUserDirectory::FindUser", 1, E_ACCESSDENIED);
    // Both faults count FindUser calls from the moment of arming, so the first call is refused,
    // the second succeeds without a user, and the third, inside nameOf, works normally.
    refhost::Faults().Empty("IZEBCUserDirectory::FindUser", 2);
    ComPtr<IZEBCUser> user;
    EXPECT_EQ(directory->FindUser(fw::Bstr(L"u1").get(), user.GetAddressOf()), E_ACCESSDENIED);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(directory->FindUser(fw::Bstr(L"u1").get(), user.GetAddressOf()), S_OK);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(nameOf(L"u1"), L"员工1");
    // Faulted calls are logged like any others, hence three FindUser entries. Only the last one
    // gave a user, so there is a single GetName.
    EXPECT_EQ(refhost::Faults().Calls(),
              (std::vector<std::string>{"IZEBCUserDirectory::FindUser", "IZEBCUserDirectory::FindUser",
                                        "IZEBCUserDirectory::FindUser", "IZEBCUser::GetName"}));
}

// --- fault injection and the call log -------------------------------------------------------

class RefhostFaults : public HostFixture {
protected:
    // GetAccount's result and text ("(null)" for a null text, "(untouched)" when not written).
    std::wstring Account(HRESULT expected) {
        // The out pointer is preloaded with the sentinel's own BSTR. If GetAccount doesn't write
        // it, the pointer still equals the sentinel afterwards, which tells "not written" from
        // "written as null".
        fw::Bstr sentinel(L"(untouched)");
        BSTR out = sentinel.get();
        EXPECT_EQ(host->Root().GetAccount(&out), expected);
        // Must come before Attach: the sentinel already owns this string, and attaching the same
        // pointer would give it two owners. Any other pointer is a new string that this helper has
        // to free.
        if (out == sentinel.get()) return L"(untouched)";
        fw::Bstr owned = fw::Bstr::Attach(out);
        return owned.IsNull() ? L"(null)" : owned.str();
    }
};

TEST_F(RefhostFaults, AnArmedFaultHitsTheNthCallCountedFromArming) {
    EXPECT_EQ(Account(S_OK), L"alice");  // before arming: not counted
    // The two faults count the same calls side by side. From here on, call 1 is normal, call 2 is
    // refused, call 3 gives a null text and call 4 is normal again. The refused call still counts
    // towards the third.
    Faults().Fail("IZEBCRoot::GetAccount", 2, E_ACCESSDENIED);
    Faults().Empty("IZEBCRoot::GetAccount", 3);
    EXPECT_EQ(Account(S_OK), L"alice");
    EXPECT_EQ(Account(E_ACCESSDENIED), L"(untouched)");
    EXPECT_EQ(Account(S_OK), L"(null)");
    EXPECT_EQ(Account(S_OK), L"alice");  // spent
}

TEST_F(RefhostFaults, EmptyGivesNoReferenceAndDoesNothingWhereThereIsNoOutValue) {
    Faults().Empty("IZEBCRoot::CreateData", 1);
    ComPtr<IZEBCData> data;
    EXPECT_EQ(host->Root().CreateData(data.GetAddressOf()), S_OK);
    EXPECT_EQ(data, nullptr);

    ASSERT_EQ(host->Root().CreateData(data.ReleaseAndGetAddressOf()), S_OK);
    // SetString has nothing to hand out, so an Empty fault makes it report S_OK without storing
    // the value. The empty entry list below shows that the write was skipped.
    Faults().Empty("IZEBCData::SetString", 1);
    EXPECT_EQ(data->SetString(fw::Bstr(L"k").get(), fw::Bstr(L"v").get()), S_OK);
    EXPECT_EQ(refhost::EntriesOf(data.Get()), Entries{});
}

TEST_F(RefhostFaults, EmptyNthAndBlankNthCountEveryOperationAndBlankGivesAPresentEmptyText) {
    Faults().EmptyNth(2);
    // Both counters run over every operation from arming. Call 1 is untouched, call 2 gives a null
    // text, and call 3 gives a text that is present but has no characters.
    Faults().BlankNth(3);
    EXPECT_EQ(Account(S_OK), L"alice");
    EXPECT_EQ(Account(S_OK), L"(null)");
    EXPECT_EQ(Account(S_OK), L"");
    // Arming again starts a new count at the next operation, which is CreateData and not another
    // GetAccount.
    Faults().BlankNth(1);
    ComPtr<IZEBCData> data;
    EXPECT_EQ(host->Root().CreateData(data.GetAddressOf()), S_OK);
    EXPECT_EQ(data, nullptr);  // a reference is empty under either
    EXPECT_EQ(Account(S_OK), L"alice");
}

TEST_F(RefhostFaults, FailNthCountsEveryOperationAndTheLogNamesThemInOrder) {
    ComPtr<IZEBCData> data;
    ASSERT_EQ(host->Root().CreateData(data.GetAddressOf()), S_OK);
    // Armed after CreateData, which therefore doesn't count: SetString is 1, GetAccount is 2 and
    // GetRoot is 3, the one that fails.
    Faults().FailNth(3, E_OUTOFMEMORY);
    std::vector<std::string> observed;
    // The observer holds observed by reference and must not be called once the vector is gone; the
    // Reset below removes it. Set after CreateData, it misses that first operation.
    Faults().SetObserver([&](const std::string& op) { observed.push_back(op); });

    EXPECT_EQ(data->SetString(fw::Bstr(L"k").get(), fw::Bstr(L"v").get()), S_OK);
    EXPECT_EQ(Account(S_OK), L"alice");
    ComPtr<IZEBCRoot> root;
    EXPECT_EQ(host->Site().GetRoot(root.GetAddressOf()), E_OUTOFMEMORY);
    EXPECT_EQ(root, nullptr);
    ComPtr<IConnectionPoint> point = FindPoint(SiteOf(*host), IID_IZEBCSiteEvents);
    ComPtr<RecordingSink> sink = MakeSink(IID_IZEBCSiteEvents);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);

    // The refused GetRoot is in the list too. The QueryInterface call inside FindPoint and the
    // release of references are not, so only named host operations are logged.
    const std::vector<std::string> expected{
        "IZEBCRoot::CreateData",
        "IZEBCData::SetString",
        "IZEBCRoot::GetAccount",
        "IZEBCModuleSite::GetRoot",
        "IConnectionPointContainer::FindConnectionPoint",
        "IConnectionPoint::Advise",
        "IConnectionPoint::Unadvise",
    };
    EXPECT_EQ(Faults().Calls(), expected);
    // observed lacks only the leading CreateData, because the observer was installed after it.
    EXPECT_EQ(observed, std::vector<std::string>(expected.begin() + 1, expected.end()));

    Faults().Fail("IZEBCRoot::GetAccount", 1, E_FAIL);
    Faults().Reset();  // faults, log and observer all go
    EXPECT_EQ(Account(S_OK), L"alice");
    EXPECT_EQ(Faults().Calls(), std::vector<std::string>{"IZEBCRoot::GetAccount"});
    // Still six names, one less than expected: the GetAccount after Reset reached the log but no
    // longer the observer.
    EXPECT_EQ(observed.size(), expected.size() - 1);
}

// A long-running host turns the log off; faults and the observer still work.
TEST_F(RefhostFaults, WithTheCallLogOffNothingIsLoggedAndFaultsStillHit) {
    std::vector<std::string> observed;
    Faults().SetObserver([&](const std::string& op) { observed.push_back(op); });
    Faults().SetCallLog(false);
    // Counting doesn't depend on the log: with it off, the second GetAccount is still the one
    // refused, and the observer sees both calls.
    Faults().Fail("IZEBCRoot::GetAccount", 2, E_ACCESSDENIED);
    EXPECT_EQ(Account(S_OK), L"alice");
    EXPECT_EQ(Account(E_ACCESSDENIED), L"(untouched)");
    EXPECT_EQ(Faults().Calls(), std::vector<std::string>{});
    EXPECT_EQ(observed, (std::vector<std::string>{"IZEBCRoot::GetAccount", "IZEBCRoot::GetAccount"}));

    Faults().Reset();  // the log is on again
    EXPECT_EQ(Account(S_OK), L"alice");
    EXPECT_EQ(Faults().Calls(), std::vector<std::string>{"IZEBCRoot::GetAccount"});
}

// --- connection points and events -----------------------------------------------------------

class RefhostEvents : public HostFixture {};

TEST_F(RefhostEvents, ThePointsServeOnlyTheirEventInterfaceAndSinksThatOfferIt) {
    EXPECT_EQ(FindPoint(RootOf(*host), IID_IZEBCSiteEvents, CONNECT_E_NOCONNECTION), nullptr);
    EXPECT_EQ(FindPoint(SiteOf(*host), IID_IDispatch, CONNECT_E_NOCONNECTION), nullptr);

    ComPtr<IConnectionPoint> point = FindPoint(RootOf(*host), IID_IZEBCRootEvents);
    IID iid = GUID_NULL;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IZEBCRootEvents);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.GetAddressOf()), S_OK);
    // COM guarantees a stable pointer only for IUnknown, so both sides are asked for it before
    // comparing. Equal pointers mean that the point leads back to the root it came from.
    EXPECT_EQ(As<IUnknown>(container.Get()).Get(), As<IUnknown>(RootOf(*host)).Get());

    // A value that is not 0, so the check below shows that a refused Advise resets the cookie.
    DWORD cookie = 77;
    ComPtr<IDispatch> plain = refhost::MakePlainObject();
    EXPECT_EQ(point->Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    ComPtr<RecordingSink> siteSink = MakeSink(IID_IZEBCSiteEvents);  // the other interface
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(siteSink.Get()), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(host->Root().Connections(), 0u);

    ComPtr<RecordingSink> sink = MakeSink(IID_IZEBCRootEvents);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(host->Root().Connections(), 1u);
    // Only a cookie that was handed out and is still connected can be removed. Here cookie + 1 was
    // never issued, and the second Unadvise of the real one comes too late.
    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(host->Root().Connections(), 0u);
}

TEST_F(RefhostEvents, FiringReachesTheAdvisedSinkWithItsDispidAndArgumentTypes) {
    ComPtr<RecordingSink> rootSink = MakeSink(IID_IZEBCRootEvents);
    ComPtr<RecordingSink> siteSink = MakeSink(IID_IZEBCSiteEvents);
    DWORD rootCookie = 0, siteCookie = 0;
    // The connection point is a temporary and is released after this statement; the connection and
    // its cookie stay with the root.
    ASSERT_EQ(FindPoint(RootOf(*host), IID_IZEBCRootEvents)
                  ->Advise(static_cast<IDispatch*>(rootSink.Get()), &rootCookie),
              S_OK);
    ASSERT_EQ(FindPoint(SiteOf(*host), IID_IZEBCSiteEvents)
                  ->Advise(static_cast<IDispatch*>(siteSink.Get()), &siteCookie),
              S_OK);
    ComPtr<IDispatch> app = refhost::MakePlainObject();
    VARIANT_BOOL cancel = VARIANT_FALSE;
    fw::Variant sent;
    V_BSTR(sent.get()) = fw::AllocBstr(L"done");
    // The type is set after the string, so the variant isn't marked as holding a BSTR before it
    // has one.
    V_VT(sent.get()) = VT_BSTR;

    using refhost::Arg;
    struct Case {
        const char* what;
        bool onRoot;
        // These lambdas capture locals by reference and run only in the loop below, while root,
        // site, app, cancel and sent are all alive.
        std::function<HRESULT()> fire;
        DISPID id;
        std::vector<std::wstring> args;
    };
    const refhost::RootObject& root = host->Root();
    const refhost::SiteObject& site = host->Site();
    // The "raw" case skips the named Fire methods and hands InvokeSinks a DISPID and arguments
    // directly. They are given in natural order, and the sink's record has them in that order
    // again. Its null object must arrive as a VT_DISPATCH holding null.
    const Case cases[] = {
        {"login", true, [&] { return root.FireLoginResult(5); }, 1, {L"I4 5"}},
        {"presence", true, [&] { return root.FireMyPresenceChange(1, 2); }, 2, {L"I4 1", L"I4 2"}},
        {"logout", true, [&] { return root.FireLogoutResult(0); }, 3, {L"I4 0"}},
        {"account", true, [&] { return root.FireAccountChange(); }, 4, {}},
        {"password", true, [&] { return root.FireModifyPassword(-1); }, 6, {L"I4 -1"}},
        {"messages",
         true,
         [&] { return root.FireMsgCountChange(3, true, L"a", L"研发", L""); },
         7,
         {L"I4 3", L"BOOL true", L"BSTR a", L"BSTR 研发", L"BSTR "}},
        {"exit", true, [&] { return root.FireExitApp(app.Get(), &cancel); }, 8, {L"DISPATCH", L"BOOL BYREF"}},
        {"raw",
         true,
         [&] {
             return root.InvokeSinks(5, {Arg::Text(L"x"), Arg::Long(2), Arg::Object(nullptr)});
         },
         5,
         {L"BSTR x", L"I4 2", L"DISPATCH null"}},
        {"data", false, [&] { return site.FireDataReceived(LR"({"a":"群"})"); }, 1, {LR"(BSTR {"a":"群"})"}},
        {"view", false, [&] { return site.FireViewData(L"v"); }, 2, {L"BSTR v"}},
        {"send result",
         false,
         [&] { return site.FireSendDataResult(4, *sent.get()); },
         3,
         {L"I4 4", L"BSTR done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are emptied before each event, so the checks see just this one: exactly one
        // call on the sink of the object that fired, and none on the other.
        rootSink->calls.clear();
        siteSink->calls.clear();
        EXPECT_EQ(c.fire(), S_OK);
        const auto& calls = c.onRoot ? rootSink->calls : siteSink->calls;
        const auto& others = c.onRoot ? siteSink->calls : rootSink->calls;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].id, c.id);
        EXPECT_EQ(calls[0].args, c.args);
        EXPECT_TRUE(others.empty());
    }
    EXPECT_TRUE(rootSink->conventional);
    EXPECT_TRUE(siteSink->conventional);
    EXPECT_EQ(cancel, VARIANT_TRUE);  // the by-reference argument reaches the caller's variable

    // A newly looked-up point accepts the cookie from the earlier lookup, since the connections
    // belong to the root or site.
    EXPECT_EQ(FindPoint(RootOf(*host), IID_IZEBCRootEvents)->Unadvise(rootCookie), S_OK);
    EXPECT_EQ(FindPoint(SiteOf(*host), IID_IZEBCSiteEvents)->Unadvise(siteCookie), S_OK);
}

TEST_F(RefhostEvents, AFireReturnsTheFirstFailureAndReachesEverySink) {
    ComPtr<IConnectionPoint> point = FindPoint(RootOf(*host), IID_IZEBCRootEvents);
    // S_FALSE tells the caller that the event reached nobody, which still counts as success under
    // SUCCEEDED.
    EXPECT_EQ(host->Root().FireLoginResult(1), S_FALSE);  // nobody advised

    std::vector<ComPtr<RecordingSink>> sinks{MakeSink(IID_IZEBCRootEvents),
                                             MakeSink(IID_IZEBCRootEvents, E_FAIL),
                                             MakeSink(IID_IZEBCRootEvents, DISP_E_TYPEMISMATCH)};
    std::vector<DWORD> cookies;
    for (const auto& sink : sinks) {
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    // The sinks answer S_OK, E_FAIL and DISP_E_TYPEMISMATCH in the order they were advised. The
    // first failure, E_FAIL, is returned, yet the third sink is still called, as the next line
    // checks.
    EXPECT_EQ(host->Root().FireLoginResult(1), E_FAIL);
    for (const auto& sink : sinks) EXPECT_EQ(sink->calls.size(), 1u);

    for (DWORD cookie : cookies) EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // Back to S_FALSE once all three are gone, and each sink's count stays at 1, so a removed sink
    // gets no more events.
    EXPECT_EQ(host->Root().FireLoginResult(1), S_FALSE);
    for (const auto& sink : sinks) EXPECT_EQ(sink->calls.size(), 1u);
}

// --- site, menu and objects -----------------------------------------------------------------

class RefhostSite : public HostFixture {};

TEST_F(RefhostSite, SendDataRecordsTheRequestAndTheServerMayAnswerAtOnce) {
    ComPtr<RecordingSink> sink = MakeSink(IID_IZEBCSiteEvents);
    ComPtr<IConnectionPoint> point = FindPoint(SiteOf(*host), IID_IZEBCSiteEvents);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
    std::vector<std::wstring> served;
    // The server runs inside SendData and fires the answer from there, so the sink has recorded it
    // before SendData returns. A module must be ready for an answer during its own call. at(1) is
    // the second entry, "Content", and throws if a request has fewer than two.
    host->Site().SetServer([&](const refhost::Request& request) {
        served.push_back(request.entries.at(1).second);
        host->Site().FireDataReceived(LR"({"Info":"0"})");
    });

    ComPtr<IZEBCData> data = refhost::FromText(LR"({"Sender":"alice","Content":"GetUserRole","N":3})");
    const fw::Bstr appId(L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}");
    EXPECT_EQ(host->Site().SendData(appId.get(), data.Get(), 0), S_OK);
    // Neither this call nor the one refused by the fault leaves a request behind or reaches the
    // server, which is why the counts below are 1 after three calls.
    EXPECT_EQ(host->Site().SendData(appId.get(), nullptr, 0), E_POINTER);
    Faults().Fail("IZEBCModuleSite::SendData", 1, E_FAIL);
    EXPECT_EQ(host->Site().SendData(appId.get(), data.Get(), 0), E_FAIL);

    ASSERT_EQ(host->Requests().size(), 1u);
    EXPECT_EQ(host->Requests()[0].appId, L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}");
    // Recorded entries are in their text form, so the number 3 appears as "3".
    EXPECT_EQ(host->Requests()[0].entries,
              (Entries{{L"Sender", L"alice"}, {L"Content", L"GetUserRole"}, {L"N", L"3"}}));
    EXPECT_EQ(host->Requests()[0].flags, 0);
    EXPECT_EQ(served, std::vector<std::wstring>{L"GetUserRole"});
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].args, std::vector<std::wstring>{LR"(BSTR {"Info":"0"})"});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(RefhostSite, WithRecordingOffTheServerStillGetsEveryRequestAndNothingIsKept) {
    std::vector<std::wstring> served;
    host->Site().SetServer(
        [&](const refhost::Request& request) { served.push_back(request.entries.at(1).second); });
    host->Site().SetRecording(false);
    ComPtr<IZEBCData> data = refhost::FromText(LR"({"Sender":"alice","Content":"GetUserRole"})");
    const fw::Bstr appId(L"{604F9C92-2132-49AE-AF05-F7DB6A3503B2}");
    EXPECT_EQ(host->Site().SendData(appId.get(), data.Get(), 0), S_OK);
    EXPECT_EQ(host->Site().SendData(appId.get(), data.Get(), 0), S_OK);
    // Parsed only to show that SetRecording(false) also stops the parse flags from being kept, as
    // the last check confirms.
    ComPtr<IZEBCData> parsed;
    EXPECT_EQ(host->Site().ParseData(fw::Bstr(LR"({"Content":"Done"})").get(), -1, parsed.GetAddressOf()),
              S_OK);

    EXPECT_EQ(served, (std::vector<std::wstring>{L"GetUserRole", L"GetUserRole"}));
    // The counter goes on while recording is off, so it gives 2 although the list of requests is
    // empty.
    EXPECT_EQ(host->Site().RequestCount(), 2u);
    EXPECT_EQ(host->Requests().size(), 0u);
    EXPECT_EQ(host->ParseFlags().size(), 0u);
}

TEST_F(RefhostSite, ANewRootReplacesTheSitesAndSharesTheClientsObjects) {
    ComPtr<IZEBCRoot> first, second, again;
    ASSERT_EQ(host->Site().GetRoot(first.GetAddressOf()), S_OK);
    EXPECT_EQ(first.Get(), static_cast<IZEBCRoot*>(&host->CurrentRoot()));
    const int before = refhost::LiveObjects();

    refhost::RootObject& newer = host->ReplaceRoot(L"bob");
    // Exactly one new object, the root itself. The old one is not freed, because first and the
    // host still refer to it.
    EXPECT_EQ(refhost::LiveObjects(), before + 1);
    ASSERT_EQ(host->Site().GetRoot(second.GetAddressOf()), S_OK);
    EXPECT_EQ(second.Get(), static_cast<IZEBCRoot*>(&newer));
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_EQ(&host->CurrentRoot(), &newer);
    EXPECT_EQ(first.Get(), static_cast<IZEBCRoot*>(&host->Root()));  // the first one stays Root()

    fw::Bstr account;
    ASSERT_EQ(second->GetAccount(account.Out()), S_OK);
    EXPECT_EQ(account.str(), L"bob");
    ASSERT_EQ(first->GetAccount(account.Out()), S_OK);
    EXPECT_EQ(account.str(), L"alice");

    // Both roots lead to the same objects collection, organisation and directory.
    ComPtr<IDispatch> objects1, objects2;
    ComPtr<IZEBCOrganization> organization1, organization2;
    ComPtr<IZEBCUserDirectory> directory1, directory2;
    const fw::Bstr name(L"Morvane.ZEB.ClientObjects");
    ASSERT_EQ(first->GetObject(name.get(), objects1.GetAddressOf()), S_OK);
    ASSERT_EQ(second->GetObject(name.get(), objects2.GetAddressOf()), S_OK);
    // Objects are compared through IUnknown because an IDispatch pointer alone doesn't prove
    // identity. The organisation and directory below are compared directly, since equal pointers
    // of the same interface type are enough.
    EXPECT_EQ(As<IUnknown>(objects1.Get()).Get(), As<IUnknown>(objects2.Get()).Get());
    ASSERT_EQ(first->GetOrganization(organization1.GetAddressOf()), S_OK);
    ASSERT_EQ(second->GetOrganization(organization2.GetAddressOf()), S_OK);
    EXPECT_EQ(organization1.Get(), organization2.Get());
    // Without this check two null pointers would pass as the same organisation. The directory gets
    // the same check.
    ASSERT_NE(organization2.Get(), nullptr);
    ASSERT_EQ(first->GetUserDirectory(directory1.GetAddressOf()), S_OK);
    ASSERT_EQ(second->GetUserDirectory(directory2.GetAddressOf()), S_OK);
    EXPECT_EQ(directory1.Get(), directory2.Get());
    ASSERT_NE(directory2.Get(), nullptr);

    // A third comes from the current one, and is what the site gives next. Replacing is the
    // test's side: no host operation.
    const size_t calls = Faults().Calls().size();
    refhost::RootObject& third = host->ReplaceRoot(L"carol");
    // An equal call count shows that ReplaceRoot added nothing to the log, so it can't use up an
    // armed fault either.
    EXPECT_EQ(Faults().Calls().size(), calls);
    ASSERT_EQ(host->Site().GetRoot(again.GetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), static_cast<IZEBCRoot*>(&third));
    ASSERT_EQ(again->GetAccount(account.Out()), S_OK);
    EXPECT_EQ(account.str(), L"carol");
}

// A command handler that writes down its calls and answers QueryState with state 0.
class RecordingHandler final : public refhost::DispatchObject<IZEBCCommandHandler> {
public:
    // destroyed belongs to the test and is held by reference, so it must be declared outside
    // whatever scope the handler dies in.
    explicit RecordingHandler(bool& destroyed) : m_destroyed(destroyed) {}
    ~RecordingHandler() override { m_destroyed = true; }

    std::vector<std::wstring> calls;
    ComPtr<IUnknown> holds;  // what a module holds while its handler is in the menu

    HRESULT STDMETHODCALLTYPE OnCommand(LONG reserved, LONG commandId, VARIANT context) override {
        calls.push_back(L"command " + std::to_wstring(reserved) + L" " + std::to_wstring(commandId) + L" " +
                        GroupName(context));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryState(LONG reserved, LONG commandId, VARIANT context, LONG reserved2,
                                         LONG* state) override {
        // *state comes in with the caller's value and is written down before it is overwritten.
        // Setting it to 0 first would lose the 8 that the menu test passes in.
        calls.push_back(L"state " + std::to_wstring(reserved) + L" " + std::to_wstring(commandId) + L" " +
                        GroupName(context) + L" " + std::to_wstring(reserved2) + L" " +
                        std::to_wstring(*state));
        *state = 0;
        // Differs from S_OK so that the test can see the handler's own result come back through
        // the menu.
        return S_FALSE;
    }

private:
    // The group's name when the context is a VT_DISPATCH group context, else the VT.
    static std::wstring GroupName(const VARIANT& context) {
        // A null group arrives as an empty VARIANT and reads "VT 0". A VT_DISPATCH with a null
        // pointer would read "VT 9", so the record tells the two apart.
        if (V_VT(&context) != VT_DISPATCH || !V_DISPATCH(&context))
            return L"VT " + std::to_wstring(V_VT(&context));
        ComPtr<IZEBCGroupContext> group = As<IZEBCGroupContext>(V_DISPATCH(&context));
        fw::Bstr name;
        // "no group" covers an object without the group interface and a failed GetGroupName. A
        // successful call with a null name is a case of its own, "(null)".
        if (!group || FAILED(group->GetGroupName(name.Out()))) return L"no group";
        return name.IsNull() ? L"(null)" : name.str();
    }

    bool& m_destroyed;
};

TEST_F(RefhostSite, TheMenuIsFoundByNameRecordsItemsAndCallsTheirHandlersBack) {
    ComPtr<IDispatch> objects, menuDispatch, wrong;
    // The menu can't be had from the root directly: the root knows the collection's name, and the
    // collection knows the menu's. The check after the collection is found tries the wrong name
    // the other way round.
    EXPECT_EQ(host->Root().GetObject(fw::Bstr(L"ZEBCMenu").get(), wrong.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(wrong, nullptr);
    ASSERT_EQ(host->Root().GetObject(fw::Bstr(L"Morvane.ZEB.ClientObjects").get(), objects.GetAddressOf()),
              S_OK);
    ComPtr<IZEBCObjects> collection = As<IZEBCObjects>(objects.Get());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(
        collection->GetObject(fw::Bstr(L"Morvane.ZEB.ClientObjects").get(), wrong.ReleaseAndGetAddressOf()),
        E_INVALIDARG);
    ASSERT_EQ(collection->GetObject(fw::Bstr(L"ZEBCMenu").get(), menuDispatch.GetAddressOf()), S_OK);
    ComPtr<IZEBCMenu> menu = As<IZEBCMenu>(menuDispatch.Get());
    ASSERT_NE(menu, nullptr);

    bool destroyed = false;
    ComPtr<RecordingHandler> handler = refhost::MakeObject<RecordingHandler>(destroyed);
    // All eight numbers differ, so two arguments stored in each other's place would show in the
    // comparison below.
    ASSERT_EQ(menu->AddItem(1, 2, 39, 100, handler.Get(), fw::Bstr(L"管理群").get(), 3, 4, 5, 6), S_OK);
    ASSERT_EQ(menu->AddItem(0, 0, 46, 101, handler.Get(), nullptr, 0, 0, 0, 0), S_OK);
    ASSERT_EQ(host->MenuItems().size(), 2u);
    // The reference is taken after both items are added, so no later insertion can move the item
    // it points to.
    const refhost::MenuItem& item = host->MenuItems()[0];
    EXPECT_EQ((std::vector<LONG>{item.reserved0, item.parent, item.location, item.commandId, item.flags,
                                 item.itemNumber, item.style, item.reserved9}),
              (std::vector<LONG>{1, 2, 39, 100, 3, 4, 5, 6}));
    EXPECT_EQ(item.caption, L"管理群");
    EXPECT_EQ(item.handler.Get(), static_cast<IZEBCCommandHandler*>(handler.Get()));

    ComPtr<IZEBCGroupContext> group = refhost::MakeGroupContext(L"研发群");
    ComPtr<IZEBCGroupContext> noName = refhost::MakeGroupContext(std::nullopt);
    EXPECT_EQ(host->Menu().Command(100, group.Get()), S_OK);
    EXPECT_EQ(host->Menu().Command(100, noName.Get()), S_OK);
    EXPECT_EQ(host->Menu().Command(101, nullptr), S_OK);
    // The 8 goes in as the starting state. The handler records it, sets 0 and returns S_FALSE, and
    // the answer carries both back.
    const refhost::StateAnswer state = host->Menu().QueryState(100, group.Get(), 8);
    EXPECT_EQ(state.hr, S_FALSE);
    EXPECT_EQ(state.state, 0);
    // A command line holds the reserved value, the command id and the group. The state line adds
    // the second reserved value and the incoming state, so "state 0 100 研发群 0 8" ends with that 8.
    EXPECT_EQ(handler->calls, (std::vector<std::wstring>{L"command 0 100 研发群", L"command 0 100 (null)",
                                                         L"command 0 101 VT 0", L"state 0 100 研发群 0 8"}));
    // No item was added with id 102, and the menu reports this by throwing instead of returning an
    // HRESULT.
    EXPECT_THROW(host->Menu().Command(102, nullptr), std::out_of_range);

    // Once the menu lets go, the handler lives only as long as its other holders.
    handler.Reset();
    EXPECT_FALSE(destroyed);
    // Both items share the one handler, so it dies only when each has let go. The items' handlers
    // are then gone, and Command for id 100 throws.
    host->Menu().ClearHandlers();
    EXPECT_TRUE(destroyed);
    EXPECT_THROW(host->Menu().Command(100, nullptr), std::logic_error);
}

// --- the object base -----------------------------------------------------------------------

class RefhostObjects : public HostFixture {};

TEST_F(RefhostObjects, ThePlainObjectHasAnEmptyDispatchFaceAndNoHostInterface) {
    ComPtr<IDispatch> plain = refhost::MakePlainObject();
    // Starts at 9 so that the 0 must have been written by the call. It tells callers that there is
    // no type information.
    UINT count = 9;
    EXPECT_EQ(plain->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A writable array, because GetIDsOfNames takes non-const string pointers.
    wchar_t member[] = L"Value";
    LPOLESTR names[] = {member};
    DISPID id = 0;
    EXPECT_EQ(plain->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(
        plain->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
    for (const IID* iid : {&IID_IZEBCModuleSite, &IID_IZEBCRoot, &IID_IZEBCData, &IID_IZEBCGroupContext,
                           &IID_IZEBCDataList, &IID_IConnectionPointContainer}) {
        // Points at something valid but wrong, so the null check below proves that a refused
        // QueryInterface clears its out pointer, as COM requires.
        void* found = &count;
        EXPECT_EQ(plain->QueryInterface(*iid, &found), E_NOINTERFACE);
        EXPECT_EQ(found, nullptr);
    }
}

TEST_F(RefhostObjects, EveryInterfaceOfAnObjectGivesTheSameIdentity) {
    ComPtr<IUnknown> identity = As<IUnknown>(SiteOf(*host));
    ComPtr<IConnectionPointContainer> container = As<IConnectionPointContainer>(SiteOf(*host));
    ComPtr<IDispatch> dispatch = As<IDispatch>(container.Get());
    // Reached by going from the site to its container, on to IDispatch and back, so each interface
    // must lead to the next as well as to the same IUnknown.
    ComPtr<IZEBCModuleSite> site = As<IZEBCModuleSite>(dispatch.Get());
    ASSERT_TRUE(container && dispatch && site);
    // Raw pointers: mingw's ComPtr has no operator==, two of them compare as booleans.
    EXPECT_EQ(As<IUnknown>(container.Get()).Get(), identity.Get());
    EXPECT_EQ(As<IUnknown>(dispatch.Get()).Get(), identity.Get());
    EXPECT_EQ(site.Get(), static_cast<IZEBCModuleSite*>(&host->Site()));
    EXPECT_EQ(As<IZEBCRoot>(site.Get()), nullptr);
}

// --- live objects ---------------------------------------------------------------------------

TEST(RefhostLive, ObjectsCountFromCreationToFinalReleaseAndOutliveTheHost) {
    // Uses no fixture, since a fixture's host would be counted too. It relies on every test that
    // ran earlier in the process having released its objects.
    ASSERT_EQ(refhost::LiveObjects(), 0);
    ComPtr<IZEBCRoot> kept;
    {
        refhost::Host host;
        // Menu, objects collection, root, organisation with its department list, user directory, site.
        EXPECT_EQ(refhost::LiveObjects(), 7);
        ASSERT_EQ(host.Site().GetRoot(kept.GetAddressOf()), S_OK);
    }
    // The site is gone; what the kept root holds is not.
    EXPECT_EQ(refhost::LiveObjects(), 6);
    fw::Bstr account;
    EXPECT_EQ(kept->GetAccount(account.Out()), S_OK);
    EXPECT_EQ(account.str(), L"alice");
    {
        ComPtr<IZEBCData> data = refhost::MakeData();
        // A second reference to the same object, which must not raise the count. After kept lets
        // go of the six, the data object is the only one left, hence 1.
        ComPtr<IZEBCData> copy = data;
        kept.Reset();
        EXPECT_EQ(refhost::LiveObjects(), 1);
        EXPECT_NE(refhost::LiveObjectSummary().find("DataObject x1"), std::string::npos)
            << refhost::LiveObjectSummary();
    }
    EXPECT_EQ(refhost::LiveObjects(), 0);
    EXPECT_EQ(refhost::LiveObjectSummary(), "");
    // The GetAccount call above went into the shared log, and without the fixture the test clears
    // it itself.
    Faults().Reset();
}

// A module keeps its site while its handlers sit in the menu; only the host's going breaks that
// circle, since no module can take its items out. Advised sinks are the module's to unadvise.
TEST(RefhostLive, TheHostsGoingDropsTheMenusHandlersButNotTheAdvisedSinks) {
    bool destroyed = false;
    ComPtr<RecordingSink> sink = MakeSink(IID_IZEBCSiteEvents);
    ComPtr<refhost::SiteObject> site;
    DWORD cookie = 0;
    {
        refhost::Host host;
        ComPtr<RecordingHandler> handler = refhost::MakeObject<RecordingHandler>(destroyed);
        // Closes the circle: the handler holds the site, and the menu will hold the handler.
        handler->holds = SiteOf(host);
        ASSERT_EQ(host.Menu().AddItem(zebc::kAddItemReserved0, zebc::kAddItemParent, zebc::kLocationGroupChat,
                                      commands::kCreateGroup, handler.Get(), nullptr, zebc::kAddItemFlags, 0,
                                      zebc::kAddItemStyle, zebc::kAddItemReserved9),
                  S_OK);
        // Adds a reference, so the site outlives the host and its connections can be examined
        // afterwards.
        site = &host.Site();
        ASSERT_EQ(FindPoint(SiteOf(host), IID_IZEBCSiteEvents)
                      ->Advise(static_cast<IDispatch*>(sink.Get()), &cookie),
                  S_OK);
    }
    // The local handler pointer is declared after host and goes first, which leaves the menu with
    // the last references. The handler can therefore die only because the host's destruction
    // clears them, even though site is still held here.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(site->Connections(), 1u);
    // The sink remains connected until it is unadvised, and that still works on a site whose host
    // is gone. Until then the site's connection would keep the sink alive.
    EXPECT_EQ(FindPoint(static_cast<IZEBCModuleSite*>(site.Get()), IID_IZEBCSiteEvents)->Unadvise(cookie),
              S_OK);
    site.Reset();
    sink.Reset();
    EXPECT_EQ(refhost::LiveObjects(), 0) << refhost::LiveObjectSummary();
    Faults().Reset();
}

}  // namespace

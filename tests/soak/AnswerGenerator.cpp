/*
 * Builds answer texts as JSON from a seed and a number: a well-formed answer is made as a tree of
 * nodes, one shape of damage is applied to the tree, and the tree is then written out as text.
 * Texts meant to be refused skip the damage step and are cut, wrapped or spelled wrongly as plain
 * strings. The choices come from one generator object that is passed by reference through the
 * helpers, so the order and number of draws decide the result. Adding a draw, or changing the
 * length of a table, changes what a given seed and number produce.
 */
#include "soak/AnswerGenerator.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace soak {
namespace {

using namespace std::string_view_literals;

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        // The state wraps modulo 2^64 by design; the step is odd, so the state takes all 2^64
        // values before it repeats.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    // True about once in n draws. n must not be 0, because Below divides by it; the same holds for
    // Below on an empty container, so callers check for emptiness first.
    bool OneIn(std::size_t n) { return Below(n) == 0; }
    template <class T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

private:
    std::uint64_t m_state;
};

// A JSON value as the generator writes it: any token may be malformed on purpose.
struct Node;
using Members = std::vector<std::pair<std::wstring, Node>>;
// Write reads only the field that belongs to the type, so replacing a value means assigning a
// whole Node rather than changing its type alone.
struct Node {
    enum class Type { Text, Raw, Object, Array } type = Type::Text;
    std::wstring text;  // Text: the string's content; Raw: the token as written (numbers, null, ...)
    // A vector of pairs rather than a map, so that members keep their order and a key can occur
    // twice.
    std::vector<std::pair<std::wstring, Node>> members;  // Object
    std::vector<Node> items;                             // Array
    bool escapeSurrogates = false;                       // write lone surrogates as \uXXXX escapes

    static Node Text(std::wstring t) { return Node{Type::Text, std::move(t), {}, {}, false}; }
    static Node Raw(std::wstring t) { return Node{Type::Raw, std::move(t), {}, {}, false}; }
    static Node Object(Members m) { return Node{Type::Object, {}, std::move(m), {}, false}; }
    static Node Array(std::vector<Node> i) { return Node{Type::Array, {}, {}, std::move(i), false}; }
};

void WriteString(const std::wstring& text, bool escapeSurrogates, std::wstring& out) {
    out += L'"';
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c < 0x20 || (escapeSurrogates && c >= 0xD800 && c <= 0xDFFF)) {
            // Six characters and the terminator need seven places, so eight are enough for a
            // 16-bit unit.
            wchar_t escaped[8];
            swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += L'"';
}

// Recurses once for each object or list on the way down, so the stack needed grows with the
// nesting that Nested builds.
void Write(const Node& node, std::wstring& out) {
    switch (node.type) {
        case Node::Type::Text:
            WriteString(node.text, node.escapeSurrogates, out);
            break;
        case Node::Type::Raw:
            // Written without quotes or escaping: the text must already be a complete JSON token.
            out += node.text;
            break;
        case Node::Type::Object: {
            out += L'{';
            bool first = true;
            for (const auto& [key, value] : node.members) {
                if (!first) out += L',';
                first = false;
                WriteString(key, false, out);
                out += L':';
                Write(value, out);
            }
            out += L'}';
            break;
        }
        case Node::Type::Array: {
            out += L'[';
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                if (i) out += L',';
                Write(node.items[i], out);
            }
            out += L']';
            break;
        }
    }
}

// --- values ---------------------------------------------------------------------------------

const std::wstring_view kWords[] = {L"研发部"sv,     L"周五下午开会"sv, L"负责客户端"sv, L"张三"sv,
                                    L"李四"sv,       L"zhangsan"sv,     L"lisi"sv,       L"doc;xls"sv,
                                    L"2048"sv,       L"512"sv,          L"本周进展"sv,   L"新产品发布项目组"sv,
                                    L"Ünïcödé"sv,    L"مرحبا"sv,        L"שלום"sv,       L"Ελληνικά"sv,
                                    L"日本語テキスト"sv, L"한국어"sv,      L"😀👍🏽"sv,      L"e\u0301\u0302"sv,
                                    L"tab\there"sv,  L"line\r\nbreak"sv, L"a\0b"sv,       L" "sv,
                                    L"  leading"sv,  L"<b>&amp;</b>"sv, L"%s%n%x"sv,     L"\\\"quoted\\\""sv};

// Built from the view's own length, so the word with a NUL in the middle keeps all three of its
// characters.
std::wstring Word(Random& r) { return std::wstring(r.Pick(kWords)); }

// A text as a server might send it: mostly plain, sometimes odd.
std::wstring PlainText(Random& r) {
    std::wstring t;
    const std::size_t words = 1 + r.Below(4);
    for (std::size_t i = 0; i < words; ++i) t += Word(r);
    return t;
}

std::wstring LongText(Random& r) {
    // Rarely the full 1 MiB (in UTF-16 code units), otherwise a few to a few dozen KiB.
    const std::size_t length = r.OneIn(40) ? (1u << 20) : 4096 + r.Below(60000);
    std::wstring t;
    // The length counts code units before writing; escapes added by WriteString make the final
    // text longer still.
    t.reserve(length);
    while (t.size() < length) t += Word(r);
    // The loop runs past the length by up to a word, and this cuts it back exactly. The cut can
    // fall between the halves of a pair, which is why the last unit is checked next.
    t.resize(length);
    // Never end in the first half of a pair: that is the lone-surrogate shape's business.
    if (!t.empty() && t.back() >= 0xD800 && t.back() <= 0xDBFF) t.back() = L'.';
    return t;
}

// Values on both sides of the signed and unsigned 32-bit and 64-bit limits, plus a negative zero,
// fractions and exponents. They are kept as text so that no digit is lost before they are written.
const wchar_t* const kLimits[] = {L"0",          L"-0",          L"1",          L"-1",
                                  L"2147483647", L"2147483648",  L"-2147483648", L"-2147483649",
                                  L"4294967295", L"4294967296",  L"9223372036854775807",
                                  L"-9223372036854775808", L"18446744073709551615", L"18446744073709551616",
                                  L"99999999999999999999999999", L"1.5", L"1e10", L"-1E-7", L"0.0"};

Node LimitNumber(Random& r) { return Node::Raw(r.Pick(kLimits)); }
// The same digits in quotes, for a reader that converts texts to numbers.
Node LimitText(Random& r) { return Node::Text(r.Pick(kLimits)); }

// Near misses of action codes: blanks around the digits, a sign, trailing letters, a fraction,
// full-width digits and a number too large for 32 bits.
const wchar_t* const kOddActions[] = {L" 2001",  L"2001abc", L"+1003", L"-1001",  L"",        L"abc",
                                      L"1001.0", L"0",       L"9999",  L"１００１", L"\t1002\n", L"99999999999"};
// Includes three near misses of GetInfoResult and GetUserRole: other letter case and a trailing
// blank.
const wchar_t* const kContents[] = {L"CreateGroup", L"DelGroup",    L"DelGroupUser", L"GetInfo",
                                    L"SetGroupInfo", L"SetShareInfo", L"UpdateGroupUser", L"AddShareMsg",
                                    L"DelShareMsg", L"SelectShareMsg", L"getinforesult", L"GETUSERROLE",
                                    L"GetInfoResult ", L"", L"未知"};
const wchar_t* const kGroupIds[] = {L"42", L"0", L"-1", L"7", L" 42", L"0042", L"2147483648", L"研发", L""};

// --- the answers the module reads -----------------------------------------------------------

Node Envelope(Members payload, const std::wstring& content, Random& r) {
    // Sender and Content come first and the payload after them, so an InfoResult is written as
    // Sender, Content, Action, GroupID and then its own members.
    Members m{{L"Sender", Node::Text(L"server")}, {L"Content", Node::Text(content)}};
    for (auto& entry : payload) m.push_back(std::move(entry));
    (void)r;
    return Node::Object(std::move(m));
}

Node InfoResult(const std::wstring& action, Members payload, Random& r) {
    // About one answer in six draws its group from the table, which itself holds 42, so the usual
    // group is slightly more frequent than five in six.
    Members m{{L"Action", Node::Text(action)}, {L"GroupID", Node::Text(r.OneIn(6) ? r.Pick(kGroupIds) : L"42")}};
    for (auto& entry : payload) m.push_back(std::move(entry));
    return Envelope(std::move(m), L"GetInfoResult", r);
}

Node User(Random& r) {
    return Node::Object({{L"UserID", Node::Text(r.OneIn(3) ? L"zhangsan" : L"u" + std::to_wstring(r.Below(100000)))},
                         {L"UserName", Node::Text(PlainText(r))}});
}

Node Row(Random& r) {
    // The cast to a signed type comes before the subtraction, so the range is -10 to 989 instead
    // of wrapping for draws below 10.
    return Node::Object({{L"ID", Node::Raw(std::to_wstring(static_cast<long>(r.Below(1000)) - 10))},
                         {L"Msg_Title", Node::Text(PlainText(r))},
                         {L"Msg_Content", Node::Text(PlainText(r))},
                         {L"Msg_Memo", Node::Text(PlainText(r))},
                         {L"SubUser", Node::Text(r.OneIn(2) ? L"zhangsan" : L"nobody")},
                         {L"SubTime", Node::Text(r.OneIn(4) ? L"2024-5-6" : L"2024-05-06 10:00:00")}});
}

// A well-formed answer of a kind.
Node Template(const std::string& kind, Random& r) {
    if (kind == "GetUserRole") {
        Members m{{L"Super", Node::Text(r.OneIn(2) ? L"1" : L"0")}};
        // Adds none to three groups. Ids are drawn independently, so the same group, or an empty
        // key, can turn up even in an answer labelled well-formed.
        for (std::size_t i = r.Below(4); i > 0; --i) m.push_back({r.Pick(kGroupIds), Node::Text(r.OneIn(2) ? L"1" : L"0")});
        return Envelope(std::move(m), L"GetUserRole", r);
    }
    if (kind == "1001")
        return InfoResult(L"1001", {{L"GroupName", Node::Text(PlainText(r))}, {L"GroupMsg", Node::Text(PlainText(r))},
                                    {L"GroupInfo", Node::Text(PlainText(r))}}, r);
    if (kind == "1002") {
        std::vector<Node> users;
        for (std::size_t i = r.Below(6); i > 0; --i) users.push_back(User(r));
        // Taken before the list is moved into the answer, as the moved-from vector no longer tells
        // the count.
        const std::size_t count = users.size();
        return InfoResult(L"1002", {{L"Userlist", Node::Array(std::move(users))}, {L"DataID", Node::Raw(L"1")},
                                    {L"DataCount", Node::Raw(std::to_wstring(count))}}, r);
    }
    if (kind == "1003")
        return InfoResult(L"1003", {{L"ShareSize", Node::Text(L"2048")}, {L"UsedSize", Node::Text(L"512")},
                                    {L"SpaceLeft", Node::Text(L"1536")}, {L"FileSize", Node::Text(L"20")},
                                    {L"LimitType", Node::Text(PlainText(r))}}, r);
    if (kind == "2001") return InfoResult(L"2001", {{L"GroupMsg", Node::Text(PlainText(r))}}, r);
    if (kind == "2003")
        return InfoResult(L"2003", {{L"DataID", Node::Text(r.OneIn(3) ? L"1" : std::to_wstring(r.Below(20)))},
                                    {L"GroupName", Node::Text(PlainText(r))}, {L"Data", Row(r)}}, r);
    // Another action, or an action with an odd code.
    if (r.OneIn(2)) return InfoResult(r.Pick(kOddActions), {{L"GroupMsg", Node::Text(PlainText(r))}}, r);
    return Envelope({{L"GroupID", Node::Text(L"42")}, {L"Result", Node::Text(L"0")}}, r.Pick(kContents), r);
}

// A value of another kind than a text (or, for a value that is no text, a text).
Node WrongKind(const Node& was, Random& r) {
    if (was.type != Node::Type::Text) return Node::Text(PlainText(r));
    switch (r.Below(7)) {
        case 0: return LimitNumber(r);
        case 1: return Node::Object({{L"GroupName", Node::Text(PlainText(r))}});
        case 2: return Node::Array({User(r)});
        case 3: return Node::Array({Node::Raw(L"1"), Node::Raw(L"2")});
        case 4: return Node::Raw(L"null");
        case 5: return Node::Raw(r.OneIn(2) ? L"true" : L"false");
        default: return Node::Array({});
    }
}

// The value of the member at index, going into nested objects now and then.
Node& SomeValue(Node& object, Random& r) {
    // Walks down at most three steps and returns a reference into the tree, which holds only until
    // the members or items around it are changed. An object without members is returned itself.
    Node* at = &object;
    for (int depth = 0; depth < 3; ++depth) {
        if (at->type != Node::Type::Object || at->members.empty()) break;
        Node& value = at->members[r.Below(at->members.size())].second;
        if (value.type == Node::Type::Array && !value.items.empty() && r.OneIn(2)) {
            at = &value.items[r.Below(value.items.size())];
            // Stepping into a list item uses up one of the three steps; the next pass then goes on
            // inside that item if it is an object.
            continue;
        }
        at = &value;
        // A value that is no object ends the walk; at an object it stops half the time, so whole
        // objects get replaced as well as their fields.
        if (at->type != Node::Type::Object || r.OneIn(2)) break;
    }
    return *at;
}

Node Nested(std::size_t depth, Random& r) {
    // Grows from the inside out, wrapping the row in one more object per pass, so building needs
    // no recursion. About a third of the layers put a list between the objects, which adds a
    // second level of nesting.
    Node inner = Row(r);
    for (std::size_t i = 0; i < depth; ++i) {
        Node outer = Node::Object({});
        if (r.OneIn(3)) {
            Node list = Node::Array({});
            list.items.push_back(std::move(inner));
            outer.members.emplace_back(L"Data", std::move(list));
        } else {
            outer.members.emplace_back(L"Data", std::move(inner));
            outer.members.emplace_back(L"ID", Node::Raw(L"1"));
        }
        inner = std::move(outer);
    }
    return inner;
}

// Searches this object's own members only and gives the first match, or null. The pointer is no
// longer valid once members are added or removed.
Node* FindKey(Node& object, const wchar_t* key) {
    for (auto& [k, v] : object.members)
        if (k == key) return &v;
    return nullptr;
}

// Applies the shape to a well-formed answer.
void Mutate(const std::string& shape, Node& answer, Random& r) {
    // The branches draw an index from the member count, which must not be 0. A shape that matches
    // no branch, such as "well-formed", leaves the answer as it is.
    if (answer.members.empty()) return;
    if (shape == "missing key") {
        const std::size_t drops = 1 + r.Below(2);
        for (std::size_t i = 0; i < drops && !answer.members.empty(); ++i)
            answer.members.erase(answer.members.begin() + static_cast<std::ptrdiff_t>(r.Below(answer.members.size())));
    } else if (shape == "wrong kind") {
        Node& value = SomeValue(answer, r);
        // WrongKind returns a new node, so the old value is read completely before it is
        // overwritten.
        value = WrongKind(value, r);
    } else if (shape == "empty value") {
        Node& value = SomeValue(answer, r);
        // Three in four become an empty text, the rest an empty object or list in equal parts.
        value = r.OneIn(4) ? (r.OneIn(2) ? Node::Object({}) : Node::Array({})) : Node::Text(L"");
        if (r.OneIn(4)) answer.members.push_back({L"", Node::Text(L"")});
    } else if (shape == "very long text") {
        SomeValue(answer, r) = Node::Text(LongText(r));
    } else if (shape == "non-ASCII") {
        // The three picks are independent and may hit the same value, or replace a whole list or
        // object by a text.
        for (int i = 0; i < 3; ++i) SomeValue(answer, r) = Node::Text(PlainText(r) + L"中文" + Word(r));
        if (r.OneIn(3)) answer.members.push_back({L"键", Node::Text(L"值")});
    } else if (shape == "lone surrogate") {
        Node value = Node::Text(PlainText(r) + (r.OneIn(2) ? L"\xD800" : L"\xDFFF") + Word(r));
        value.escapeSurrogates = r.OneIn(2);  // as an escape the parser refuses it; raw it does not
        SomeValue(answer, r) = std::move(value);
    } else if (shape == "thousands of items") {
        std::vector<Node> items;
        const std::size_t n = 1000 + r.Below(4000);
        const bool users = r.OneIn(2);
        for (std::size_t i = 0; i < n; ++i) items.push_back(users ? User(r) : Row(r));
        // Only 1002 answers have a Userlist; in other kinds the big list lands on some value where
        // no list is expected, or where another one was.
        Node* list = FindKey(answer, L"Userlist");
        (list ? *list : SomeValue(answer, r)) = Node::Array(std::move(items));
    } else if (shape == "no items") {
        Node* list = FindKey(answer, L"Userlist");
        (list ? *list : SomeValue(answer, r)) = Node::Array({});
        // Makes the count contradict the list: five announced, none present.
        if (Node* count = FindKey(answer, L"DataCount")) *count = Node::Raw(L"5");
    } else if (shape == "deep nesting") {
        // Between 100 and 799 layers.
        Node* data = FindKey(answer, L"Data");
        (data ? *data : SomeValue(answer, r)) = Nested(100 + r.Below(700), r);
    } else if (shape == "duplicate key") {
        const auto& [key, value] = answer.members[r.Below(answer.members.size())];
        // key and value refer into the member vector, so the second value and the copy of the key
        // are made before the vector grows and may move its elements.
        Node other = r.OneIn(2) ? Node::Text(PlainText(r)) : WrongKind(value, r);
        const std::wstring copy = key;
        // The second value goes after or before the original, so a reader that keeps the first and
        // one that keeps the last both meet it.
        if (r.OneIn(2)) {
            answer.members.push_back({copy, std::move(other)});
        } else {
            answer.members.insert(answer.members.begin(), {copy, std::move(other)});
        }
    } else if (shape == "32-bit limits") {
        for (const wchar_t* key : {L"ID", L"DataID", L"DataCount"}) {
            if (Node* n = FindKey(answer, key)) *n = r.OneIn(3) ? LimitText(r) : LimitNumber(r);
        }
        // Only the 2003 answer carries Data, and its row has an ID of its own that the loop above
        // does not reach.
        if (Node* data = FindKey(answer, L"Data"); data && data->type == Node::Type::Object) {
            if (Node* id = FindKey(*data, L"ID")) *id = LimitNumber(r);
        }
        SomeValue(answer, r) = r.OneIn(2) ? LimitText(r) : LimitNumber(r);
    } else if (shape == "key spelling") {
        for (auto& [key, value] : answer.members) {
            // Each key has a one in three chance. Half of those gain a trailing blank; of the
            // others GroupID becomes groupID and any other key becomes content, so "Action" turns
            // into "Action " or "content", and several keys can end up alike.
            if (r.OneIn(3)) key = r.OneIn(2) ? key + L" " : (key == L"GroupID" ? L"groupID" : L"content");
        }
    }
}

// A text the host's parser refuses.
std::wstring Refused(Random& r) {
    std::wstring valid;
    Write(Template(r.OneIn(2) ? "1001" : "2003", r), valid);
    switch (r.Below(10)) {
        // The drawn length is less than the full size, so at least the closing brace is lost; it
        // can also be 0.
        case 0: return valid.substr(0, r.Below(valid.size()));  // cut short
        case 1: return L"";
        case 2: return r.OneIn(2) ? L"[]" : L"[" + valid + L"]";  // not an object
        case 3: return r.OneIn(2) ? L"\"GetInfoResult\"" : (r.OneIn(2) ? L"null" : L"1001");
        case 4: return L"{\"Sender\":\"server\",\"Content\":\"GetInfoResult\",}";  // trailing comma
        case 5: return L"{'Content':'GetUserRole'}";                              // single quotes
        case 6: return L"{Content:\"GetUserRole\"}";                              // unquoted key
        case 7: return valid + L"}";                                             // trailing garbage
        case 8: return L"{\"Content\":\"\\q\"}";                                  // bad escape
        default: {
            std::wstring noise;
            // Characters from 1 to 0xD7FF, which leaves out NUL and the surrogates.
            for (std::size_t i = r.Below(200); i > 0; --i) noise += static_cast<wchar_t>(1 + r.Below(0xD7FF));
            return noise;
        }
    }
}

}  // namespace

const std::vector<std::string>& AnswerGenerator::Kinds() {
    // "refused" must stay last, because Make draws from all entries but the last one.
    static const std::vector<std::string> kinds{"GetUserRole", "1001", "1002", "1003", "2001", "2003", "other", "refused"};
    return kinds;
}

const std::vector<std::string>& AnswerGenerator::Shapes() {
    // Make relies on the places of the first and last entries. The names are also compared as text
    // in Mutate, where a misspelt one would silently do nothing.
    static const std::vector<std::string> shapes{
        "well-formed",    "missing key",   "wrong kind",   "empty value",   "very long text",
        "non-ASCII",      "lone surrogate", "thousands of items", "no items", "deep nesting",
        "duplicate key",  "32-bit limits", "key spelling", "refused text"};
    return shapes;
}

GeneratedAnswer AnswerGenerator::Make(std::uint64_t number) const {
    // The generator is seeded afresh from seed and number, so no answer depends on those made
    // before it.
    Random r(m_seed * 0x100000001B3ULL ^ (number + 1) * 0x9E3779B97F4A7C15ULL);
    r.Next();
    GeneratedAnswer answer;
    if (r.OneIn(12)) {
        answer.kind = "refused";
        answer.shape = "refused text";
        answer.text = Refused(r);
        return answer;
    }
    const std::vector<std::string>& kinds = Kinds();
    // Eight kinds give an index from 0 to 6.
    answer.kind = kinds[r.Below(kinds.size() - 1)];  // all but "refused"
    Node node = Template(answer.kind, r);
    // Shapes that cost much (huge lists, 1 MiB texts, deep nesting) come less often.
    const std::vector<std::string>& shapes = Shapes();
    // Fourteen shapes give 1 + (0 to 11), an index from 1 to 12.
    std::string shape = shapes[1 + r.Below(shapes.size() - 2)];  // between "well-formed" and "refused text"
    // A costly shape is kept one time in four; otherwise a third of them become well-formed and
    // the rest wrong kind.
    if ((shape == "thousands of items" || shape == "very long text" || shape == "deep nesting") && !r.OneIn(4))
        shape = r.OneIn(3) ? "well-formed" : "wrong kind";
    if (r.OneIn(8)) shape = "well-formed";
    // The shape is final here, so the name stored below is the one that was applied, not the one
    // first drawn.
    Mutate(shape, node, r);
    answer.shape = shape;
    Write(node, answer.text);
    return answer;
}

}  // namespace soak

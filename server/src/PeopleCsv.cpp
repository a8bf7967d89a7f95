/*
 * Turns CSV text into checked people, stopping at the first fault with an exception that names its
 * place. ReadPeopleCsv drops a byte-order mark, has the whole text split into records, maps the
 * header's names to positions, then checks row by row. The line numbers noted while splitting
 * travel with the records and fields, so later checks can still name them. AccountProblem and
 * NormalName hold the rules for single values and know nothing of lines; ReadPeopleCsv turns their
 * answers into CsvError.
 */
#include "PeopleCsv.h"

#include <map>
#include <optional>
#include <set>

#include "Texts.h"

namespace plexaro::server {
namespace {

// Counted in characters, not bytes; the messages below spell out 64 and have to change with it.
constexpr std::size_t kMaxName = 64;

struct Field {
    std::string text;
    std::size_t line = 0;
};

struct Record {
    std::vector<Field> fields;
    std::size_t line = 0;
};

// RFC 4180 records; a line ends with LF or CR LF.
std::vector<Record> Records(std::string_view text) {
    std::vector<Record> records;
    std::size_t line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        Record record;
        record.line = line;
        // Stays true only for a line with nothing on it, which is skipped; a lone comma or an
        // empty pair of quotes still makes a record.
        bool blank = true;
        while (true) {
            Field field;
            field.line = line;
            if (i < text.size() && text[i] == '"') {
                blank = false;
                // The count moves on with every line break inside the quotes, so an unclosed quote
                // is reported where it opened, not at the end of the text.
                const std::size_t opened = line;
                ++i;
                while (true) {
                    if (i >= text.size()) {
                        throw CsvError("line " + std::to_string(opened) + ", column " +
                                       std::to_string(record.fields.size() + 1) + ": a quote is never closed");
                    }
                    const char c = text[i++];
                    if (c == '"') {
                        // A doubled quote stands for one: "a""b" reads as a"b. A single one ends
                        // the quoted text.
                        if (i < text.size() && text[i] == '"') {
                            field.text.push_back('"');
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    field.text.push_back(c);
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    throw CsvError("line " + std::to_string(line) + ", column " +
                                   std::to_string(record.fields.size() + 1) + ": text after the closing quote");
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') {
                        throw CsvError("line " + std::to_string(line) + ", column " +
                                       std::to_string(record.fields.size() + 1) +
                                       ": a quote inside a field that does not start with one");
                    }
                    field.text.push_back(text[i++]);
                }
            }
            if (!field.text.empty()) blank = false;
            record.fields.push_back(std::move(field));
            if (i < text.size() && text[i] == ',') {
                blank = false;
                ++i;
                // Goes round again even at the end of the text, so a trailing comma gives one more
                // field, an empty one.
                continue;
            }
            break;
        }
        // A carriage return is accepted before a line feed or at the very end of the text; before
        // anything else it is an error.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] != '\n') {
            throw CsvError("line " + std::to_string(line) + ": a carriage return inside a field that is not quoted");
        }
        if (i < text.size()) {
            ++i;
            ++line;
        }
        if (!blank) records.push_back(std::move(record));
    }
    return records;
}

bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length; 0 marks a byte that cannot start a character,
        // such as a stray continuation byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the lead byte's payload: for C3 A9 it is 1F, leaving 3, and the next
        // byte's six bits make it E9.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0,
        // below 80, and is refused as overlong; surrogates are refused as well.
        const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string AccountProblem(std::string_view account) {
    if (account.empty()) return "the account is empty";
    if (!ValidUtf8(account)) return "the account is not UTF-8";
    if (CharacterCount(account) > kMaxName) return "the account is longer than 64 characters";
    const std::optional<std::string> normal = NormalGroupName(account);
    // An account that normalizing would alter is refused, not corrected, so a caller can keep the
    // text as given; spaces get a test of their own.
    if (!normal || *normal != account || account.find(' ') != std::string_view::npos) {
        return "the account holds a space, a control or a format character";
    }
    return "";
}

std::string NormalName(std::string_view name) {
    if (!ValidUtf8(name)) throw std::invalid_argument("the name is not UTF-8");
    const std::optional<std::string> normal = NormalGroupName(name);
    if (!normal) throw std::invalid_argument("the name holds a control or format character (a line break, a zero-width or direction mark)");
    if (normal->empty()) throw std::invalid_argument("the name is empty");
    if (CharacterCount(*normal) > kMaxName) throw std::invalid_argument("the name is longer than 64 characters");
    return *normal;
}

std::vector<CsvPerson> ReadPeopleCsv(std::string_view text) {
    // Left in place, the mark would stick to the first header name, which would then match no
    // column.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::vector<Record> records = Records(text);
    if (records.empty()) throw CsvError("line 1: the file has no header (account,name,department[,superuser])");
    const Record& header = records.front();
    std::map<std::string, std::size_t> columns;
    for (std::size_t c = 0; c < header.fields.size(); ++c) {
        const std::string name = Trimmed(header.fields[c].text);
        const std::string where = "line " + std::to_string(header.line) + ", column " + std::to_string(c + 1);
        if (name != "account" && name != "name" && name != "department" && name != "superuser") {
            throw CsvError(where + ": \"" + name + "\" is no column (account, name, department, superuser)");
        }
        if (!columns.emplace(name, c).second) throw CsvError(where + ": the column " + name + " comes twice");
    }
    for (const char* required : {"account", "name", "department"}) {
        if (!columns.count(required)) {
            throw CsvError("line " + std::to_string(header.line) + ": the header has no column " + required);
        }
    }
    std::vector<CsvPerson> people;
    std::set<std::string> accounts;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        // With equal counts, every position in columns is valid for this record, which the two
        // lambdas below rely on.
        if (record.fields.size() != header.fields.size()) {
            throw CsvError("line " + std::to_string(record.line) + ": " + std::to_string(record.fields.size()) +
                           " fields where the header has " + std::to_string(header.fields.size()));
        }
        const auto fail = [&](const char* column, const std::string& problem) {
            const std::size_t c = columns.at(column);
            return CsvError("line " + std::to_string(record.fields[c].line) + ", column " + std::to_string(c + 1) +
                            " (" + column + "): " + problem);
        };
        // Throws for a column the header lacks (columns.at), so the optional one is looked up
        // first.
        const auto field = [&](const char* column) -> const std::string& {
            const std::string& value = record.fields[columns.at(column)].text;
            if (!ValidUtf8(value)) throw fail(column, "not UTF-8");
            return value;
        };
        CsvPerson person;
        person.line = record.line;
        person.account = field("account");
        // Without an account the row may carry only a department: a name is refused here, an empty
        // department and a superuser flag of 1 further down.
        if (!person.account.empty()) {
            if (const std::string problem = AccountProblem(person.account); !problem.empty()) throw fail("account", problem);
            if (!accounts.insert(person.account).second) throw fail("account", "the account comes twice in the file");
            try {
                person.name = NormalName(field("name"));
            } catch (const std::invalid_argument& problem) {
                throw fail("name", problem.what());
            }
        } else if (!field("name").empty()) {
            throw fail("account", "a name without an account");
        }
        const std::string& path = field("department");
        if (!path.empty()) {
            // For Lab/Optics, slash is 3, giving Lab, and at becomes 4; no further slash is found,
            // so the rest, Optics, is the last name.
            std::size_t at = 0;
            while (true) {
                const std::size_t slash = path.find('/', at);
                const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
                try {
                    person.department.push_back(NormalName(part));
                } catch (const std::invalid_argument& problem) {
                    throw fail("department", std::string(problem.what()) + " (department " +
                                                 std::to_string(person.department.size() + 1) + " of the path)");
                }
                if (slash == std::string::npos) break;
                at = slash + 1;
            }
        } else if (person.account.empty()) {
            throw fail("department", "a row without an account names a department");
        }
        if (columns.count("superuser")) {
            const std::string& flag = field("superuser");
            if (flag != "" && flag != "0" && flag != "1") throw fail("superuser", "must be 1, 0 or empty");
            person.super = flag == "1";
            if (person.super && person.account.empty()) throw fail("superuser", "a superuser without an account");
        }
        people.push_back(std::move(person));
    }
    return people;
}

}  // namespace plexaro::server

/*
 * Runs one administration command from its words and yields the exit status. RunAdmin picks a
 * handler by the first word; the handler sorts the rest with Words, then either reads in a Read
 * transaction or hands the change to Admin, and prints the result afterwards. Work given to
 * Transact may run more than once, so the lambdas overwrite or clear what they fill, and output
 * waits until Transact has returned. Malformed words leave a handler as Usage and refused requests
 * as AdminRefusal; RunAdmin turns them into a message and a status.
 */
#include "AdminCommand.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace plexaro::server {

// Goes to io.out when help is asked for and to io.err after a Usage error. It is plain text that
// nothing checks against the parsing, so a new option has to be added both here and in its
// handler's Words lists.
const char* const kAdminUsage = R"(administration (plexaro-server --db DATABASE admin ...):
  dept list                           every department: id, people, the tree
  dept show ID
  dept add NAME [--parent ID]         a new department (top level without --parent)
  dept rename ID NAME
  dept move ID (--parent ID | --top)
  dept remove ID                      only when it holds no department and no account
  user list [--dept ID] [--disabled]  accounts: account, name, department, flags
  user show ACCOUNT
  user add ACCOUNT --name NAME [--dept ID] [--super] [--no-password]
                                      the password is read from standard input
  user disable ACCOUNT                signs it out everywhere and takes it out of every group
  user enable ACCOUNT
  user password ACCOUNT               a new password, read from standard input
  user super ACCOUNT (on | off)
  unlock list                         failed sign-ins counted per account, address and client
  unlock show (account | address | client) KEY
  unlock (account | address | client) KEY  forgets the failures counted for KEY
  import FILE                         people and departments from a CSV file ("-": standard
                                      input); all of it or, at the first error, nothing
  sync                                reads the company's directory now and applies what changed
                                      (the --directory-* settings); prints each change
  audit [--actor WHO] [--action WHAT] [--group ID] [--from TIME] [--until TIME] [--csv]
                                      the audit trail, oldest first; TIME is UTC,
                                      YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (from included)
)";

namespace {

// The words do not form a command: RunAdmin answers with the message, the whole usage text and
// status 2. AdminRefusal is for well-formed commands that cannot be carried out, which get status
// 1 and no usage text.
struct Usage : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Accepts a whole decimal number from 1 up. stoll stops at the first character it cannot use, so
// "12x" gives value 12 with used 2, and the comparison with the size 3 refuses it.
std::int64_t ParseId(const std::string& text, const char* what) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // Text without digits and numbers too large for long long both end up here; value is still
        // 0, so the check below turns them into a Usage error instead of letting stoll's exception
        // out.
        used = 0;
    }
    if (text.empty() || used != text.size() || value < 1) throw Usage("\"" + text + "\" is no " + what + " id");
    return value;
}

DeptId ParseDept(const std::string& text) { return ParseId(text, "department"); }

// The words after the command's own: positional ones in order, and the flags given.
class Words {
public:
    // Sorts the words from index from on. With "dept add QA --parent 7", from 2 and --parent among
    // the valued options, "QA" becomes positional and --parent maps to "7". Options may stand
    // before, between or after positional words, and a repeated option keeps its last value.
    Words(const std::vector<std::string>& words, std::size_t from, std::vector<std::string> valued,
          std::vector<std::string> flags) {
        for (std::size_t i = from; i < words.size(); ++i) {
            const std::string& word = words[i];
            // Only a leading "--" marks an option, so a lone "-" stays positional; import relies
            // on that for standard input.
            if (word.rfind("--", 0) == 0) {
                if (std::find(valued.begin(), valued.end(), word) != valued.end()) {
                    if (i + 1 >= words.size()) throw Usage(word + " needs a value");
                    // The increment takes the value out of the loop's path, so it is not sorted as
                    // a word of its own. It is taken as it stands, even when it begins with "--".
                    values_[word] = words[++i];
                } else if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
                    // A flag is stored with an empty value just so that Has finds it; Value would
                    // return "" for it, not nullopt.
                    values_[word] = "";
                } else {
                    throw Usage("unknown option " + word);
                }
            } else {
                positional_.push_back(word);
            }
        }
    }
    // Must come before At: a missing word is then a Usage error, whereas At would throw
    // std::out_of_range, which RunAdmin does not catch.
    void Expect(std::size_t count) const {
        if (positional_.size() != count) {
            throw Usage("expected " + std::to_string(count) + " word" + (count == 1 ? "" : "s") + " after the command");
        }
    }
    // The reference points into this Words object, so it must not outlive it.
    const std::string& At(std::size_t i) const { return positional_.at(i); }
    bool Has(const std::string& flag) const { return values_.count(flag) > 0; }
    std::optional<std::string> Value(const std::string& flag) const {
        const auto found = values_.find(flag);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
};

FailureKey ParseKind(const std::string& word) {
    if (const auto kind = FailureKindFromName(word)) return *kind;
    throw Usage("\"" + word + "\": account, address or client");
}

// Formats milliseconds since the epoch in the server's local time zone, unlike the audit trail,
// which is printed in UTC. The division drops the fraction: 1999 ms counts as second 1.
std::string When(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Joins the flags with commas, as in "superuser,no-password". A person with none gets "-", so the
// column is never blank in the tab-separated lists.
std::string Flags(const Person& person) {
    std::string flags;
    const auto add = [&](const char* flag) { flags += (flags.empty() ? "" : ",") + std::string(flag); };
    if (person.user.super) add("superuser");
    if (person.user.disabled) add("disabled");
    if (!person.canSignIn) add("no-password");
    return flags.empty() ? "-" : flags;
}

// A password from standard input, hashed; refused when empty.
std::string NewHash(AdminIo& io, const PasswordHasher& hasher) {
    std::string password = io.readPassword();
    // Overwrites the password's buffer on both ways out, the refusal below and the return after
    // hashing. It is declared after password and therefore destroyed before it, while the buffer
    // still exists; sodium_memzero is used because a plain memset on memory about to be freed may
    // be optimised away.
    struct Wiped {
        std::string& text;
        ~Wiped() { sodium_memzero(text.data(), text.size()); }
    } wiped{password};
    if (password.empty()) throw AdminRefusal("no password on standard input");
    return hasher.Hash(password);
}

// Prints the departments directly under parent in the order of rows, each followed by its own
// subtree; nullopt starts at the top level. Each call scans all rows, so the cost grows with the
// square of the number of departments. A department missing from people is shown with 0.
void PrintTree(std::ostream& out, const std::vector<DepartmentRow>& rows, const std::map<DeptId, std::size_t>& people,
               std::optional<DeptId> parent, int depth) {
    for (const DepartmentRow& row : rows) {
        if (row.parent != parent) continue;
        const auto count = people.find(row.id);
        out << row.id << "\t" << (count == people.end() ? 0 : count->second) << "\t" << std::string(depth * 2, ' ')
            << row.name << "\n";
        // Bounds the recursion: a row at depth 64 is still printed, but nothing below it is.
        if (depth < 64) PrintTree(out, rows, people, row.id, depth + 1);
    }
}

// words[0] is "dept" and words[1] the subcommand, so the arguments start at index 2 in each
// branch.
int Dept(const std::vector<std::string>& words, Store& store, Admin& admin, AdminIo& io) {
    if (words.size() < 2) throw Usage("dept needs a command");
    const std::string& command = words[1];
    if (command == "list") {
        // Built only for its checks: any extra word or option after "dept list" is a Usage error.
        Words(words, 2, {}, {}).Expect(0);
        std::vector<DepartmentRow> rows;
        std::map<DeptId, std::size_t> people;
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
            rows = tx.DepartmentRows();
            // The counts are built with ++, so a second run of this work would double them without
            // the clear; rows is simply assigned anew.
            people.clear();
            for (const Person& person : tx.People()) {
                // Disabled accounts are left out of this count, while "dept show" counts and lists
                // them too, so the two numbers can differ for one department.
                if (person.dept && !person.user.disabled) ++people[*person.dept];
            }
        });
        io.out << "id\tpeople\tdepartment\n";
        PrintTree(io.out, rows, people, std::nullopt, 0);
        return 0;
    }
    if (command == "show") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        const DeptId dept = ParseDept(w.At(0));
        std::vector<DepartmentRow> rows;
        std::vector<Person> members;
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
            rows = tx.DepartmentRows();
            // Emptied first because push_back would otherwise add the same people again if the
            // work reruns.
            members.clear();
            for (Person& person : tx.People()) {
                if (person.dept == dept) members.push_back(std::move(person));
            }
        });
        // Points into rows, which stays unchanged until the branch returns. The lookup runs after
        // the transaction and before any output, so an unknown id prints nothing but the refusal.
        const DepartmentRow* row = nullptr;
        for (const DepartmentRow& candidate : rows) {
            if (candidate.id == dept) row = &candidate;
        }
        if (!row) throw AdminRefusal("there is no department " + std::to_string(dept));
        io.out << "id: " << row->id << "\nname: " << row->name << "\npath: " << DepartmentPath(rows, dept)
               << "\nparent: " << (row->parent ? std::to_string(*row->parent) : "-") << "\ndepartments:";
        // Lists direct children only; deeper departments show up under their own parent's id.
        for (const DepartmentRow& child : rows) {
            if (child.parent == dept) io.out << " " << child.id;
        }
        io.out << "\npeople: " << members.size() << "\n";
        for (const Person& person : members) io.out << "  " << person.user.account << "\t" << person.user.name << "\t" << Flags(person) << "\n";
        return 0;
    }
    if (command == "add") {
        const Words w(words, 2, {"--parent"}, {});
        w.Expect(1);
        const std::optional<std::string> parent = w.Value("--parent");
        // Both ids are parsed before the change starts. Without --parent the department goes to
        // the top level.
        const DeptId added = admin.AddDepartment(w.At(0), parent ? std::optional<DeptId>(ParseDept(*parent)) : std::nullopt);
        io.out << "added department " << added << "\n";
        return 0;
    }
    if (command == "rename") {
        const Words w(words, 2, {}, {});
        w.Expect(2);
        admin.RenameDepartment(ParseDept(w.At(0)), w.At(1));
        io.out << "renamed department " << w.At(0) << "\n";
        return 0;
    }
    if (command == "move") {
        const Words w(words, 2, {"--parent"}, {"--top"});
        w.Expect(1);
        const std::optional<std::string> parent = w.Value("--parent");
        // Exactly one of the two must be given. The values are equal when both are present (true,
        // true) or neither is (false, false), and both cases are refused, so a forgotten --parent
        // never moves a department to the top.
        if (parent.has_value() == w.Has("--top")) throw Usage("dept move needs --parent ID or --top");
        admin.MoveDepartment(ParseDept(w.At(0)), parent ? std::optional<DeptId>(ParseDept(*parent)) : std::nullopt);
        io.out << "moved department " << w.At(0) << "\n";
        return 0;
    }
    if (command == "remove") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        admin.RemoveDepartment(ParseDept(w.At(0)));
        io.out << "removed department " << w.At(0) << "\n";
        return 0;
    }
    throw Usage("no dept command " + command);
}

// Has the same layout as Dept, with the hasher added for the two subcommands that take a password,
// add and password.
int UserCommand(const std::vector<std::string>& words, Store& store, Admin& admin, const PasswordHasher& hasher,
                AdminIo& io) {
    if (words.size() < 2) throw Usage("user needs a command");
    const std::string& command = words[1];
    if (command == "list") {
        const Words w(words, 2, {"--dept"}, {"--disabled"});
        w.Expect(0);
        const std::optional<std::string> deptText = w.Value("--dept");
        const std::optional<DeptId> dept = deptText ? std::optional<DeptId>(ParseDept(*deptText)) : std::nullopt;
        std::vector<Person> people;
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) { people = tx.People(); });
        io.out << "account\tname\tdepartment\tflags\n";
        for (const Person& person : people) {
            // Matches the department itself, not those below it; people without a department drop
            // out as soon as --dept is given. Together with --disabled both conditions must hold.
            if (dept && person.dept != dept) continue;
            if (w.Has("--disabled") && !person.user.disabled) continue;
            io.out << person.user.account << "\t" << person.user.name << "\t"
                   << (person.dept ? std::to_string(*person.dept) : "-") << "\t" << Flags(person) << "\n";
        }
        return 0;
    }
    if (command == "show") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        std::optional<Person> person;
        std::vector<DepartmentRow> rows;
        std::vector<Membership> groups;
        LoginFailures failures;
        // Gathers all that is shown in one transaction. For an unknown account the work returns
        // early with person empty, and the refusal is thrown once the transaction is over.
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
            person = tx.FindPerson(w.At(0));
            if (!person) return;
            rows = tx.DepartmentRows();
            groups = tx.GroupsOf(w.At(0));
            failures = tx.Failures(FailureKey::Account, w.At(0));
        });
        if (!person) throw AdminRefusal("there is no account " + w.At(0));
        io.out << "account: " << person->user.account << "\nname: " << person->user.name << "\ndepartment: "
               << (person->dept ? std::to_string(*person->dept) + " " + DepartmentPath(rows, *person->dept) : "-")
               << "\nsuperuser: " << (person->user.super ? "yes" : "no")
               << "\ndisabled: " << (person->user.disabled ? "yes" : "no")
               << "\npassword: " << (person->canSignIn ? "set" : "none (cannot sign in)")
               << "\nfailed sign-ins: " << failures.failures;
        // The time is printed only when something was counted, since with a count of 0 there is no
        // last failure to show.
        if (failures.failures > 0) io.out << " (last " << When(failures.lastMs) << ")";
        io.out << "\ngroups: " << groups.size() << "\n";
        for (const Membership& group : groups) {
            io.out << "  " << group.id << "\t" << group.name << "\t" << RoleName(group.role) << "\n";
        }
        return 0;
    }
    if (command == "add") {
        const Words w(words, 2, {"--name", "--dept"}, {"--super", "--no-password"});
        w.Expect(1);
        const std::optional<std::string> name = w.Value("--name");
        if (!name) throw Usage("user add needs --name");
        const std::optional<std::string> deptText = w.Value("--dept");
        const std::optional<DeptId> dept = deptText ? std::optional<DeptId>(ParseDept(*deptText)) : std::nullopt;
        // Comes after the name and department have been checked, so a missing --name or a
        // malformed id is reported before a password is asked for. With --no-password standard
        // input is not read at all, and the empty hash creates an account that cannot sign in yet.
        const std::string hash = w.Has("--no-password") ? "" : NewHash(io, hasher);
        admin.AddPerson(w.At(0), *name, dept, w.Has("--super"), hash);
        io.out << "added " << w.At(0) << (w.Has("--super") ? " (superuser)" : "") << "\n";
        return 0;
    }
    if (command == "disable") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        const DisableResult result = admin.Disable(w.At(0));
        io.out << "disabled " << w.At(0) << "; out of " << result.leftGroups.size() << " group"
               << (result.leftGroups.size() == 1 ? "" : "s") << "\n";
        for (const std::string& group : result.leftGroups) io.out << "  left " << group << "\n";
        // Each pair holds a group as "id name" and its new owner. An empty owner means nobody
        // could take the group over, so that case gets a sentence of its own instead of a blank
        // name.
        for (const auto& [group, owner] : result.passedOwners) {
            io.out << "  " << group << ": "
                   << (owner.empty() ? "no administrator to pass it to: it has no owner (superusers manage it)"
                                     : "now owned by " + owner)
                   << "\n";
        }
        return 0;
    }
    if (command == "enable") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        admin.Enable(w.At(0));
        io.out << "enabled " << w.At(0) << " (in no group)\n";
        return 0;
    }
    if (command == "password") {
        const Words w(words, 2, {}, {});
        w.Expect(1);
        // Checked before the password is read, so that a mistyped account asks for none.
        bool known = false;
        // This transaction ends before NewHash waits for input, so none is held open while
        // somebody types.
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) { known = tx.FindPerson(w.At(0)).has_value(); });
        if (!known) throw AdminRefusal("there is no account " + w.At(0));
        admin.SetPassword(w.At(0), NewHash(io, hasher));
        io.out << "set the password of " << w.At(0) << "\n";
        return 0;
    }
    if (command == "super") {
        const Words w(words, 2, {}, {});
        w.Expect(2);
        // Anything but the two exact words is refused here; otherwise the comparison below would
        // read a typo such as "On" as off and take the superuser right away.
        if (w.At(1) != "on" && w.At(1) != "off") throw Usage("user super ACCOUNT on|off");
        admin.SetSuper(w.At(0), w.At(1) == "on");
        io.out << w.At(0) << (w.At(1) == "on" ? " is a superuser\n" : " is no superuser\n");
        return 0;
    }
    throw Usage("no user command " + command);
}

// Serves two forms. "list" and "show" only read; any other second word is taken as the kind of a
// key to forget, so "unlock account zhangsan" changes data without a subcommand in between.
int Unlock(const std::vector<std::string>& words, Store& store, Admin& admin, AdminIo& io) {
    if (words.size() < 2) throw Usage("unlock needs list, show or a kind");
    if (words[1] == "list" || words[1] == "show") {
        const Words w(words, 2, {}, {});
        // "list" takes no further words; "show" takes a kind and a key.
        w.Expect(words[1] == "list" ? 0 : 2);
        std::vector<FailureRecord> records;
        store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
            if (words[1] == "list") {
                records = tx.FailureRecords();
            } else {
                const FailureKey kind = ParseKind(w.At(0));
                // Yields one record even if nothing was ever counted for the key, so "show" prints
                // a line with 0 failures and "-" for the time instead of an empty table.
                records = {FailureRecord{kind, w.At(1), tx.Failures(kind, w.At(1))}};
            }
        });
        io.out << "kind\tkey\tfailures\tlast\n";
        for (const FailureRecord& record : records) {
            io.out << FailureKindName(record.kind) << "\t" << record.key << "\t"
                   << record.failures.failures << "\t"
                   << (record.failures.failures > 0 ? When(record.failures.lastMs) : "-") << "\n";
        }
        return 0;
    }
    // Starts at index 1, not 2, because here the kind itself is the second word: for "unlock
    // account zhangsan", At(0) is "account" and At(1) is "zhangsan".
    const Words w(words, 1, {}, {});
    w.Expect(2);
    // Finding nothing to forget is no error: only the wording differs, and the status is 0 either
    // way.
    const bool recorded = admin.Unlock(ParseKind(w.At(0)), w.At(1));
    io.out << (recorded ? "forgot the failed sign-ins of " : "no failed sign-ins are counted for ") << w.At(0) << " "
           << w.At(1) << "\n";
    return 0;
}

// Loads the whole text and parses it completely before Admin is called, so a malformed row ends
// the command before any transaction begins.
int Import(const std::vector<std::string>& words, Admin& admin, AdminIo& io) {
    const Words w(words, 1, {}, {});
    w.Expect(1);
    std::string text;
    if (w.At(0) == "-") {
        text = io.readAll();
    } else {
        // Binary mode hands the bytes to the CSV reader unchanged, line ends included.
        std::ifstream file(w.At(0), std::ios::binary);
        if (!file) throw AdminRefusal("cannot read " + w.At(0));
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
    }
    std::vector<CsvPerson> people;
    try {
        people = ReadPeopleCsv(text);
    } catch (const CsvError& error) {
        // Turned into a refusal because RunAdmin has no handler for CsvError; the file name is put
        // in front of the reader's message.
        throw AdminRefusal(w.At(0) + ": " + error.what() + "; nothing was imported");
    }
    std::size_t shown = 0;
    const ImportResult result = admin.Import(people, [&](std::size_t done, std::size_t total) {
        // Progress is written only on a terminal, at each 500th row and at the last one: 1200 rows
        // give 500, 1000 and 1200. Comparing with shown keeps the same number from being written
        // twice, and keeps an initial 0 from appearing.
        if (!io.terminal || (done % 500 != 0 && done != total) || done == shown) return;
        shown = done;
        // The carriage return moves back to the line's start, so each number overwrites the one
        // before; the newline after the import ends that line, if there was one.
        io.err << "\rimporting: " << done << " of " << total << " rows" << std::flush;
    });
    if (shown > 0) io.err << "\n";
    io.out << "imported " << w.At(0) << ": " << result.departmentsAdded << " departments added, "
           << result.peopleAdded << " people added, " << result.peopleUpdated << " updated\n";
    return 0;
}

// Reads the directory completely before ApplyDirectory opens its write transaction, so a slow
// directory does not keep the store locked.
int Sync(const std::vector<std::string>& words, Admin& admin, AdminIo& io) {
    Words w(words, 1, {}, {});
    w.Expect(0);
    // readDirectory may be an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (!io.readDirectory) throw AdminRefusal("no directory is set up (--directory-uri)");
    if (io.terminal) io.err << "reading the directory..." << std::flush;
    DirectorySnapshot snapshot;
    try {
        snapshot = io.readDirectory();
    } catch (const std::exception& failure) {
        // Ends the unfinished "reading the directory..." line, so the refusal starts on a fresh
        // one.
        if (io.terminal) io.err << "\n";
        throw AdminRefusal(std::string("the directory failed: ") + failure.what() + "; nothing was changed");
    }
    if (io.terminal) {
        io.err << "\rread " << snapshot.people.size() << " people and " << snapshot.departments.size()
               << " departments; applying..." << std::flush;
    }
    const SyncResult result = admin.ApplyDirectory(snapshot);
    if (io.terminal) io.err << "\n";
    for (const std::string& change : result.changes) io.out << change << "\n";
    io.out << "synced: " << result.departmentsAdded << " departments added, " << result.departmentsChanged
           << " changed, " << result.departmentsRemoved << " removed; " << result.peopleAdded << " people added, "
           << result.peopleChanged << " changed, " << result.peopleDisabled << " disabled\n";
    return 0;
}

// UTC: "YYYY-MM-DD" (midnight) or "YYYY-MM-DDTHH:MM:SS", a "Z" allowed at the end.
Timestamp ParseUtc(const std::string& option, std::string text) {
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    const auto bad = [&] { return Usage(option + " needs a UTC time YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"); };
    // Only the lengths of a date (10) and of a date with time (19) pass. This also keeps the index
    // into pattern below within its 19 characters.
    if (text.size() != 10 && text.size() != 19) throw bad();
    const char* pattern = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // At a 'd' the text needs a digit, elsewhere the very same character: "2024-05-01
        // 10:00:00" fails at index 10, where a 'T' is required. A bare date is compared with the
        // first ten characters only.
        if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) throw bad();
    }
    // stoi cannot fail here, since the pattern check has left nothing but digits at the positions
    // read.
    const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
    const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                          std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                          std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // Refuses dates that fit the pattern but not the calendar: 2023-02-29 fails, 2024-02-29
    // passes.
    if (!day.ok()) throw bad();
    int hour = 0, minute = 0, second = 0;
    if (text.size() == 19) {
        hour = number(11, 2);
        minute = number(14, 2);
        second = number(17, 2);
        if (hour > 23 || minute > 59 || second > 59) throw bad();
    }
    return std::chrono::sys_days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// Takes the count as whole seconds since the epoch, without the division When needs for its
// milliseconds. The result ends in "Z" and can be given back to --from or --until as it is.
std::string UtcText(Timestamp at) {
    const std::time_t seconds = static_cast<std::time_t>(at.time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A CSV field: quoted when it holds a comma, a quote or a line break; one that a spreadsheet would
// take for a formula (=, +, -, @, a tab or a carriage return first) gets a ' before it, so that
// opening the file runs nothing a client typed (a group name, an account tried at sign-in).
std::string CsvField(const std::string& text) {
    std::string field = text;
    // Comes before the quoting so that the apostrophe ends up inside the quotes: =1,2 becomes
    // '=1,2 and then "'=1,2".
    if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) field.insert(0, "'");
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        // A quote inside a quoted field is doubled, so a"b is written as "a""b".
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

int AuditCommand(const std::vector<std::string>& words, Store& store, AdminIo& io) {
    const Words w(words, 1, {"--actor", "--action", "--group", "--from", "--until"}, {"--csv"});
    w.Expect(0);
    AuditQuery query;
    query.actor = w.Value("--actor").value_or("");
    query.action = w.Value("--action").value_or("");
    // The id and both times are parsed before the transaction, so a malformed one costs no read of
    // the trail.
    if (const auto group = w.Value("--group")) query.group = ParseId(*group, "group");
    if (const auto from = w.Value("--from")) query.from = ParseUtc("--from", *from);
    if (const auto until = w.Value("--until")) query.until = ParseUtc("--until", *until);
    const bool csv = w.Has("--csv");
    // Gathered in the transaction and printed after it (the work may run again).
    std::ostringstream page;
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        // Drops what an earlier run of this work wrote; without it a rerun would print the header
        // and records twice.
        page.str("");
        page << (csv ? "time,actor,origin,action,group,subject,detail\r\n" : "time\tactor\torigin\taction\tgroup\tsubject\tdetail\n");
        tx.AuditTrail(query, [&](const AuditRecord& record) {
            // A record without a group leaves the CSV field empty for programs, and shows "-" in
            // the table for readers.
            const std::string group = record.group ? std::to_string(*record.group) : (csv ? "" : "-");
            // The order must match the header line above, which is written separately.
            const std::string columns[] = {UtcText(record.at), record.actor,   record.origin, record.action,
                                           group,              record.subject, record.detail};
            for (std::size_t i = 0; i < std::size(columns); ++i) {
                if (i > 0) page << (csv ? "," : "\t");
                page << (csv ? CsvField(columns[i]) : columns[i]);
            }
            page << (csv ? "\r\n" : "\n");
            return true;
        });
    });
    io.out << page.str();
    return 0;
}

}  // namespace

// Help is recognised only as the first word. Exceptions other than the three caught below pass on
// to the caller.
int RunAdmin(const std::vector<std::string>& words, Store& store, Admin& admin, const PasswordHasher& hasher,
             AdminIo& io) {
    try {
        if (words.empty()) throw Usage("admin needs a command");
        if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
            io.out << kAdminUsage;
            return 0;
        }
        if (words[0] == "dept") return Dept(words, store, admin, io);
        if (words[0] == "user") return UserCommand(words, store, admin, hasher, io);
        if (words[0] == "unlock") return Unlock(words, store, admin, io);
        if (words[0] == "import") return Import(words, admin, io);
        if (words[0] == "audit") return AuditCommand(words, store, io);
        if (words[0] == "sync") return Sync(words, admin, io);
        throw Usage("no admin command " + words[0]);
    } catch (const Usage& usage) {
        io.err << "plexaro-server admin: " << usage.what() << "\n" << kAdminUsage;
        return 2;
    } catch (const AdminRefusal& refusal) {
        io.err << "plexaro-server admin: " << refusal.what() << "\n";
        return 1;
    } catch (const StoreBusy& busy) {
        io.err << "plexaro-server admin: " << busy.what() << "; nothing was changed, try again\n";
        return 1;
    }
}

}  // namespace plexaro::server

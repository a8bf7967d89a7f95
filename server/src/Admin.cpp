/*
 * Carries out administrative changes to departments, people, sign-in locks and group membership,
 * each as one write transaction through Admin::Change. A method passes Change a function that
 * checks its conditions against the store, makes the edits and collects audit records and notices;
 * a broken condition throws AdminRefusal out of the transaction. Change stamps the audit records,
 * then either queues the notices inside the transaction or publishes them after it. Import and
 * ApplyDirectory put a whole batch through a single Change, and the directory run shares DisableIn
 * with Disable, so both leave groups the same way.
 */
#include "Admin.h"

#include <chrono>
#include <map>
#include <set>

#include "Service.h"

namespace plexaro::server {
namespace {

// How long queued notices are kept for a server to pick up (a server reads them within a second).
constexpr auto kQueueKept = std::chrono::hours(24);

// The pointer points into rows, so it holds only while that vector lives and is not reassigned. An
// unknown id gives nullptr, which callers have to check.
const DepartmentRow* FindRow(const std::vector<DepartmentRow>& rows, DeptId dept) {
    for (const DepartmentRow& row : rows) {
        if (row.id == dept) return &row;
    }
    return nullptr;
}

// Gives the normalised name and turns the std::invalid_argument of NormalName into an AdminRefusal
// with the same text, so a bad name reaches the caller as any other refusal does.
std::string Name(std::string_view name) {
    try {
        return NormalName(name);
    } catch (const std::invalid_argument& problem) {
        throw AdminRefusal(problem.what());
    }
}

// Returns a copy: editing it changes nothing in the store until it is handed to UpdatePerson.
Person RequirePerson(StoreTx& tx, const std::string& account) {
    std::optional<Person> person = tx.FindPerson(account);
    if (!person) throw AdminRefusal("there is no account " + account);
    return *person;
}

// An empty dept passes, since it means the top level for a department and no department for a
// person.
void RequireDepartment(StoreTx& tx, std::optional<DeptId> dept) {
    if (dept && !tx.HasDepartment(*dept)) throw AdminRefusal("there is no department " + std::to_string(*dept));
}

// Group 7 named Sales gives "7 Sales".
std::string GroupText(const Membership& group) { return std::to_string(group.id) + " " + group.name; }

}  // namespace

// Walks from the department up through its parents, putting each name in front: "North" under
// "Sales" gives first "North", then "Sales/North". An unknown department gives an empty path. The
// seen set ends the walk if the stored parents form a loop, which would otherwise never finish.
std::string DepartmentPath(const std::vector<DepartmentRow>& rows, DeptId dept) {
    std::string path;
    std::set<DeptId> seen;
    for (const DepartmentRow* row = FindRow(rows, dept); row && seen.insert(row->id).second;
         row = row->parent ? FindRow(rows, *row->parent) : nullptr) {
        path = path.empty() ? row->name : row->name + "/" + path;
    }
    return path;
}

// Runs one change in a write transaction. Notices and audit are made inside the function, so a
// repeated run would start with empty lists; callers that fill a result reset it inside their
// function for the same reason.
void Admin::Change(const std::function<void(StoreTx&, Notices&, Audit&)>& change) {
    Notices committed;
    store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        Notices notices;
        Audit audit;
        change(tx, notices, audit);
        // One time is read for the whole change, so all its audit records carry the same stamp.
        // The methods leave time, actor and origin to this loop.
        const Timestamp at = delivery_.now();
        for (AuditRecord& record : audit.records) {
            record.at = at;
            record.actor = delivery_.actor;
            record.origin = delivery_.origin;
            tx.Record(record);
        }
        // Queued notices are written in the same transaction as the change, so the two are stored
        // together or not at all. The last argument is the moment 24 hours before now.
        if (delivery_.queue && !notices.empty()) {
            const Timestamp now = delivery_.now();
            tx.QueueNotices(notices, now, now - std::chrono::duration_cast<std::chrono::seconds>(kQueueKept));
        }
        // Handed out of the transaction because publishing has to wait until Transact has
        // returned.
        committed = std::move(notices);
    });
    // Reached only when Transact did not throw, so a refused change publishes nothing. Queueing
    // takes precedence: with queue set, publish is not called even if it is given.
    if (!delivery_.queue && delivery_.publish && !committed.empty()) delivery_.publish(committed);
}

DeptId Admin::AddDepartment(const std::string& name, std::optional<DeptId> parent) {
    const std::string normal = Name(name);
    DeptId added = 0;
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, parent);
        added = tx.AddDepartment(parent, normal);
        // The rows are read again after the insert, as the path needs the new department's own
        // row.
        audit.Add("department-added", std::nullopt, std::to_string(added), DepartmentPath(tx.DepartmentRows(), added));
    });
    return added;
}

void Admin::RenameDepartment(DeptId dept, const std::string& name) {
    const std::string normal = Name(name);
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, dept);
        // The old path has to be taken before the rename. The record pairs this full path with the
        // bare new name: "Sales/North -> South".
        const std::string before = DepartmentPath(tx.DepartmentRows(), dept);
        tx.RenameDepartment(dept, normal);
        audit.Add("department-renamed", std::nullopt, std::to_string(dept), before + " -> " + normal);
    });
}

void Admin::MoveDepartment(DeptId dept, std::optional<DeptId> parent) {
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, dept);
        RequireDepartment(tx, parent);
        const std::vector<DepartmentRow> rows = tx.DepartmentRows();
        // The new parent must not lie below the department (or be it): the tree would close a loop.
        std::set<DeptId> seen;
        // Climbs from the new parent to the top. With 3 under 2 under 1, moving 1 below 3 visits
        // 3, 2 and then 1, and is refused; moving a department below itself is caught at the first
        // step. An empty parent skips the loop, as a move to the top cannot close a loop.
        for (std::optional<DeptId> at = parent; at && seen.insert(*at).second;) {
            if (*at == dept) throw AdminRefusal("department " + std::to_string(dept) + " cannot go below itself");
            const DepartmentRow* row = FindRow(rows, *at);
            at = row ? row->parent : std::nullopt;
        }
        const std::string before = DepartmentPath(rows, dept);
        tx.MoveDepartment(dept, parent);
        // The old path comes from the rows read before the move, the new one from a fresh read
        // after it.
        audit.Add("department-moved", std::nullopt, std::to_string(dept),
                  before + " -> " + DepartmentPath(tx.DepartmentRows(), dept));
    });
}

// Removes only an empty department. Neither subdepartments nor people are moved elsewhere, and
// disabled people count as well, so the refusal names the first one found and says if that person
// is disabled.
void Admin::RemoveDepartment(DeptId dept) {
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, dept);
        for (const DepartmentRow& row : tx.DepartmentRows()) {
            if (row.parent == dept) {
                throw AdminRefusal("department " + std::to_string(dept) + " holds departments (" +
                                   std::to_string(row.id) + " " + row.name + ")");
            }
        }
        for (const Person& person : tx.People()) {
            if (person.dept == dept) {
                throw AdminRefusal("department " + std::to_string(dept) + " holds people (" + person.user.account +
                                   (person.user.disabled ? ", disabled" : "") + ")");
            }
        }
        // Recorded before the removal, because the path can no longer be built once the row is
        // gone.
        audit.Add("department-removed", std::nullopt, std::to_string(dept), DepartmentPath(tx.DepartmentRows(), dept));
        tx.RemoveDepartment(dept);
    });
}

void Admin::AddPerson(const std::string& account, const std::string& name, std::optional<DeptId> dept, bool super,
                      const std::string& passwordHash) {
    // The account and the name are checked before the transaction opens, as neither check needs
    // the store. An empty problem text means the account is acceptable.
    if (const std::string problem = AccountProblem(account); !problem.empty()) throw AdminRefusal(problem);
    const std::string normal = Name(name);
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        // Checked in the same write transaction as the insert, so the answer still holds when the
        // user is added.
        if (tx.FindUser(account)) throw AdminRefusal("the account " + account + " exists already");
        RequireDepartment(tx, dept);
        tx.AddUser(NewUser{User{account, normal, super}, dept, passwordHash});
        audit.Add("person-added", std::nullopt, account, normal + (super ? " (superuser)" : ""));
    });
}

DisableResult Admin::Disable(const std::string& account) {
    DisableResult result;
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        result = DisableResult{};
        const Person person = RequirePerson(tx, account);
        if (person.user.disabled) throw AdminRefusal("the account " + account + " is disabled already");
        DisableIn(tx, person, notices, audit, result);
    });
    return result;
}

// Takes the person out of every group, passes on the groups they own and sets the disabled flag,
// all within the caller's transaction. It does not check whether the person is disabled already:
// callers do that first. The result is added to, not reset.
void Admin::DisableIn(StoreTx& tx, const Person& person, Notices& notices, Audit& audit, DisableResult& result) {
    const std::string& account = person.user.account;
    {
        for (const Membership& group : tx.GroupsOf(account)) {
            std::optional<std::string> successor;
            // The successor is chosen while the old owner is still a member, and promoted only
            // after that member is removed, so the group does not have two owners in between.
            // Without an administrator the group stays with no owner, and the audit record says
            // so.
            if (group.role == Role::Owner) successor = tx.LongestAdministrator(group.id);
            tx.RemoveMember(group.id, account);
            if (successor) tx.SetRole(group.id, *successor, Role::Owner);
            audit.Add("member-removed", group.id, account, group.name);
            if (group.role == Role::Owner) {
                audit.Add("owner-passed", group.id, successor.value_or(""),
                          successor ? group.name + ": from " + account : group.name + ": no owner (no administrator)");
            }
            result.leftGroups.push_back(GroupText(group));
            if (group.role == Role::Owner) result.passedOwners.emplace_back(GroupText(group), successor.value_or(""));
            // As a removal by a manager tells them: the user, the owner and the administrators.
            std::set<std::string> told{account};
            // Read after the succession, so the new owner is among those told. The leaving user is
            // no longer a member and is therefore put into the set by hand; the set also keeps
            // anyone from being told twice about one group.
            for (std::string& manager : tx.ManagerAccounts(group.id)) told.insert(std::move(manager));
            const std::string frame = MembersNotice(group.id, account);
            for (const std::string& to : told) notices.emplace_back(to, frame);
        }
        tx.SetDisabled(account, true);
        audit.Add("person-disabled", std::nullopt, account, person.user.name);
        // Added after the group notices, so it stands last among this person's notices.
        notices.emplace_back(account, DisabledNotice());
    }
}

// Clears the flag only: the groups left on disabling are not joined again, and ownership passed to
// a successor stays there.
void Admin::Enable(const std::string& account) {
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        const Person person = RequirePerson(tx, account);
        if (!person.user.disabled) throw AdminRefusal("the account " + account + " is not disabled");
        tx.SetDisabled(account, false);
        audit.Add("person-enabled", std::nullopt, account, person.user.name);
    });
}

void Admin::SetPassword(const std::string& account, const std::string& passwordHash) {
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        // Called only for its refusal of an unknown account. A disabled account passes, so its
        // password can be set too.
        RequirePerson(tx, account);
        tx.SetPasswordHash(account, passwordHash);
        audit.Add("password-set", std::nullopt, account, "");
    });
}

void Admin::SetSuper(const std::string& account, bool super) {
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        Person person = RequirePerson(tx, account);
        // Nothing to change: Change then finds no records and no notices, so the audit shows only
        // real switches.
        if (person.user.super == super) return;
        person.user.super = super;
        tx.UpdatePerson(person);
        // A disabled person's flag is changed and recorded too, but brings no notice.
        audit.Add("superuser-set", std::nullopt, account, super ? "on" : "off");
        // The module's role record says "Super": pushed to the user's connections.
        if (!person.user.disabled) notices.emplace_back(account, RoleRecordNotice(tx, person.user));
    });
}

// Resets the failures stored under this kind and key and returns whether there were any, counting
// checks in progress as well as failures. The reset and its audit record are written even when
// nothing was stored, and the key is not checked against the accounts.
bool Admin::Unlock(FailureKey kind, const std::string& key) {
    bool recorded = false;
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        const LoginFailures failures = tx.Failures(kind, key);
        recorded = failures.failures > 0 || failures.checking > 0;
        tx.SetFailures(kind, key, LoginFailures{});
        audit.Add("unlocked", std::nullopt, key, std::string(FailureKindName(kind)));
    });
    return recorded;
}

// Takes all rows in one transaction, so an exception at a late row undoes the earlier ones,
// including the departments they created.
ImportResult Admin::Import(const std::vector<CsvPerson>& people,
                           const std::function<void(std::size_t, std::size_t)>& progress) {
    ImportResult result;
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        result = ImportResult{};
        // A department is found by its parent and its name; of two with one name, the older.
        std::map<std::pair<DeptId, std::string>, DeptId> byName;
        // Parent 0 stands for the top level in the keys. emplace keeps the first entry for a key,
        // so the order of the rows decides between two departments of one name.
        for (const DepartmentRow& row : tx.DepartmentRows()) byName.emplace(std::pair{row.parent.value_or(0), row.name}, row.id);
        std::size_t done = 0;
        for (const CsvPerson& row : people) {
            std::optional<DeptId> dept;
            // Follows the row's department names from the top down, creating what is missing. For
            // Sales, North the keys are {0, Sales} and then, if Sales has id 4, {4, North}. New
            // departments enter the map at once, so later rows reuse them. A row without names
            // leaves dept empty.
            for (const std::string& name : row.department) {
                const auto key = std::pair{dept.value_or(0), name};
                auto found = byName.find(key);
                if (found == byName.end()) {
                    found = byName.emplace(key, tx.AddDepartment(dept, name)).first;
                    ++result.departmentsAdded;
                }
                dept = found->second;
            }
            // A row without an account still creates its departments, but touches no person.
            if (!row.account.empty()) {
                // An existing person gets the name, superuser flag and department of the row; a
                // row without a department takes them out of theirs. The disabled flag stays as it
                // was.
                if (std::optional<Person> person = tx.FindPerson(row.account)) {
                    const bool superChanged = person->user.super != row.super;
                    person->user.name = row.name;
                    person->user.super = row.super;
                    person->dept = dept;
                    tx.UpdatePerson(*person);
                    if (superChanged && !person->user.disabled) {
                        notices.emplace_back(row.account, RoleRecordNotice(tx, person->user));
                    }
                    audit.Add("person-updated", std::nullopt, row.account, row.name + (row.super ? " (superuser)" : ""));
                    ++result.peopleUpdated;
                } else {
                    tx.AddUser(NewUser{User{row.account, row.name, row.super}, dept, ""});
                    audit.Add("person-added", std::nullopt, row.account, row.name + (row.super ? " (superuser)" : ""));
                    ++result.peopleAdded;
                }
            }
            ++done;
            // Called while the transaction is still open: a slow callback keeps it open longer,
            // and one that throws abandons the import.
            if (progress) progress(done, people.size());
        }
        audit.Add("imported", std::nullopt, "",
                  std::to_string(people.size()) + " rows: " + std::to_string(result.departmentsAdded) +
                      " departments added, " + std::to_string(result.peopleAdded) + " people added, " +
                      std::to_string(result.peopleUpdated) + " updated");
    });
    return result;
}

// Brings linked departments and people in line with the snapshot, matching them by the directory's
// stable id and not by name. Departments come first because people refer to them, and departments
// that are gone come last, once their people have been moved or disabled. Entries without a
// directory link are never matched, renamed or moved.
SyncResult Admin::ApplyDirectory(const DirectorySnapshot& snapshot) {
    SyncResult result;
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        result = SyncResult{};
        // Writes one change both to the audit and to the result's list. In that list "+" marks an
        // addition, "~" a change, "-" a removal or disabling and "!" something left undone; the
        // "!" lines go straight to the list, without an audit record.
        const auto note = [&](const char* action, const std::string& subject, const std::string& text) {
            audit.Add(action, std::nullopt, subject, "directory: " + text);
            result.changes.push_back(text);
        };
        // Departments, parents first: a department's new parent is in place before it moves there.
        std::vector<DepartmentRow> rows = tx.DepartmentRows();
        std::map<std::string, DeptId> linked;  // stable id -> department
        for (const DepartmentRow& row : rows) {
            if (row.directory) linked.emplace(row.directory->id, row.id);
        }
        std::set<std::string> present;
        for (const DirectoryDepartment& department : snapshot.departments) {
            std::string name;
            try {
                name = NormalName(department.name);
            } catch (const std::invalid_argument&) {
                result.changes.push_back("! department " + department.dn + ": its name cannot be taken");
                continue;
            }
            present.insert(department.id);
            std::optional<DeptId> parent;
            if (!department.parent.empty()) {
                // A parent id that is not linked yet leaves parent empty, which means the top. The
                // snapshot therefore has to list parents before their children: a child listed
                // first would be placed at the top.
                const auto found = linked.find(department.parent);
                if (found != linked.end()) parent = found->second;
            }
            const DirectoryLink link{department.id, department.dn};
            const auto found = linked.find(department.id);
            if (found == linked.end()) {
                const DeptId added = tx.AddDepartment(parent, name);
                tx.SetDepartmentDirectory(added, link);
                // Linked at once, so that children and people later in the same snapshot find it.
                linked.emplace(department.id, added);
                ++result.departmentsAdded;
                note("department-added", std::to_string(added), "+ department " + std::to_string(added) + " " + name);
                continue;
            }
            // These rows were read before the first edit, so row still shows the old name and
            // parent for the comparisons. A department added during this run is not among them, so
            // a second entry with its id is passed over here.
            const DepartmentRow* row = FindRow(rows, found->second);
            if (!row) continue;
            bool changed = false;
            if (row->name != name) {
                tx.RenameDepartment(row->id, name);
                note("department-renamed", std::to_string(row->id),
                     "~ department " + std::to_string(row->id) + " " + row->name + " -> " + name);
                changed = true;
            }
            if (row->parent != parent) {
                tx.MoveDepartment(row->id, parent);
                note("department-moved", std::to_string(row->id),
                     "~ department " + std::to_string(row->id) + " " + name + " moved under " +
                         (parent ? std::to_string(*parent) : std::string("the top")));
                changed = true;
            }
            // The id is the same by now, so only the dn can differ. The new one is stored without
            // a note and without counting as a change.
            if (row->directory != link) tx.SetDepartmentDirectory(row->id, link);
            // Counted once, even if the department was both renamed and moved.
            if (changed) ++result.departmentsChanged;
        }
        // People.
        std::map<std::string, Person> people;  // stable id -> person
        for (Person& person : tx.People()) {
            // The pair builds its key, a copy of the id, before its value, so the id is read
            // before person is moved from.
            if (person.directory) people.emplace(person.directory->id, std::move(person));
        }
        std::set<std::string> seen;
        for (const DirectoryPerson& entry : snapshot.people) {
            std::string name;
            try {
                name = NormalName(entry.name);
            } catch (const std::invalid_argument&) {
                result.changes.push_back("! person " + entry.dn + ": the name cannot be taken");
                continue;
            }
            std::optional<DeptId> dept;
            if (!entry.department.empty()) {
                const auto found = linked.find(entry.department);
                if (found != linked.end()) dept = found->second;
            }
            const DirectoryLink link{entry.id, entry.dn};
            const auto found = people.find(entry.id);
            if (found == people.end()) {
                // Someone disabled in the directory who has no account here does not get one.
                if (entry.disabled) continue;
                if (const std::string problem = AccountProblem(entry.account); !problem.empty()) {
                    result.changes.push_back("! person " + entry.dn + ": " + problem);
                    continue;
                }
                // A local account of that name stays local: the directory does not take it over.
                if (tx.FindUser(entry.account)) {
                    result.changes.push_back("! person " + entry.dn + ": the account " + entry.account +
                                             " exists here and is not the directory's");
                    continue;
                }
                // The superuser flag is not taken from the directory: new people start without it,
                // and the updates below leave it as it is.
                tx.AddUser(NewUser{User{entry.account, name, false}, dept, ""});
                tx.SetPersonDirectory(entry.account, link);
                seen.insert(entry.id);
                ++result.peopleAdded;
                note("person-added", entry.account, "+ person " + entry.account + " " + name);
                continue;
            }
            // Marked before the disabled check, so a person who is listed but disabled is not also
            // treated as gone further down.
            seen.insert(entry.id);
            Person person = found->second;
            if (entry.disabled) {
                if (!person.user.disabled) {
                    DisableResult ignored;
                    // The groups left and owners passed are not reported by the directory run, but
                    // DisableIn still adds their audit records and notices. It writes the audit
                    // record for the disabling too, so the line below goes only to the result's
                    // list.
                    DisableIn(tx, person, notices, audit, ignored);
                    ++result.peopleDisabled;
                    result.changes.push_back("- person " + person.user.account + " disabled in the directory");
                }
                continue;
            }
            if (person.user.disabled) {
                tx.SetDisabled(person.user.account, false);
                // The copy has to follow the store, since it may be handed to UpdatePerson below.
                person.user.disabled = false;
                ++result.peopleChanged;
                note("person-enabled", person.user.account, "~ person " + person.user.account + " enabled");
            }
            if (person.user.name != name || person.dept != dept) {
                std::string text = "~ person " + person.user.account;
                if (person.user.name != name) text += " " + person.user.name + " -> " + name;
                if (person.dept != dept) text += " moved to " + (dept ? std::to_string(*dept) : std::string("no department"));
                person.user.name = name;
                person.dept = dept;
                tx.UpdatePerson(person);
                ++result.peopleChanged;
                note("person-updated", person.user.account, text);
            }
            if (person.directory != link) tx.SetPersonDirectory(person.user.account, link);
        }
        // Whoever is linked but was not seen in the snapshot is disabled, not deleted. Those
        // disabled already are skipped, so a repeated run does not report them again.
        for (const auto& [id, person] : people) {
            if (seen.count(id) || person.user.disabled) continue;
            DisableResult ignored;
            DisableIn(tx, person, notices, audit, ignored);
            ++result.peopleDisabled;
            result.changes.push_back("- person " + person.user.account + " gone from the directory");
        }
        // Departments gone from the directory: the disabled people left in them leave them, and
        // each goes once it holds nothing else (deepest first).
        rows = tx.DepartmentRows();
        std::vector<DeptId> gone;
        for (const DepartmentRow& row : rows) {
            if (row.directory && !present.count(row.directory->id)) gone.push_back(row.id);
        }
        std::set<DeptId> goneSet(gone.begin(), gone.end());
        // Read after the disabling above, so the flags are current. The loop below clears dept in
        // this copy as well as in the store, and the removal check relies on the copy.
        std::vector<Person> everyone = tx.People();
        for (Person& person : everyone) {
            if (person.user.disabled && person.dept && goneSet.count(*person.dept)) {
                person.dept = std::nullopt;
                tx.UpdatePerson(person);
            }
        }
        // Repeats until a pass removes nothing, so the order of the ids does not matter. With 5
        // under 4 and both gone, the first pass skips 4 and removes 5, the second removes 4 and
        // the third ends the loop.
        for (bool removed = true; removed;) {
            removed = false;
            for (const DeptId dept : gone) {
                if (!goneSet.count(dept)) continue;
                bool holds = false;
                // The departments are read afresh for each candidate, since a removal just before
                // may have emptied its parent.
                for (const DepartmentRow& row : tx.DepartmentRows()) holds = holds || row.parent == dept;
                for (const Person& person : everyone) holds = holds || (person.dept == dept && !person.user.disabled);
                if (holds) continue;
                // Looked up in the rows read before the removals, which keep the name for the
                // note.
                const DepartmentRow* row = FindRow(rows, dept);
                note("department-removed", std::to_string(dept),
                     "- department " + std::to_string(dept) + " " + (row ? row->name : std::string()));
                tx.RemoveDepartment(dept);
                goneSet.erase(dept);
                ++result.departmentsRemoved;
                removed = true;
            }
        }
        // What is left still holds an active person or another department, so it stays, link
        // included, and is looked at again on the next run.
        for (const DeptId dept : goneSet) {
            result.changes.push_back("! department " + std::to_string(dept) +
                                     " is gone from the directory but still holds departments or people of this server");
        }
    });
    return result;
}

}  // namespace plexaro::server

#include "Admin.h"

#include <chrono>
#include <map>
#include <set>

#include "Service.h"

namespace plexaro::server {
namespace {

// How long queued notices are kept for a server to pick up (a server reads them within a second).
constexpr auto kQueueKept = std::chrono::hours(24);

const DepartmentRow* FindRow(const std::vector<DepartmentRow>& rows, DeptId dept) {
    for (const DepartmentRow& row : rows) {
        if (row.id == dept) return &row;
    }
    return nullptr;
}

std::string Name(std::string_view name) {
    try {
        return NormalName(name);
    } catch (const std::invalid_argument& problem) {
        throw AdminRefusal(problem.what());
    }
}

Person RequirePerson(StoreTx& tx, const std::string& account) {
    std::optional<Person> person = tx.FindPerson(account);
    if (!person) throw AdminRefusal("there is no account " + account);
    return *person;
}

void RequireDepartment(StoreTx& tx, std::optional<DeptId> dept) {
    if (dept && !tx.HasDepartment(*dept)) throw AdminRefusal("there is no department " + std::to_string(*dept));
}

std::string GroupText(const Membership& group) { return std::to_string(group.id) + " " + group.name; }

}  // namespace

std::string DepartmentPath(const std::vector<DepartmentRow>& rows, DeptId dept) {
    std::string path;
    std::set<DeptId> seen;
    for (const DepartmentRow* row = FindRow(rows, dept); row && seen.insert(row->id).second;
         row = row->parent ? FindRow(rows, *row->parent) : nullptr) {
        path = path.empty() ? row->name : row->name + "/" + path;
    }
    return path;
}

void Admin::Change(const std::function<void(StoreTx&, Notices&, Audit&)>& change) {
    Notices committed;
    store_.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        Notices notices;
        Audit audit;
        change(tx, notices, audit);
        const Timestamp at = delivery_.now();
        for (AuditRecord& record : audit.records) {
            record.at = at;
            record.actor = delivery_.actor;
            record.origin = delivery_.origin;
            tx.Record(record);
        }
        if (delivery_.queue && !notices.empty()) {
            const Timestamp now = delivery_.now();
            tx.QueueNotices(notices, now, now - std::chrono::duration_cast<std::chrono::seconds>(kQueueKept));
        }
        committed = std::move(notices);
    });
    if (!delivery_.queue && delivery_.publish && !committed.empty()) delivery_.publish(committed);
}

DeptId Admin::AddDepartment(const std::string& name, std::optional<DeptId> parent) {
    const std::string normal = Name(name);
    DeptId added = 0;
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, parent);
        added = tx.AddDepartment(parent, normal);
        audit.Add("department-added", std::nullopt, std::to_string(added), DepartmentPath(tx.DepartmentRows(), added));
    });
    return added;
}

void Admin::RenameDepartment(DeptId dept, const std::string& name) {
    const std::string normal = Name(name);
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        RequireDepartment(tx, dept);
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
        for (std::optional<DeptId> at = parent; at && seen.insert(*at).second;) {
            if (*at == dept) throw AdminRefusal("department " + std::to_string(dept) + " cannot go below itself");
            const DepartmentRow* row = FindRow(rows, *at);
            at = row ? row->parent : std::nullopt;
        }
        const std::string before = DepartmentPath(rows, dept);
        tx.MoveDepartment(dept, parent);
        audit.Add("department-moved", std::nullopt, std::to_string(dept),
                  before + " -> " + DepartmentPath(tx.DepartmentRows(), dept));
    });
}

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
        audit.Add("department-removed", std::nullopt, std::to_string(dept), DepartmentPath(tx.DepartmentRows(), dept));
        tx.RemoveDepartment(dept);
    });
}

void Admin::AddPerson(const std::string& account, const std::string& name, std::optional<DeptId> dept, bool super,
                      const std::string& passwordHash) {
    if (const std::string problem = AccountProblem(account); !problem.empty()) throw AdminRefusal(problem);
    const std::string normal = Name(name);
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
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
        for (const Membership& group : tx.GroupsOf(account)) {
            std::optional<std::string> successor;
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
            for (std::string& manager : tx.ManagerAccounts(group.id)) told.insert(std::move(manager));
            const std::string frame = MembersNotice(group.id, account);
            for (const std::string& to : told) notices.emplace_back(to, frame);
        }
        tx.SetDisabled(account, true);
        audit.Add("person-disabled", std::nullopt, account, person.user.name);
        notices.emplace_back(account, DisabledNotice());
    });
    return result;
}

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
        RequirePerson(tx, account);
        tx.SetPasswordHash(account, passwordHash);
        audit.Add("password-set", std::nullopt, account, "");
    });
}

void Admin::SetSuper(const std::string& account, bool super) {
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        Person person = RequirePerson(tx, account);
        if (person.user.super == super) return;
        person.user.super = super;
        tx.UpdatePerson(person);
        audit.Add("superuser-set", std::nullopt, account, super ? "on" : "off");
        // The module's role record says "Super": pushed to the user's connections.
        if (!person.user.disabled) notices.emplace_back(account, RoleRecordNotice(tx, person.user));
    });
}

bool Admin::Unlock(FailureKey kind, const std::string& key) {
    bool recorded = false;
    Change([&](StoreTx& tx, Notices&, Audit& audit) {
        recorded = tx.Failures(kind, key).failures > 0;
        tx.SetFailures(kind, key, LoginFailures{});
        audit.Add("unlocked", std::nullopt, key, kind == FailureKey::Account ? "account" : "address");
    });
    return recorded;
}

ImportResult Admin::Import(const std::vector<CsvPerson>& people,
                           const std::function<void(std::size_t, std::size_t)>& progress) {
    ImportResult result;
    Change([&](StoreTx& tx, Notices& notices, Audit& audit) {
        result = ImportResult{};
        // A department is found by its parent and its name; of two with one name, the older.
        std::map<std::pair<DeptId, std::string>, DeptId> byName;
        for (const DepartmentRow& row : tx.DepartmentRows()) byName.emplace(std::pair{row.parent.value_or(0), row.name}, row.id);
        std::size_t done = 0;
        for (const CsvPerson& row : people) {
            std::optional<DeptId> dept;
            for (const std::string& name : row.department) {
                const auto key = std::pair{dept.value_or(0), name};
                auto found = byName.find(key);
                if (found == byName.end()) {
                    found = byName.emplace(key, tx.AddDepartment(dept, name)).first;
                    ++result.departmentsAdded;
                }
                dept = found->second;
            }
            if (!row.account.empty()) {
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
            if (progress) progress(done, people.size());
        }
        audit.Add("imported", std::nullopt, "",
                  std::to_string(people.size()) + " rows: " + std::to_string(result.departmentsAdded) +
                      " departments added, " + std::to_string(result.peopleAdded) + " people added, " +
                      std::to_string(result.peopleUpdated) + " updated");
    });
    return result;
}

}  // namespace plexaro::server

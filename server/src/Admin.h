// The administration commands' changes to the organisation, each in one write transaction with
// the checks the requests keep, and the notices a connected host gets for it (docs/protocol.md,
// "Administration"). A change's notices go out through Delivery once it is committed, or are
// queued in its own transaction for a server on a SQLite file to pick up (QueuedNoticeBus).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Directory.h"
#include "PeopleCsv.h"
#include "Store.h"

namespace plexaro::server {

// A change refused by its checks; nothing was changed. The text says why, for the administrator.
class AdminRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Delivery {
    // Queue the notices in the change's transaction (a SQLite file: the server reads them from
    // there); otherwise publish them after the commit.
    bool queue = false;
    std::function<void(const Notices&)> publish;
    std::function<Timestamp()> now;
    // Who runs the commands and where, for the audit trail.
    std::string actor;
    std::string origin;
};

// What one import did.
struct ImportResult {
    std::size_t departmentsAdded = 0;
    std::size_t peopleAdded = 0;
    std::size_t peopleUpdated = 0;
};

// What disabling an account did.
struct DisableResult {
    std::vector<std::string> leftGroups;                            // "id name"
    std::vector<std::pair<std::string, std::string>> passedOwners;  // ("id name", new owner or "")
};

// What one directory sync changed: a line for each change ("+ person zhangsan 张三"), and the
// counts.
struct SyncResult {
    std::vector<std::string> changes;
    std::size_t departmentsAdded = 0;
    std::size_t departmentsChanged = 0;
    std::size_t departmentsRemoved = 0;
    std::size_t peopleAdded = 0;
    std::size_t peopleChanged = 0;
    std::size_t peopleDisabled = 0;
};

class Admin {
public:
    Admin(Store& store, Delivery delivery) : store_(store), delivery_(std::move(delivery)) {}

    DeptId AddDepartment(const std::string& name, std::optional<DeptId> parent);
    void RenameDepartment(DeptId dept, const std::string& name);
    void MoveDepartment(DeptId dept, std::optional<DeptId> parent);
    void RemoveDepartment(DeptId dept);

    // passwordHash empty: the account cannot sign in until its password is set.
    void AddPerson(const std::string& account, const std::string& name, std::optional<DeptId> dept, bool super,
                   const std::string& passwordHash);
    DisableResult Disable(const std::string& account);
    void Enable(const std::string& account);
    void SetPassword(const std::string& account, const std::string& passwordHash);
    void SetSuper(const std::string& account, bool super);
    // false when nothing was recorded for the key.
    bool Unlock(FailureKey kind, const std::string& key);

    // Every row, or nothing when one is refused. progress(done, total) is called as rows are
    // applied (again from 0 if the transaction runs again).
    ImportResult Import(const std::vector<CsvPerson>& people,
                        const std::function<void(std::size_t, std::size_t)>& progress = {});

    // Makes the organisation's directory part what the snapshot says, in one write transaction:
    // departments and people found by their stable ids (added, renamed, moved in place), people
    // gone from the directory or disabled there disabled as Disable does, departments gone from
    // it removed once nothing of this server's own is left in them.
    SyncResult ApplyDirectory(const DirectorySnapshot& snapshot);

private:
    // What a change records in the audit trail (who, when and where are filled in).
    struct Audit {
        std::vector<AuditRecord> records;
        void Add(const char* action, std::optional<GroupId> group, std::string subject, std::string detail) {
            records.push_back(AuditRecord{0, {}, "", "", action, group, std::move(subject), std::move(detail)});
        }
    };
    // Runs change in one write transaction with its audit records; its notices go out as
    // delivery_ says.
    void Change(const std::function<void(StoreTx&, Notices&, Audit&)>& change);
    static void DisableIn(StoreTx& tx, const Person& person, Notices& notices, Audit& audit, DisableResult& result);

    Store& store_;
    Delivery delivery_;
};

// The path of names from the top to dept ("研发中心/测试部"); "" for an unknown id.
std::string DepartmentPath(const std::vector<DepartmentRow>& rows, DeptId dept);

}  // namespace plexaro::server

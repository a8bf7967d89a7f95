/*
 * Each round runs Once on the periodic thread: read_ must return a whole snapshot before
 * Admin::ApplyDirectory is called, so a read that throws never reaches the organisation, and since
 * any standard exception ends here as a log line, the next round still comes.
 */
#include "DirectorySync.h"

namespace plexaro::server {

DirectorySync::DirectorySync(Admin& admin, std::function<DirectorySnapshot()> read, Log& log,
                             std::chrono::milliseconds interval)
    : admin_(admin), read_(std::move(read)), log_(log), periodic_([this] { Once(); }, interval) {}

void DirectorySync::Once() {
    try {
        const SyncResult result = admin_.ApplyDirectory(read_());
        for (const std::string& change : result.changes) {
            // Only a change that begins with "! " gets a line of its own, without the mark: "! x"
            // is logged as "directory sync: x".
            if (change.rfind("! ", 0) == 0) log_.Note("directory sync: " + change.substr(2));
        }
        log_.Note("directory sync: " + std::to_string(result.departmentsAdded) + " departments added, " +
                  std::to_string(result.departmentsChanged) + " changed, " + std::to_string(result.departmentsRemoved) +
                  " removed; " + std::to_string(result.peopleAdded) + " people added, " +
                  std::to_string(result.peopleChanged) + " changed, " + std::to_string(result.peopleDisabled) +
                  " disabled");
    } catch (const std::exception& failure) {
        // The organisation stays as it was until the next round.
        log_.Note(std::string("directory sync failed, nothing changed: ") + failure.what());
    }
}

}  // namespace plexaro::server

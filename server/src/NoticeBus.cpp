#include "NoticeBus.h"

namespace plexaro::server {

int LocalNoticeBus::Join(Sink sink) {
    std::lock_guard lock(mutex_);
    members_.emplace(++next_, std::move(sink));
    return next_;
}

void LocalNoticeBus::Leave(int member) {
    std::lock_guard lock(mutex_);
    members_.erase(member);
}

void LocalNoticeBus::Publish(int from, const Notices& notices) {
    if (notices.empty()) return;
    // Under the lock, so that a member that has left is not called; the sinks only hand over.
    std::lock_guard lock(mutex_);
    for (const auto& [member, sink] : members_) {
        if (member != from) sink(notices);
    }
}

}  // namespace plexaro::server

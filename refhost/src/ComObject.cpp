#include "refhost/ComObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <typeinfo>

namespace refhost {
namespace {

// Every live object, so that a leak can be told by class. Guarded: the module may release a host
// object on a thread of its own.
std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
}

std::set<const ObjectBase*>& Live() {
    static std::set<const ObjectBase*> live;
    return live;
}

std::string Demangled(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && plain ? plain : name;
    std::free(plain);
    return text;
}

}  // namespace

ObjectBase::ObjectBase() {
    const std::lock_guard guard(LiveLock());
    Live().insert(this);
}

ObjectBase::~ObjectBase() {
    const std::lock_guard guard(LiveLock());
    Live().erase(this);
}

int LiveObjects() {
    const std::lock_guard guard(LiveLock());
    return static_cast<int>(Live().size());
}

std::string LiveObjectSummary() {
    const std::lock_guard guard(LiveLock());
    std::map<std::string, int> byClass;
    for (const ObjectBase* object : Live()) ++byClass[Demangled(typeid(*object).name())];
    std::string text;
    for (const auto& [name, count] : byClass) {
        if (!text.empty()) text += ", ";
        text += name + " x" + std::to_string(count);
    }
    return text;
}

}  // namespace refhost

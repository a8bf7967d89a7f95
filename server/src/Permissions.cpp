#include "Permissions.h"

#include <iterator>

namespace plexaro::server {
namespace {

// A cell is empty when the action is allowed, else the error code that refuses it.
constexpr std::string_view yes = "";
constexpr std::string_view no = "forbidden";

struct Row {
    Action action;
    // A superuser is allowed whatever their role when this says yes; otherwise they are judged
    // by their role in the group like anyone else.
    std::string_view super;
    std::string_view owner;
    std::string_view admin;
    std::string_view member;
    std::string_view outsider;
};

constexpr Row kTable[] = {
    //  action                  super owner          admin member outsider
    {Action::CreateGroup,       yes,  no,            no,   no,    no},
    {Action::DelGroup,          yes,  yes,           yes,  no,    no},
    {Action::DelGroupUser,      no,   "owner-stays", yes,  yes,   "not-member"},
    {Action::GetInfo,           yes,  yes,           yes,  yes,   no},
    {Action::SetGroupInfo,      yes,  yes,           yes,  no,    no},
    {Action::SetShareInfo,      yes,  yes,           yes,  no,    no},
    {Action::UpdateGroupUser,   yes,  yes,           yes,  no,    no},
    {Action::AddShareMsg,       yes,  yes,           yes,  no,    no},
    {Action::DelShareMsg,       yes,  yes,           yes,  no,    no},
    {Action::SelectShareMsg,    yes,  yes,           yes,  yes,   no},
};

}  // namespace

std::string_view Verdict(Action action, bool super, std::optional<Role> role) {
    for (const Row& row : kTable) {
        if (row.action != action) continue;
        if (super && row.super.empty()) return yes;
        if (!role) return row.outsider;
        switch (*role) {
            case Role::Owner: return row.owner;
            case Role::Admin: return row.admin;
            case Role::Member: return row.member;
        }
    }
    return no;
}

}  // namespace plexaro::server

/*
 * Reads the departments and people of an LDAP directory into one snapshot, with attribute names
 * and filters chosen by profile. ConnectDirectory makes the connection, binding it when a bind DN
 * is set, and ReadDirectory searches it page by page. Departments come either from a search of the
 * tree, indexed by normalized DN so that people and child units find the unit directly above them,
 * or from an attribute on each person's entry. Nothing is kept here between calls.
 */
#include "Directory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace plexaro::server {
namespace {

// Within what directories let a page be (Active Directory: 1,000 by default).
constexpr int kPageSize = 100;

// The DN with its first component taken off ("" at the top). A comma escaped with a backslash
// belongs to the value.
std::string ParentDn(const std::string& dn) {
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            // Steps over the escaped character, so "OU=R\, D,DC=x" yields "DC=x" and not "
            // D,DC=x".
            ++i;
        } else if (dn[i] == ',') {
            return dn.substr(i + 1);
        }
    }
    return "";
}

// DNs compare without case and without the spaces around commas.
std::string DnKey(const std::string& dn) {
    std::string key;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        const char c = dn[i];
        // Spaces before the comma are taken off the key and those after it are skipped in the
        // input: "OU=Dev , DC=X" becomes "ou=dev,dc=x". An escaped comma falls through and is
        // copied. Only ASCII letters are folded.
        if (c == ',' && (i == 0 || dn[i - 1] != '\\')) {
            while (!key.empty() && key.back() == ' ') key.pop_back();
            key.push_back(',');
            while (i + 1 < dn.size() && dn[i + 1] == ' ') ++i;
            continue;
        }
        key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return key;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    // Unsigned, because a negative char would be widened with its sign and print as "ffffff..",
    // cut to "ff" by the buffer.
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The objectGUID is raw bytes and so is turned into hex text; entryUUID is text already. Callers
// drop an entry whose id comes out empty.
std::string StableId(const ldap::Entry& entry, DirectoryProfile profile) {
    return profile == DirectoryProfile::ActiveDirectory ? Hex(entry.First("objectGUID")) : entry.First("entryUUID");
}

// Counts components: "OU=Dev,OU=IT,DC=x" gives 3. The loop ends because ParentDn returns "" for
// the last one.
std::size_t Depth(const std::string& dn) {
    std::size_t depth = 0;
    for (std::string at = dn; !at.empty(); at = ParentDn(at)) ++depth;
    return depth;
}

}  // namespace

// Matches exactly, case included; on any other text it returns false and leaves profile as it was.
bool ParseDirectoryProfile(const std::string& text, DirectoryProfile& profile) {
    if (text == "ad") {
        profile = DirectoryProfile::ActiveDirectory;
    } else if (text == "openldap") {
        profile = DirectoryProfile::OpenLdap;
    } else {
        return false;
    }
    return true;
}

// Departments from the tree must be read before people, since the second search looks up
// departmentByDn as each entry arrives.
DirectorySnapshot ReadDirectory(ldap::Connection& directory, const DirectorySettings& settings) {
    const bool ad = settings.profile == DirectoryProfile::ActiveDirectory;
    const std::string idAttribute = ad ? "objectGUID" : "entryUUID";
    DirectorySnapshot snapshot;
    std::map<std::string, std::size_t> departmentByDn;  // DnKey -> index
    const std::string departmentsBase = settings.departmentsBase.empty() ? settings.usersBase : settings.departmentsBase;
    const std::string departmentsFilter =
        settings.departmentsFilter.empty() ? "(objectClass=organizationalUnit)" : settings.departmentsFilter;
    if (settings.departmentAttribute.empty()) {
        directory.Search(departmentsBase, ldap::Scope::Subtree, departmentsFilter, {"ou", idAttribute}, kPageSize,
                         [&](const ldap::Entry& entry) {
                             const std::string id = StableId(entry, settings.profile);
                             if (id.empty() || entry.First("ou").empty()) return;
                             // The size before the push is the index the new department gets, so
                             // this has to come first.
                             departmentByDn.emplace(DnKey(entry.dn), snapshot.departments.size());
                             snapshot.departments.push_back(DirectoryDepartment{id, entry.dn, entry.First("ou"), ""});
                         });
        // Linked only after the whole search, as a child may arrive before its parent. The link is
        // the parent's id, not its index, so the sort below does not disturb it.
        for (DirectoryDepartment& department : snapshot.departments) {
            const auto parent = departmentByDn.find(DnKey(ParentDn(department.dn)));
            if (parent != departmentByDn.end()) department.parent = snapshot.departments[parent->second].id;
        }
        // Parents first: a parent's DN is shorter than its children's.
        std::stable_sort(snapshot.departments.begin(), snapshot.departments.end(),
                         [](const DirectoryDepartment& a, const DirectoryDepartment& b) { return Depth(a.dn) < Depth(b.dn); });
        // The sort moved the departments, so the indexes stored during the search no longer fit
        // and are built again for the people's lookups.
        departmentByDn.clear();
        for (std::size_t i = 0; i < snapshot.departments.size(); ++i) {
            departmentByDn.emplace(DnKey(snapshot.departments[i].dn), i);
        }
    }
    const std::string usersFilter =
        !settings.usersFilter.empty() ? settings.usersFilter
                                      : (ad ? "(&(objectClass=user)(sAMAccountName=*))" : "(objectClass=inetOrgPerson)");
    std::vector<std::string> attributes =
        ad ? std::vector<std::string>{"sAMAccountName", "displayName", "cn", "userAccountControl", "objectGUID"}
           : std::vector<std::string>{"uid", "displayName", "cn", "entryUUID"};
    if (!settings.departmentAttribute.empty()) attributes.push_back(settings.departmentAttribute);
    std::set<std::string> attributeDepartments;
    directory.Search(settings.usersBase, ldap::Scope::Subtree, usersFilter, attributes, kPageSize,
                     [&](const ldap::Entry& entry) {
                         DirectoryPerson person;
                         person.id = StableId(entry, settings.profile);
                         person.dn = entry.dn;
                         person.account = entry.First(ad ? "sAMAccountName" : "uid");
                         person.name = entry.First("displayName");
                         if (person.name.empty()) person.name = entry.First("cn");
                         if (person.name.empty()) person.name = person.account;
                         if (person.id.empty() || person.account.empty()) return;
                         if (ad) {
                             const std::string control = entry.First("userAccountControl");
                             // The account is disabled when the bit of value 2 is set: 514 (512 +
                             // 2) is, 512 is not. stoll throws on text that is not a number or is
                             // out of range; catching it here keeps one entry from ending the
                             // search.
                             try {
                                 person.disabled = !control.empty() && (std::stoll(control) & 2) != 0;
                             } catch (const std::exception&) {
                                 person.disabled = false;
                             }
                         }
                         if (!settings.departmentAttribute.empty()) {
                             const std::string name = entry.First(settings.departmentAttribute);
                             if (!name.empty()) {
                                 // The id is made from the name, so people with the same value
                                 // share one department; a changed value makes a different id.
                                 person.department = "department:" + name;
                                 // insert reports true only the first time a name is seen, which
                                 // adds each department once, without DN or parent.
                                 if (attributeDepartments.insert(name).second) {
                                     snapshot.departments.push_back(DirectoryDepartment{person.department, "", name, ""});
                                 }
                             }
                         } else {
                             // Only the entry directly above counts: a person in a container that
                             // is not a listed department gets none, even if a unit further up is
                             // listed.
                             const auto in = departmentByDn.find(DnKey(ParentDn(entry.dn)));
                             if (in != departmentByDn.end()) person.department = snapshot.departments[in->second].id;
                         }
                         snapshot.people.push_back(std::move(person));
                     });
    return snapshot;
}

std::unique_ptr<ldap::Connection> ConnectDirectory(const DirectorySettings& settings, const std::string& password) {
    ldap::Settings connection;
    connection.uri = settings.uri;
    connection.caFile = settings.caFile;
    auto directory = std::make_unique<ldap::Connection>(connection);
    // Without a bind DN no bind is made here and the password goes unused. When the bind is
    // refused, the throw also destroys the connection, so a caller only receives one that passed
    // this step.
    if (!settings.bindDn.empty() && directory->Bind(settings.bindDn, password) != ldap::BindResult::Ok) {
        throw ldap::Error("the directory refused the bind DN " + settings.bindDn + " with its password", 49);
    }
    return directory;
}

}  // namespace plexaro::server

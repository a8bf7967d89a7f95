// The company's directory as the server reads it: where it is and how its entries map to
// people and departments (two ready profiles: Active Directory and OpenLDAP's inetOrgPerson),
// and one full read of it, page by page, into memory (nothing is applied until all of it came).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ldap.h"

namespace plexaro::server {

enum class DirectoryProfile { ActiveDirectory, OpenLdap };

struct DirectorySettings {
    std::string uri;     // none: no directory
    std::string caFile;  // the CA its certificate must chain to (required off this machine)
    std::string bindDn;  // who the server reads as (none: anonymous)
    std::optional<std::string> passwordFile;  // the bind DN's password: the file's first line
    DirectoryProfile profile = DirectoryProfile::OpenLdap;
    std::string usersBase;
    std::string usersFilter;  // "": the profile's
    std::string departmentsBase;  // "": usersBase
    std::string departmentsFilter;  // "": organizational units
    // Active Directory: a department named by this attribute of the person rather than the OU
    // the person is in ("": the OU tree).
    std::string departmentAttribute;
    std::chrono::seconds syncInterval{std::chrono::minutes(15)};
    bool Configured() const { return !uri.empty(); }
};

// "ad" or "openldap"; false for anything else.
bool ParseDirectoryProfile(const std::string& text, DirectoryProfile& profile);

struct DirectoryPerson {
    std::string id;  // the stable id (entryUUID; objectGUID in hex)
    std::string dn;
    std::string account;
    std::string name;
    bool disabled = false;
    std::string department;  // the stable id of the person's department ("": none)
};

struct DirectoryDepartment {
    std::string id;
    std::string dn;  // "" for a department named by an attribute
    std::string name;
    std::string parent;  // the parent's stable id ("": top level)
};

// Everything one read found; departments come parents first.
struct DirectorySnapshot {
    std::vector<DirectoryPerson> people;
    std::vector<DirectoryDepartment> departments;
};

// Reads the departments and the people (paged). Throws ldap::Unavailable or ldap::Error when
// the directory fails on the way; nothing read is kept then.
DirectorySnapshot ReadDirectory(ldap::Connection& directory, const DirectorySettings& settings);

// The connection the server reads with: connected, verified and bound as the bind DN.
std::unique_ptr<ldap::Connection> ConnectDirectory(const DirectorySettings& settings, const std::string& password);

}  // namespace plexaro::server

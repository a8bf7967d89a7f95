// A private directory server for the tests: Debian's slapd in a folder of its own, serving
// dc=example,dc=com on a Unix socket there (ldapi) and, with TLS, on a loopback port, run as the
// unprivileged user plexaro-ldap when the tests run as root (scripts/setup makes it; nobody when
// it is missing), stopped when the object goes (killed if it does not stop in time) and, by a
// watchdog, when the test program ends without that (killed outright), its folder removed. Both shapes
// of a company's directory can be loaded: the inetOrgPerson schema and Active Directory's user
// attributes (Debian's msuser schema, on extensibleObject entries). Searches past 100 entries
// must be paged, as large directories demand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "TempDir.h"

namespace plexaro::server::testing {

class Slapd {
public:
    static constexpr const char* kBase = "dc=example,dc=com";
    static constexpr const char* kAdminDn = "cn=admin,dc=example,dc=com";
    static constexpr const char* kAdminPassword = "directory-secret";

    // tlsCertificate/tlsKey: PEM files for ldaps on 127.0.0.1 (none: ldapi only).
    explicit Slapd(const std::string& tlsCertificate = "", const std::string& tlsKey = "");
    ~Slapd();
    Slapd(const Slapd&) = delete;
    Slapd& operator=(const Slapd&) = delete;

    std::string LdapiUri() const;
    std::uint16_t TlsPort() const { return tlsPort_; }
    pid_t Pid() const { return pid_; }
    std::string Folder() const;
    // Adds the entries of an LDIF text as the directory's administrator (ldapadd); throws
    // std::runtime_error with its output when it fails.
    void Add(const std::string& ldif);
    // Applies an LDIF of changes (changetype: add, modify, modrdn, delete) as the administrator.
    void Change(const std::string& ldif);
    // Stops the directory server now (what a directory going away mid-sync looks like).
    void Halt() { StopSlapd(); }

private:
    void Stop();
    void StopSlapd();

    TempDir dir_;
    std::uint16_t tlsPort_ = 0;
    pid_t pid_ = -1;
    pid_t watchdog_ = -1;
    int watchdogInput_ = -1;
};

}  // namespace plexaro::server::testing

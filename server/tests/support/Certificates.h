// Throwaway certificates made when the tests run (nothing of them is kept in the repository): a
// certificate authority the clients trust, one they do not, and server certificates signed by
// them, good and bad.
#pragma once

#include <string>

namespace plexaro::server::testing {

struct KeyPair {
    std::string certificate;  // PEM file
    std::string key;          // PEM file
};

struct TestCertificates {
    std::string authority;       // the trusted CA's certificate (PEM file)
    std::string otherAuthority;  // a CA nobody trusts
    KeyPair server;              // by the trusted CA, for "localhost" and 127.0.0.1, valid now
    KeyPair expired;             // by the trusted CA, for "localhost", expired yesterday
    KeyPair otherHost;           // by the trusted CA, for "groups.example.com" only
    KeyPair untrusted;           // by the other CA, for "localhost"
};

// One set per test program, made on first use and removed when the program ends.
const TestCertificates& Certificates();

}  // namespace plexaro::server::testing

/*
 * Makes a set of X.509 certificates and keys in a temporary folder for the TLS tests. Two
 * self-signed authorities are built in memory first, then Leaf makes each server certificate with
 * a key of its own, has one of the authorities sign it and writes both as PEM files. The set is
 * built once and shared, and callers get only the file paths. A step that is checked and fails
 * throws with the name of the OpenSSL or C call.
 */
#include "Certificates.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "TempDir.h"

namespace plexaro::server::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

// Elliptic-curve keys are quick to make, which helps as one set needs six of them.
Key NewKey() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Require(key != nullptr, "EVP_EC_gen");
    return key;
}

// Takes the value in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension critical. The context names issuer and subject because some values are derived from
// them: "hash" is computed from the subject's public key, which must be set by then.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so the original is freed here.
    X509_EXTENSION_free(extension);
}

// Both pointers are borrowed: whoever fills this in keeps them alive until the certificate is
// signed.
struct Issuer {
    X509* certificate;  // null: self-signed
    EVP_PKEY* key;
};

// validFrom/validTo: days from now.
Certificate Make(const char* commonName, EVP_PKEY* key, const Issuer& issuer, const char* altNames, long validFrom,
                 long validTo, long serial) {
    Certificate certificate(X509_new(), X509_free);
    Require(certificate != nullptr, "X509_new");
    // The field counts from zero, so 2 means version 3, the one that has extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // A null time means now. -1 to 30 is valid today, with a day to spare at the start; -30 to -1
    // ended yesterday.
    X509_time_adj_ex(X509_getm_notBefore(certificate.get()), static_cast<int>(validFrom), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(certificate.get()), static_cast<int>(validTo), 0, nullptr);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Plexaro tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer. Its subject must be filled in before this
    // point, since it is copied as the issuer name.
    X509* signer = issuer.certificate ? issuer.certificate : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    // altNames decides the kind: with names it becomes a server certificate that may not sign
    // others, with null an authority.
    if (altNames) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(certificate.get(), signer, NID_subject_alt_name, altNames);
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    }
    // Comes last because the signature covers every field set above. Success returns the
    // signature's size, hence the test for more than 0.
    Require(X509_sign(certificate.get(), issuer.key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

void WriteCertificate(const std::string& path, X509* certificate) {
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "fopen");
    const bool ok = PEM_write_X509(file, certificate) == 1;
    // Closed before the result is checked, so a failed write does not leak the file.
    std::fclose(file);
    Require(ok, "PEM_write_X509");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "fopen");
    // With no cipher the key is written unencrypted, so it loads without a passphrase.
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    Require(ok, "PEM_write_PrivateKey");
}

KeyPair Leaf(const TempDir& dir, const std::string& name, const Issuer& issuer, const char* altNames, long from,
             long to, long serial) {
    const Key key = NewKey();
    const Certificate certificate = Make("Plexaro test server", key.get(), issuer, altNames, from, to, serial);
    KeyPair pair{dir.File(name + ".crt"), dir.File(name + ".key")};
    WriteCertificate(pair.certificate, certificate.get());
    WriteKey(pair.key, key.get());
    return pair;
}

// Holds the folder as long as the paths into it are in use.
struct Made {
    TempDir dir;
    TestCertificates files;

    Made() {
        // The authorities' keys are never written to disk. They are needed only until the last
        // Leaf call and go when the constructor ends.
        const Key authorityKey = NewKey();
        const Certificate authority = Make("Plexaro test CA", authorityKey.get(), Issuer{nullptr, authorityKey.get()},
                                           nullptr, -1, 30, 1);
        const Key otherKey = NewKey();
        const Certificate other = Make("Plexaro other CA", otherKey.get(), Issuer{nullptr, otherKey.get()}, nullptr,
                                       -1, 30, 2);
        files.authority = dir.File("ca.crt");
        files.otherAuthority = dir.File("other-ca.crt");
        WriteCertificate(files.authority, authority.get());
        WriteCertificate(files.otherAuthority, other.get());
        const Issuer trusted{authority.get(), authorityKey.get()};
        files.server = Leaf(dir, "server", trusted, "DNS:localhost,IP:127.0.0.1", -1, 30, 10);
        // This and the next two each differ from the good certificate in one respect (dates, name
        // or signer), so a refusal has one cause.
        files.expired = Leaf(dir, "expired", trusted, "DNS:localhost,IP:127.0.0.1", -30, -1, 11);
        files.otherHost = Leaf(dir, "other-host", trusted, "DNS:groups.example.com", -1, 30, 12);
        files.untrusted = Leaf(dir, "untrusted", Issuer{other.get(), otherKey.get()}, "DNS:localhost,IP:127.0.0.1",
                               -1, 30, 13);
    }
};

}  // namespace

const TestCertificates& Certificates() {
    // The language runs this initialisation once even when several threads arrive together; if it
    // throws, the next call tries again.
    static const Made made;
    return made.files;
}

}  // namespace plexaro::server::testing

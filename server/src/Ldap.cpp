/*
 * Wraps the LDAP C library in a connection that throws instead of returning codes. The constructor
 * checks the URI, sets the options and connects, with TLS where it applies; Bind and Search then
 * work on the one handle ld_, which the destructor releases. Failures go through Fail, which sorts
 * them into Unavailable and Error, while a refused bind is an ordinary result. EscapeFilterValue
 * prepares outside text for the filters Search takes.
 */
#include "Ldap.h"

// Must stand before ldap.h is included: it hides the library's deprecated functions, so that using
// one does not compile unnoticed.
#define LDAP_DEPRECATED 0
#include <ldap.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace plexaro::server::ldap {
namespace {

// Splits into whole seconds and the rest in microseconds: 1,500 ms gives 1 s and 500,000 us.
timeval TimeVal(std::chrono::milliseconds time) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(time.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(time.count() % 1000 * 1000);
    return value;
}

bool IsUnavailable(int code) {
    return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT || code == LDAP_UNAVAILABLE ||
           code == LDAP_BUSY;
}

std::string HostOf(const std::string& uri) {
    const std::size_t start = uri.find("://");
    if (start == std::string::npos) return "";
    std::string rest = uri.substr(start + 3);
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.rfind(':') == std::string::npos ? rest.size() : rest.rfind(':'));
}

}  // namespace

// Attribute names are compared without regard to case, as LDAP treats them. An absent attribute
// and one without values both give "".
std::string Entry::First(std::string_view name) const {
    for (const auto& [attribute, values] : attributes) {
        if (attribute.size() == name.size() && strncasecmp(attribute.data(), name.data(), name.size()) == 0) {
            return values.empty() ? "" : values.front();
        }
    }
    return "";
}

// Decides whether plain LDAP is acceptable, by the text of the URI alone: no name is looked up, so
// besides ldapi only "localhost", 127.x.x.x and ::1 count as local.
bool IsLocal(const std::string& uri) {
    if (uri.rfind("ldapi://", 0) == 0) return true;
    const std::string host = HostOf(uri);
    if (host == "localhost") return true;
    in_addr v4{};
    // The address comes in network byte order; ntohl brings its first number to the top byte.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Makes a value literal inside a search filter: "a*b" becomes "a\2ab", so the star no longer
// matches anything. A zero byte becomes "\00", without which the filter, passed on as a C string,
// would end there.
std::string EscapeFilterValue(std::string_view value) {
    static const char* const kHex = "0123456789abcdef";
    std::string escaped;
    std::size_t i = 0;
    const auto hex = [&](unsigned char c) {
        escaped.push_back('\\');
        escaped.push_back(kHex[c >> 4]);
        escaped.push_back(kHex[c & 0xF]);
    };
    while (i < value.size()) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c < 0x20 || c == 0x7F) {
            hex(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            escaped.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // A whole UTF-8 sequence as it is; a byte that starts or continues none, escaped.
        const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The lead byte gives the length, and each byte after it must start with the bits 10. C3
        // A9 is kept as it is; E9 as the last byte announces three bytes that are not there and
        // becomes "\e9".
        bool sequence = length > 0 && i + length <= value.size();
        for (std::size_t k = 1; sequence && k < length; ++k) {
            sequence = (static_cast<unsigned char>(value[i + k]) >> 6) == 0x2;
        }
        if (!sequence) {
            hex(c);
            ++i;
            continue;
        }
        escaped.append(value.substr(i, length));
        i += length;
    }
    return escaped;
}

Connection::Connection(const Settings& settings) : settings_(settings) {
    const bool local = IsLocal(settings_.uri);
    const bool ldaps = settings_.uri.rfind("ldaps://", 0) == 0;
    const bool ldapi = settings_.uri.rfind("ldapi://", 0) == 0;
    if (!ldaps && !ldapi && settings_.uri.rfind("ldap://", 0) != 0) {
        throw std::invalid_argument("the directory's URI must start with ldaps://, ldap:// or ldapi://");
    }
    // Checked before anything is sent, so that no bind can put a password on an unencrypted
    // network connection.
    if (!ldaps && !ldapi && !settings_.startTls && !local) {
        throw std::invalid_argument("plain LDAP to " + HostOf(settings_.uri) +
                                    " would carry passwords in clear: use ldaps:// or StartTLS");
    }
    if (const int code = ldap_initialize(&ld_, settings_.uri.c_str()); code != LDAP_SUCCESS) {
        throw std::invalid_argument("the directory's URI cannot be read: " + std::string(ldap_err2string(code)));
    }
    // A constructor that throws gets no destructor call, so from here on the handle has to be
    // released by the catch below.
    try {
        const int version = LDAP_VERSION3;
        ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
        // The library would otherwise follow referrals to other servers on its own.
        ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        const timeval timeout = TimeVal(settings_.timeout);
        ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
        ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &timeout);
        const bool tls = ldaps || (!ldapi && settings_.startTls);
        if (tls) {
            // The certificate must chain to the CA given (or the system's) and name the host.
            const int demand = LDAP_OPT_X_TLS_DEMAND;
            if (ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS) {
                throw Error("cannot require the directory's certificate", LDAP_OTHER);
            }
            if (!settings_.caFile.empty() &&
                ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, settings_.caFile.c_str()) != LDAP_OPT_SUCCESS) {
                throw Error("cannot use the CA file " + settings_.caFile, LDAP_OTHER);
            }
            // Comes after the other TLS options because the new context is built from them; set
            // earlier, it would lack the CA file and the certificate demand. Zero asks for a
            // client's context.
            const int fresh = 0;
            if (ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &fresh) != LDAP_OPT_SUCCESS) {
                throw Error("cannot set up TLS to the directory", LDAP_OTHER);
            }
        }
        if (tls && !ldaps) {
            if (const int code = ldap_start_tls_s(ld_, nullptr, nullptr); code != LDAP_SUCCESS) Fail("StartTLS", code);
        } else {
            // Connects now (ldaps: with the handshake), so that a wrong certificate shows here.
            if (const int code = ldap_connect(ld_); code != LDAP_SUCCESS) Fail("connecting", code);
        }
    } catch (...) {
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
        throw;
    }
}

Connection::~Connection() { ldap_unbind_ext_s(ld_, nullptr, nullptr); }

// Does not return: it throws Unavailable for the codes that mean the directory cannot be reached
// or is busy, otherwise Error with the code. The server's own diagnostic text, if there is one, is
// added in brackets.
void Connection::Fail(const std::string& doing, int code) const {
    std::string message = doing + ": " + ldap_err2string(code);
    char* diagnostic = nullptr;
    if (ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
        if (*diagnostic) message += " (" + std::string(diagnostic) + ")";
        ldap_memfree(diagnostic);
    }
    if (IsUnavailable(code)) throw Unavailable("the directory " + settings_.uri + ": " + message);
    throw Error("the directory " + settings_.uri + ": " + message, code);
}

BindResult Connection::Bind(const std::string& dn, const std::string& password) {
    // A simple bind with a DN and no password is an unauthenticated bind, which a server may
    // answer with success; passed on, it would look like a correct password.
    if (password.empty()) return BindResult::Refused;
    berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    const int code = ldap_sasl_bind_s(ld_, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (code == LDAP_SUCCESS) return BindResult::Ok;
    // Wrong password, unknown DN, and (Active Directory's) disabled, expired or locked accounts.
    if (code == LDAP_INVALID_CREDENTIALS || code == LDAP_INAPPROPRIATE_AUTH || code == LDAP_UNWILLING_TO_PERFORM) {
        return BindResult::Refused;
    }
    Fail("binding", code);
}

// Asks page by page, handing the cookie of each answer back with the next request until it comes
// back empty: 1,200 entries at a page size of 500 take three rounds. Rows are delivered as the
// pages arrive, so when a later page fails the caller has already seen the earlier ones.
void Connection::Search(const std::string& base, Scope scope, const std::string& filter,
                        const std::vector<std::string>& attributes, int pageSize,
                        const std::function<void(const Entry&)>& row) {
    const int ldapScope = scope == Scope::Base ? LDAP_SCOPE_BASE : scope == Scope::OneLevel ? LDAP_SCOPE_ONELEVEL
                                                                                              : LDAP_SCOPE_SUBTREE;
    std::vector<char*> names;
    // The array borrows the caller's strings and must end with a null pointer.
    for (const std::string& name : attributes) names.push_back(const_cast<char*>(name.c_str()));
    names.push_back(nullptr);
    berval cookie{0, nullptr};
    std::string cookieBytes;
    timeval timeout = TimeVal(settings_.timeout);
    while (true) {
        berval current{static_cast<ber_len_t>(cookieBytes.size()), cookieBytes.data()};
        LDAPControl* page = nullptr;
        // The first request carries no cookie. The 1 marks the control as critical: a server that
        // cannot page has to refuse the search rather than ignore the control.
        if (const int code = ldap_create_page_control(ld_, pageSize, cookieBytes.empty() ? nullptr : &current, 1, &page);
            code != LDAP_SUCCESS) {
            Fail("paging", code);
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* result = nullptr;
        const int code = ldap_search_ext_s(ld_, base.c_str(), ldapScope, filter.c_str(), names.data(), 0, controls,
                                           nullptr, &timeout, 0, &result);
        ldap_control_free(page);
        // Frees the message on every way out, including an exception from Fail or from row.
        struct Free {
            LDAPMessage* message;
            ~Free() {
                if (message) ldap_msgfree(message);
            }
        } freeResult{result};
        if (code != LDAP_SUCCESS) Fail("searching " + base, code);
        for (LDAPMessage* entry = ldap_first_entry(ld_, result); entry; entry = ldap_next_entry(ld_, entry)) {
            Entry read;
            if (char* dn = ldap_get_dn(ld_, entry)) {
                read.dn = dn;
                ldap_memfree(dn);
            }
            BerElement* position = nullptr;
            for (char* name = ldap_first_attribute(ld_, entry, &position); name;
                 name = ldap_next_attribute(ld_, entry, position)) {
                std::vector<std::string>& values = read.attributes[name];
                if (berval** all = ldap_get_values_len(ld_, entry, name)) {
                    // Copied by length, not as C strings, since a binary value such as objectGUID
                    // may hold zero bytes.
                    for (berval** value = all; *value; ++value) values.emplace_back((*value)->bv_val, (*value)->bv_len);
                    ldap_value_free_len(all);
                }
                ldap_memfree(name);
            }
            if (position) ber_free(position, 0);
            row(read);
        }
        int status = LDAP_SUCCESS;
        LDAPControl** returned = nullptr;
        // The last argument, 0, leaves the message to freeResult; freeing it here too would
        // release it twice.
        if (const int parsed = ldap_parse_result(ld_, result, &status, nullptr, nullptr, nullptr, &returned, 0);
            parsed != LDAP_SUCCESS) {
            Fail("reading the search's result", parsed);
        }
        struct FreeControls {
            LDAPControl** controls;
            ~FreeControls() {
                if (controls) ldap_controls_free(controls);
            }
        } freeControls{returned};
        if (status != LDAP_SUCCESS) Fail("searching " + base, status);
        LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
        if (!response) return;  // the directory paged no more (it had all in one page)
        ber_int_t estimate = 0;
        if (const int parsedPage = ldap_parse_pageresponse_control(ld_, response, &estimate, &cookie);
            parsedPage != LDAP_SUCCESS) {
            Fail("reading the page's cookie", parsedPage);
        }
        // The cookie is copied because the library's buffer is freed next, while the bytes are
        // needed for the following request.
        cookieBytes.assign(cookie.bv_val ? cookie.bv_val : "", cookie.bv_len);
        if (cookie.bv_val) ber_memfree(cookie.bv_val);
        cookie = berval{0, nullptr};
        if (cookieBytes.empty()) return;
    }
}

}  // namespace plexaro::server::ldap

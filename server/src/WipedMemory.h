// Memory that held what a client sent (a "Login" carries a password) is overwritten before it is
// given back, wherever it was copied: the read buffer, the lines cut from it, the JSON parser's
// own buffers and the values it builds, TLS's record buffers. Freed memory is otherwise read by
// whoever is given it next, and lies in a core dump. The server's C++ code frees through the
// global operator delete, which this library replaces with one that wipes the block first;
// OpenSSL frees through its own functions, which WipeOpenSslMemory replaces likewise.
#pragma once

namespace plexaro::server {

// Call first thing in main, before OpenSSL allocates anything. False when OpenSSL had already
// allocated (its functions cannot be replaced then).
bool WipeOpenSslMemory();

}  // namespace plexaro::server

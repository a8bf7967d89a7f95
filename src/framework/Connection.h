// Advising and unadvising an event sink through the source's IConnectionPointContainer.
#pragma once

#include <windows.h>
#include <ocidl.h>

namespace fw {

// Finds the source's connection point for iid and advises sink on it, storing the cookie.
// With refCount false the reference the source took on the sink is given back, so that the
// connection does not keep the sink alive. Returns false on any failure (nothing thrown).
bool AfxConnectionAdvise(IUnknown* source, REFIID iid, IUnknown* sink, bool refCount, DWORD* cookie);

// Unadvises the connection made with cookie. With refCount false the reference given back at
// advise time is taken again first, since the source releases one. Returns false on failure.
bool AfxConnectionUnadvise(IUnknown* source, REFIID iid, IUnknown* sink, bool refCount, DWORD cookie);

}  // namespace fw

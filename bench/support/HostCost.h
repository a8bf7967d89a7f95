// What a host's calls cost. The reference host answers a call in a few hundred nanoseconds; a
// client's objects are reached through COM, and a call that crosses an apartment (the client's
// objects living on another thread, as an out-of-process or free-threaded client's do) goes
// through a proxy, the channel and a stub. CrossApartmentCallUs measures one such call here, on
// this machine, with the system's own IDispatch proxy; CostlyHost makes every host operation of
// the reference host cost that much more, for as long as it lives.
#pragma once

#include <functional>

namespace bench {

// The median cost, in microseconds, of IDispatch::GetTypeInfoCount on an object of another
// (single-threaded) apartment of this process through its standard proxy; 0 when the call could
// not be set up.
double CrossApartmentCallUs();

// Every reference-host operation spins for perCallUs before it runs (through the fault plan's
// observer), until the object goes.
class CostlyHost {
public:
    explicit CostlyHost(double perCallUs);
    ~CostlyHost();
    CostlyHost(const CostlyHost&) = delete;
    CostlyHost& operator=(const CostlyHost&) = delete;
};

}  // namespace bench

/*
 * Measures what a COM call into another apartment costs and can add such a cost to the reference
 * host's operations. The measurement runs a server thread that marshals an object and pumps
 * messages, while the calling thread times calls through the proxy. CostlyHost takes a cost in the
 * same unit, microseconds, and burns it in an observer.
 */
#include "support/HostCost.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <wrl/client.h>

#include "refhost/Data.h"
#include "refhost/Faults.h"
#include "support/BenchTable.h"

using Microsoft::WRL::ComPtr;

namespace bench {

double CrossApartmentCallUs() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IStream* stream = nullptr;
    DWORD serverThread = 0;
    // The object's apartment: a thread of its own that marshals the object and serves calls.
    std::thread server([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        serverThread = GetCurrentThreadId();
        {
            const ComPtr<IDispatch> object = refhost::MakePlainObject();
            // A null stream tells the caller that marshalling failed; the result is then 0.
            if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object.Get(), &stream))) stream = nullptr;
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before the caller waits
            SetEvent(ready);
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        }
        CoUninitialize();
    });
    WaitForSingleObject(ready, 10000);
    double perCall = 0;
    if (stream) {
        // The proxy is released at the end of this block, while the server thread still pumps
        // messages to serve the release.
        ComPtr<IDispatch> proxy;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch,
                                                     reinterpret_cast<void**>(proxy.GetAddressOf())))) {
            std::vector<double> times;
            for (int round = 0; round < 21; ++round) {
                UINT count = 0;
                const double start = NowMs();
                for (int i = 0; i < 100; ++i) proxy->GetTypeInfoCount(&count);
                // Timing 100 calls together keeps the clock's own cost small. A round of 0.5 ms
                // gives 0.5 * 1000 / 100 = 5 us per call.
                times.push_back((NowMs() - start) * 1000.0 / 100);
            }
            std::sort(times.begin(), times.end());
            // Of 21 sorted rounds this is index 10, the middle one, so a few disturbed rounds do
            // not shift the result.
            perCall = times[times.size() / 2];
        }
    }
    PostThreadMessageW(serverThread, WM_QUIT, 0, 0);
    server.join();
    CloseHandle(ready);
    // S_FALSE, for a thread already initialised, must be balanced too; a failed initialisation
    // must not be.
    if (SUCCEEDED(init)) CoUninitialize();
    return perCall;
}

CostlyHost::CostlyHost(double perCallUs) {
    const double perCallMs = perCallUs / 1000.0;
    refhost::Faults().SetObserver([perCallMs](const std::string&) {
        const double until = NowMs() + perCallMs;
        // Spins because a sleep is far too coarse for microseconds.
        while (NowMs() < until) {
        }
    });
}

CostlyHost::~CostlyHost() { refhost::Faults().SetObserver(nullptr); }

}  // namespace bench

/*
 * Both calls look the connection point up afresh and hold it only for their duration; with
 * refCount false they offset the reference the source takes at advise and drops at unadvise.
 */
#include "framework/Connection.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace fw {
namespace {

ComPtr<IConnectionPoint> FindPoint(IUnknown* source, REFIID iid) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (!source ||
        FAILED(source->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(container.GetAddressOf()))) ||
        !container || FAILED(container->FindConnectionPoint(iid, point.GetAddressOf()))) {
        return nullptr;
    }
    return point;
}

}  // namespace

bool AfxConnectionAdvise(IUnknown* source, REFIID iid, IUnknown* sink, bool refCount, DWORD* cookie) {
    if (!sink || !cookie) return false;
    ComPtr<IConnectionPoint> point = FindPoint(source, iid);
    if (!point || FAILED(point->Advise(sink, cookie))) return false;
    // Only after success, as a failed Advise leaves no reference to give back. A sink at 1 goes to
    // 2 in Advise and returns to 1 here.
    if (!refCount) sink->Release();
    return true;
}

bool AfxConnectionUnadvise(IUnknown* source, REFIID iid, IUnknown* sink, bool refCount, DWORD cookie) {
    if (!sink) return false;
    ComPtr<IConnectionPoint> point = FindPoint(source, iid);
    if (!point) return false;
    // Taken before Unadvise, whose release could otherwise bring the sink's count to 0.
    if (!refCount) sink->AddRef();
    if (FAILED(point->Unadvise(cookie))) {
        if (!refCount) sink->Release();
        return false;
    }
    return true;
}

}  // namespace fw

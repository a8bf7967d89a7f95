/*
 * Reads one entry of a host record as text or as a number; both readers throw on a failed result,
 * so no default stands in for a missing entry.
 */
#include "hostcall/DataEntry.h"

#include "framework/ComError.h"

namespace hostcall {

fw::Bstr ReadString(IZEBCData* data, std::wstring_view key) {
    fw::Require(data, IID_IZEBCData);
    const fw::Bstr k(key);
    fw::Bstr value;
    fw::Check(data->GetString(k.get(), value.Out()), IID_IZEBCData);
    return value;
}

LONG ReadLong(IZEBCData* data, std::wstring_view key) {
    fw::Require(data, IID_IZEBCData);
    const fw::Bstr k(key);
    LONG value = 0;
    fw::Check(data->GetLong(k.get(), &value), IID_IZEBCData);
    return value;
}

}  // namespace hostcall

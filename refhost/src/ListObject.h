// The host's lists (data, department and user lists): Count and Item over a fixed vector, numbered
// from a chosen first index; an index outside the list is DISP_E_BADINDEX.
#pragma once

#include <windows.h>

#include <vector>

#include <wrl/client.h>

#include "Internal.h"
#include "refhost/ComObject.h"

namespace refhost::detail {

template <class ListItf, class ItemItf>
class ListObject final : public DispatchObject<ListItf> {
public:
    // countOp and itemOp: the operation names of Count and Item (string literals).
    ListObject(std::vector<Microsoft::WRL::ComPtr<ItemItf>> items, LONG first, const char* countOp,
               const char* itemOp)
        : m_items(std::move(items)), m_first(first), m_countOp(countOp), m_itemOp(itemOp) {}

    const std::vector<Microsoft::WRL::ComPtr<ItemItf>>& Items() const { return m_items; }

    HRESULT STDMETHODCALLTYPE Count(LONG* count) override {
        return Operation(
            m_countOp,
            [&] {
                *count = static_cast<LONG>(m_items.size());
                return S_OK;
            },
            count);
    }
    HRESULT STDMETHODCALLTYPE Item(LONG index, ItemItf** item) override {
        return Operation(
            m_itemOp,
            [&] {
                const long long at = static_cast<long long>(index) - m_first;
                if (at < 0 || at >= static_cast<long long>(m_items.size())) return DISP_E_BADINDEX;
                return m_items[static_cast<size_t>(at)].CopyTo(item);
            },
            item);
    }

private:
    const std::vector<Microsoft::WRL::ComPtr<ItemItf>> m_items;
    const LONG m_first;
    const char* const m_countOp;
    const char* const m_itemOp;
};

}  // namespace refhost::detail

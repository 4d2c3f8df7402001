// A COM enumerator (IEnumXxx) over a fixed list of items, for the few lists
// the control hands out: its verbs, its connection points and their
// connections. Each enumerator owns copies of the items, made by the
// policy's copy and released by its clear; handed-out items are copies the
// caller releases.
//
// Threads: apartment model, like the objects that create enumerators.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <vector>

#include "control/com/module.h"

namespace quelvar::com {

// Policy: static void copy(Item &to, const Item &from); static void clear(Item &).
template <class Enum, class Item, class Policy> class Enumerator final : public Enum {
public:
    // A new enumerator over copies of `items`, queried for `iid`.
    static HRESULT create(const std::vector<Item> &items, REFIID iid, void **object) {
        auto *enumerator = new (std::nothrow) Enumerator(items, 0);
        if (enumerator == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = enumerator->QueryInterface(iid, object);
        enumerator->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Enum))) {
            *object = static_cast<Enum *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item *items, ULONG *fetched) override {
        if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG taken = 0;
        while (taken < count && position_ < items_.size()) Policy::copy(items[taken++], items_[position_++]);
        if (fetched) *fetched = taken;
        return taken == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const std::size_t left = items_.size() - position_;
        const bool all = count <= left;
        position_ += all ? count : left;
        return all ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum **clone) override {
        if (clone == nullptr) return E_POINTER;
        *clone = new (std::nothrow) Enumerator(items_, position_);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    Enumerator(const std::vector<Item> &items, std::size_t position) : items_(items.size()), position_(position) {
        for (std::size_t i = 0; i < items.size(); ++i) Policy::copy(items_[i], items[i]);
        object_created();
    }
    ~Enumerator() {
        for (Item &item : items_) Policy::clear(item);
        object_destroyed();
    }

    std::atomic<ULONG> references_{1};
    std::vector<Item> items_;
    std::size_t position_;
};

} // namespace quelvar::com

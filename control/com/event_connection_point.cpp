#include "control/com/event_connection_point.h"

#include <olectl.h>

#include "control/com/enumerator.h"
#include "control/com/identifiers.h"

namespace quelvar::com {
namespace {

struct ConnectionCopy {
    static void copy(CONNECTDATA &to, const CONNECTDATA &from) {
        to = from;
        if (to.pUnk) to.pUnk->AddRef();
    }
    static void clear(CONNECTDATA &item) {
        if (item.pUnk) item.pUnk->Release();
        item.pUnk = nullptr;
    }
};
using ConnectionEnumerator = Enumerator<IEnumConnections, CONNECTDATA, ConnectionCopy>;

} // namespace

EventConnectionPoint::~EventConnectionPoint() {
    for (auto &sink : sinks_) sink.second->Release();
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE EventConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG STDMETHODCALLTYPE EventConnectionPoint::Release() { return owner_->Release(); }

HRESULT STDMETHODCALLTYPE EventConnectionPoint::GetConnectionInterface(IID *iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = DIID__DQuelvarEvents;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer **container) {
    if (container == nullptr) return E_POINTER;
    *container = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::Advise(IUnknown *sink, DWORD *cookie) {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    IUnknown *held = nullptr;
    if (FAILED(sink->QueryInterface(DIID__DQuelvarEvents, reinterpret_cast<void **>(&held))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&held)))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    sinks_.emplace_back(next_cookie_, held);
    *cookie = next_cookie_++;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::Unadvise(DWORD cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->first == cookie) {
            IUnknown *sink = it->second;
            sinks_.erase(it);
            sink->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::EnumConnections(IEnumConnections **connections) {
    if (connections == nullptr) return E_POINTER;
    std::vector<CONNECTDATA> items;
    for (const auto &sink : sinks_) items.push_back(CONNECTDATA{sink.second, sink.first});
    return ConnectionEnumerator::create(items, IID_IEnumConnections, reinterpret_cast<void **>(connections));
}

} // namespace quelvar::com

// The connection point of the event interface _DQuelvarEvents. The control
// fires no events: sinks can connect and disconnect, and are held until
// they disconnect or the control goes away. Part of the control object: its
// references are the control's.
//
// Threads: apartment model (the control's).
#pragma once

#include <ocidl.h>

#include <utility>
#include <vector>

namespace quelvar::com {

class EventConnectionPoint final : public IConnectionPoint {
public:
    explicit EventConnectionPoint(IConnectionPointContainer *owner) : owner_(owner) {}
    ~EventConnectionPoint();
    EventConnectionPoint(const EventConnectionPoint &) = delete;
    EventConnectionPoint &operator=(const EventConnectionPoint &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer **container) override;
    // Takes any sink that offers _DQuelvarEvents or IDispatch.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown *sink, DWORD *cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **connections) override;

private:
    IConnectionPointContainer *owner_;
    std::vector<std::pair<DWORD, IUnknown *>> sinks_; // cookie, held reference
    DWORD next_cookie_ = 1;
};

} // namespace quelvar::com

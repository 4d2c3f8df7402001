// Construction, destruction and interface lookup of the control object.
#include "control/com/control.h"

#include <new>

#include "control/com/identifiers.h"
#include "control/com/module.h"
#include "control/core/library_binding.h"

namespace quelvar::com {

HRESULT QuelvarControl::create(REFIID iid, void **object) {
    auto *control = new (std::nothrow) QuelvarControl();
    if (control == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = control->QueryInterface(iid, object);
    control->Release();
    return result;
}

QuelvarControl::QuelvarControl() : extent_{kExtentHimetric, kExtentHimetric}, events_(this) {
    object_created();
    // Shows its messages when the library or an export is missing; the
    // control is created all the same, and its methods then answer with
    // the control's own code for a missing entry.
    bind_master_library();
}

QuelvarControl::~QuelvarControl() {
    if (window_ != nullptr) InPlaceDeactivate();
    object_destroyed();
}

HRESULT STDMETHODCALLTYPE QuelvarControl::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    void *found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID__DQuelvar)) {
        found = static_cast<IDispatch *>(this);
    } else if (IsEqualIID(iid, IID_IOleObject)) {
        found = static_cast<IOleObject *>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject)) {
        found = static_cast<IOleInPlaceObject *>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject)) {
        found = static_cast<IOleInPlaceActiveObject *>(this);
    } else if (IsEqualIID(iid, IID_IOleControl)) {
        found = static_cast<IOleControl *>(this);
    } else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2)) {
        found = static_cast<IViewObject2 *>(this);
    } else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStreamInit)) {
        found = static_cast<IPersistStreamInit *>(this);
    } else if (IsEqualIID(iid, IID_IPersistPropertyBag)) {
        found = static_cast<IPersistPropertyBag *>(this);
    } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
        found = static_cast<IProvideClassInfo2 *>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        found = static_cast<IConnectionPointContainer *>(this);
    } else if (IsEqualIID(iid, IID_ISpecifyPropertyPages)) {
        found = static_cast<ISpecifyPropertyPages *>(this);
    }
    *object = found;
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE QuelvarControl::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE QuelvarControl::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

} // namespace quelvar::com

#include "control/com/class_factory.h"

#include "control/com/module.h"

namespace quelvar::com {

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    lock_module(true);
    return 2;
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    lock_module(false);
    return 1;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown *outer, REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    lock_module(lock != FALSE);
    return S_OK;
}

} // namespace quelvar::com

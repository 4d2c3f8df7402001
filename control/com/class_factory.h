// The class factory of one class of the module. The factories are static
// objects; each reference handed out counts as a lock on the module, so that
// the module stays loaded while a client holds a factory.
//
// Threads: any thread.
#pragma once

#include <unknwn.h>

namespace quelvar::com {

class ClassFactory final : public IClassFactory {
public:
    // Creates a new object and queries it for `iid`.
    using Create = HRESULT (*)(REFIID iid, void **object);
    explicit ClassFactory(Create create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Aggregation is not offered (CLASS_E_NOAGGREGATION).
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    Create create_;
};

} // namespace quelvar::com

// Persistence: the control has no properties; a stream or a property bag
// holds only its version (1.0: major in the high word), as "_Version" in a
// property bag. A version loaded is accepted whatever it says.
#include "control/com/control.h"

#include "control/com/identifiers.h"

namespace quelvar::com {
namespace {

constexpr const wchar_t *kVersionProperty = L"_Version";

} // namespace

HRESULT STDMETHODCALLTYPE QuelvarControl::GetClassID(CLSID *clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_Quelvar;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::IsDirty() { return S_FALSE; }

HRESULT STDMETHODCALLTYPE QuelvarControl::InitNew() { return S_OK; }

HRESULT STDMETHODCALLTYPE QuelvarControl::Load(LPSTREAM stream) {
    if (stream == nullptr) return E_POINTER;
    ULONG version = 0, read = 0;
    const HRESULT result = stream->Read(&version, sizeof version, &read);
    if (FAILED(result)) return result;
    return read == sizeof version ? S_OK : STG_E_READFAULT;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Save(LPSTREAM stream, BOOL) {
    if (stream == nullptr) return E_POINTER;
    const ULONG version = kPersistedVersion;
    ULONG written = 0;
    const HRESULT result = stream->Write(&version, sizeof version, &written);
    if (FAILED(result)) return result;
    return written == sizeof version ? S_OK : STG_E_WRITEFAULT;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetSizeMax(ULARGE_INTEGER *size) {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = sizeof(ULONG);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Load(IPropertyBag *bag, IErrorLog *log) {
    if (bag == nullptr) return E_POINTER;
    VARIANT version;
    VariantInit(&version);
    version.vt = VT_I4;
    // A bag without the version (an <object> tag without parameters, say)
    // is fine as well: there is nothing else to load.
    bag->Read(kVersionProperty, &version, log);
    VariantClear(&version);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Save(IPropertyBag *bag, BOOL, BOOL) {
    if (bag == nullptr) return E_POINTER;
    VARIANT version;
    VariantInit(&version);
    version.vt = VT_I4;
    version.lVal = static_cast<LONG>(kPersistedVersion);
    return bag->Write(kVersionProperty, &version);
}

} // namespace quelvar::com

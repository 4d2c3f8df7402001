// What a container learns about the control: its class information, its
// event interface (through the connection point container) and its one
// property page.
#include "control/com/control.h"

#include <vector>

#include "control/com/enumerator.h"
#include "control/com/identifiers.h"
#include "control/com/type_library.h"

namespace quelvar::com {
namespace {

struct PointCopy {
    static void copy(IConnectionPoint *&to, IConnectionPoint *const &from) {
        to = from;
        if (to) to->AddRef();
    }
    static void clear(IConnectionPoint *&item) {
        if (item) item->Release();
        item = nullptr;
    }
};
using PointEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint *, PointCopy>;

} // namespace

HRESULT STDMETHODCALLTYPE QuelvarControl::GetClassInfo(ITypeInfo **info) {
    if (info == nullptr) return E_POINTER;
    return load_type_info(CLSID_Quelvar, info);
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetGUID(DWORD kind, GUID *guid) {
    if (guid == nullptr) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID__DQuelvarEvents;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::EnumConnectionPoints(IEnumConnectionPoints **points) {
    if (points == nullptr) return E_POINTER;
    const std::vector<IConnectionPoint *> items{&events_};
    return PointEnumerator::create(items, IID_IEnumConnectionPoints, reinterpret_cast<void **>(points));
}

HRESULT STDMETHODCALLTYPE QuelvarControl::FindConnectionPoint(REFIID iid, IConnectionPoint **point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!IsEqualIID(iid, DIID__DQuelvarEvents)) return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetPages(CAUUID *pages) {
    if (pages == nullptr) return E_POINTER;
    pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = kPropertyPageClsid;
    return S_OK;
}

} // namespace quelvar::com

#include "control/com/type_library.h"

#include <ole2.h>

#include "control/com/com_ptr.h"
#include "control/com/identifiers.h"
#include "control/com/module.h"

namespace quelvar::com {

HRESULT load_type_library(ITypeLib **library) {
    if (library == nullptr) return E_POINTER;
    if (SUCCEEDED(LoadRegTypeLib(LIBID_QuelvarLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, library))) {
        return S_OK;
    }
    return LoadTypeLibEx(module_path().c_str(), REGKIND_NONE, library);
}

HRESULT load_type_info(REFGUID guid, ITypeInfo **info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    ComPtr<ITypeLib> library;
    const HRESULT result = load_type_library(library.put());
    if (FAILED(result)) return result;
    return library->GetTypeInfoOfGuid(guid, info);
}

} // namespace quelvar::com

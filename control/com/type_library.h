// Access to the type library QuelvarLib for the objects of the module.
//
// Threads: any thread.
#pragma once

#include <oaidl.h>

namespace quelvar::com {

// Version 1.0 of QuelvarLib as registered; when it is not registered (an
// object made straight from the module), the module's own resource.
HRESULT load_type_library(ITypeLib **library);

// The description of the type with this GUID in QuelvarLib.
HRESULT load_type_info(REFGUID guid, ITypeInfo **info);

} // namespace quelvar::com

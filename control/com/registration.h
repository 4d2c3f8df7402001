// Self-registration of the module: the type library, the control class and
// the property page class. Neither direction creates an object or touches
// the master library.
//
// Threads: any thread (registry and type library functions only).
#pragma once

#include <windows.h>

namespace quelvar::com {

// Registers the type library from the module's own resource (else
// SELFREG_E_TYPELIB), then both classes (else SELFREG_E_CLASS). S_OK.
HRESULT register_server();

// Unregisters the type library (version 1.0, locale 0x0409) and removes
// every key register_server wrote for the classes. The class keys are
// removed also when the type library cannot be unregistered (then the
// result is SELFREG_E_TYPELIB), so that a partial registration can always
// be cleaned up. SELFREG_E_CLASS when a class key cannot be removed.
HRESULT unregister_server();

} // namespace quelvar::com

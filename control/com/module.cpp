// The module's entry points: DllMain and the four exports of an in-process
// COM server. Loading the module does nothing but remember its instance: the
// master library is bound only when a control object is created.
#include "control/com/module.h"

#include <ole2.h>
#include <olectl.h>

#include <atomic>

#include "control/com/class_factory.h"
#include "control/com/control.h"
#include "control/com/control_window.h"
#include "control/com/identifiers.h"
#include "control/com/property_page.h"
#include "control/com/registration.h"

namespace quelvar::com {
namespace {

HINSTANCE instance = nullptr;
std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

ClassFactory control_factory(&QuelvarControl::create);
ClassFactory page_factory(&QuelvarPropertyPage::create);

} // namespace

HINSTANCE module_instance() { return instance; }

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void object_created() { live_objects.fetch_add(1); }
void object_destroyed() { live_objects.fetch_sub(1); }
void lock_module(bool lock) { server_locks.fetch_add(lock ? 1 : -1); }
bool module_in_use() { return live_objects.load() != 0 || server_locks.load() != 0; }

std::wstring resource_string(UINT id) {
    const wchar_t *text = nullptr;
    // With a zero buffer size LoadStringW points into the resource itself.
    const int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return {};
    return std::wstring(text, static_cast<std::size_t>(length));
}

wchar_t *task_string(const std::wstring &text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto *copy = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
    if (copy) CopyMemory(copy, text.c_str(), bytes);
    return copy;
}

} // namespace quelvar::com

using namespace quelvar::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        instance = module;
        DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        unregister_control_window_class();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualCLSID(clsid, CLSID_Quelvar)) return control_factory.QueryInterface(iid, object);
    if (IsEqualCLSID(clsid, kPropertyPageClsid)) return page_factory.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return module_in_use() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() { return register_server(); }

STDAPI DllUnregisterServer() { return unregister_server(); }

#include "control/com/registration.h"

#include <ole2.h>
#include <olectl.h>

#include <string>

#include "control/com/com_ptr.h"
#include "control/com/identifiers.h"
#include "control/com/module.h"
#include "control/com/resource_ids.h"

namespace quelvar::com {
namespace {

std::wstring guid_text(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// Writes the string `value` as the value `name` (null: the default value)
// of HKEY_CLASSES_ROOT\`key`, creating the key.
bool set_value(const std::wstring &key, const wchar_t *name, const std::wstring &value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LONG result =
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

// Removes HKEY_CLASSES_ROOT\`key` with everything below it; a key that is
// not there counts as removed.
bool remove_tree(const std::wstring &key) {
    const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return false;
    const LONG removed = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

// The keys of one class: CLSID\{...} with its server, and the ProgID.
bool register_class(REFCLSID clsid, const wchar_t *prog_id, const std::wstring &name, const std::wstring &path) {
    const std::wstring key = L"CLSID\\" + guid_text(clsid);
    return set_value(key, nullptr, name) && set_value(key + L"\\InprocServer32", nullptr, path) &&
           set_value(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
           set_value(key + L"\\ProgID", nullptr, prog_id) && set_value(prog_id, nullptr, name) &&
           set_value(std::wstring(prog_id) + L"\\CLSID", nullptr, guid_text(clsid));
}

// What a container looks for in a control: the Control mark, the toolbox
// picture, the status bits, the type library and its version.
bool register_control_extras(const std::wstring &path) {
    const std::wstring key = L"CLSID\\" + guid_text(CLSID_Quelvar);
    const std::wstring status = std::to_wstring(kMiscStatus);
    const std::wstring version = std::to_wstring(kTypeLibMajor) + L"." + std::to_wstring(kTypeLibMinor);
    return set_value(key + L"\\Control", nullptr, L"") &&
           set_value(key + L"\\ToolboxBitmap32", nullptr, path + L", " + std::to_wstring(IDB_TOOLBOX)) &&
           set_value(key + L"\\MiscStatus", nullptr, L"0") && set_value(key + L"\\MiscStatus\\1", nullptr, status) &&
           set_value(key + L"\\TypeLib", nullptr, guid_text(LIBID_QuelvarLib)) &&
           set_value(key + L"\\Version", nullptr, version);
}

bool unregister_class(REFCLSID clsid, const wchar_t *prog_id) {
    const bool class_removed = remove_tree(L"CLSID\\" + guid_text(clsid));
    const bool prog_id_removed = remove_tree(prog_id);
    return class_removed && prog_id_removed;
}

} // namespace

HRESULT register_server() {
    const std::wstring path = module_path();
    if (path.empty()) return SELFREG_E_TYPELIB;

    std::wstring library_path = path; // RegisterTypeLib takes a writable string
    ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put())) ||
        FAILED(RegisterTypeLib(library.get(), library_path.data(), nullptr))) {
        return SELFREG_E_TYPELIB;
    }

    const bool control_registered =
        register_class(CLSID_Quelvar, kControlProgId, resource_string(IDS_CONTROL_TYPE_NAME), path) &&
        register_control_extras(path);
    const bool page_registered =
        control_registered &&
        register_class(kPropertyPageClsid, kPropertyPageProgId, resource_string(IDS_PROPERTY_PAGE_NAME), path);
    return page_registered ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_server() {
    const bool library_removed =
        SUCCEEDED(UnRegisterTypeLib(LIBID_QuelvarLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, kTypeLibSysKind));
    const bool control_removed = unregister_class(CLSID_Quelvar, kControlProgId);
    const bool page_removed = unregister_class(kPropertyPageClsid, kPropertyPageProgId);
    if (!library_removed) return SELFREG_E_TYPELIB;
    return control_removed && page_removed ? S_OK : SELFREG_E_CLASS;
}

} // namespace quelvar::com

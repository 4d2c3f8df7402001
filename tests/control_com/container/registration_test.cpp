// Self-registration in this process, with the master library beside the
// control: every key a container needs, none left after unregistering, and
// the master library never loaded. Runs before the control is registered
// for the other tests (control_com.registration).
#include <gtest/gtest.h>

#include <optional>

#include "container/test_support.h"

namespace container {
namespace {

constexpr const wchar_t *kControlKey = L"CLSID\\{D22DBB4F-2342-45AD-8820-829363479173}";
constexpr const wchar_t *kPageKey = L"CLSID\\{8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}";
constexpr const wchar_t *kLibraryId = L"{35B05F8A-BAB5-4C75-A3F1-E1CEEAACCD25}";

std::optional<std::wstring> value_of(const std::wstring &key, const wchar_t *name = nullptr) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

bool key_exists(const std::wstring &key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

using ServerFunction = HRESULT(STDAPICALLTYPE *)();

ServerFunction export_of(HMODULE module, const char *name) {
    return reinterpret_cast<ServerFunction>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

TEST(Registration, WritesEveryKeyAndRemovesThemAllWithoutLoadingTheMasterLibrary) {
    ASSERT_EQ(GetModuleHandleW(L"Tarnvik.dll"), nullptr);
    HMODULE module = LoadLibraryW(L"Quelvar.ocx");
    ASSERT_NE(module, nullptr);
    wchar_t path_buffer[MAX_PATH] = {};
    GetModuleFileNameW(module, path_buffer, MAX_PATH);
    const std::wstring path = path_buffer;
    const ServerFunction register_server = export_of(module, "DllRegisterServer");
    const ServerFunction unregister_server = export_of(module, "DllUnregisterServer");
    ASSERT_NE(register_server, nullptr);
    ASSERT_NE(unregister_server, nullptr);

    ASSERT_EQ(register_server(), S_OK);
    EXPECT_EQ(value_of(kControlKey), L"Quelvar Control");
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\InprocServer32"), path);
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\ProgID"), L"Quelvar.QuelvarCtrl.1");
    EXPECT_TRUE(key_exists(std::wstring(kControlKey) + L"\\Control"));
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\ToolboxBitmap32"), path + L", 1");
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\MiscStatus\\1"), L"131473"); // 0x20191
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\TypeLib"), kLibraryId);
    EXPECT_EQ(value_of(std::wstring(kControlKey) + L"\\Version"), L"1.0");
    EXPECT_EQ(value_of(L"Quelvar.QuelvarCtrl.1"), L"Quelvar Control");
    EXPECT_EQ(value_of(L"Quelvar.QuelvarCtrl.1\\CLSID"), L"{D22DBB4F-2342-45AD-8820-829363479173}");
    EXPECT_EQ(value_of(kPageKey), L"Quelvar Property Page");
    EXPECT_EQ(value_of(std::wstring(kPageKey) + L"\\InprocServer32"), path);
    EXPECT_EQ(value_of(std::wstring(kPageKey) + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(value_of(std::wstring(kPageKey) + L"\\ProgID"), L"Quelvar.QuelvarPropPage.1");
    EXPECT_EQ(value_of(L"Quelvar.QuelvarPropPage.1\\CLSID"), L"{8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}");

    DWORD status = 0;
    EXPECT_EQ(OleRegGetMiscStatus(CLSID_Quelvar, DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Quelvar.QuelvarPropPage.1", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kPropertyPageClsid));
    BSTR library_path = nullptr;
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_QuelvarLib, 1, 0, 0x0409, &library_path), S_OK);
    EXPECT_EQ(std::wstring(library_path), path);
    SysFreeString(library_path);
    EXPECT_EQ(value_of(L"Interface\\{555E8FFE-9345-4BC5-952B-C92333452144}\\TypeLib"), kLibraryId);

    ASSERT_EQ(unregister_server(), S_OK);
    const std::wstring removed[] = {kControlKey,
                                    kPageKey,
                                    L"Quelvar.QuelvarCtrl.1",
                                    L"Quelvar.QuelvarPropPage.1",
                                    L"TypeLib\\" + std::wstring(kLibraryId),
                                    L"Interface\\{555E8FFE-9345-4BC5-952B-C92333452144}",
                                    L"Interface\\{9174B6A7-DC15-4C4E-AB4D-5B42FB590E16}"};
    for (const std::wstring &key : removed) {
        EXPECT_FALSE(key_exists(key)) << narrow(key);
    }
    // Nothing left to remove: the type library cannot be unregistered again.
    EXPECT_EQ(unregister_server(), SELFREG_E_TYPELIB);

    EXPECT_EQ(GetModuleHandleW(L"Tarnvik.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"Zandrel.dll"), nullptr);
}

} // namespace
} // namespace container

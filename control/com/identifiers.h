// Identifiers of the control module: the GUIDs of the type library, the
// dispatch interfaces and the control class (written by widl from
// quelvar.idl), the property page's class identifier, the ProgIDs and the
// fixed settings that registration, class factories and objects share.
#pragma once

#include <windows.h>

#include <ole2.h>

extern "C" {
extern const IID LIBID_QuelvarLib;
extern const IID DIID__DQuelvar;
extern const IID DIID__DQuelvarEvents;
extern const CLSID CLSID_Quelvar;
}

namespace quelvar::com {

// The property page class (not in the type library).
extern const CLSID kPropertyPageClsid;

inline constexpr const wchar_t *kControlProgId = L"Quelvar.QuelvarCtrl.1";
inline constexpr const wchar_t *kPropertyPageProgId = L"Quelvar.QuelvarPropPage.1";

inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
inline constexpr LCID kTypeLibLocale = 0x0409;
#if defined(_WIN64)
inline constexpr SYSKIND kTypeLibSysKind = SYS_WIN64;
#else
inline constexpr SYSKIND kTypeLibSysKind = SYS_WIN32;
#endif

// Visible at run time, placed in its site before anything else, active
// in place while visible, never linked from inside, redrawn on resize.
inline constexpr DWORD kMiscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                                     OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
static_assert(kMiscStatus == 0x20191);

// The control's size in HIMETRIC units (13 mm square), whatever is asked.
inline constexpr LONG kExtentHimetric = 1300;

// What persistence stores: the version 1.0 as major in the high word.
inline constexpr ULONG kPersistedVersion = MAKELONG(kTypeLibMinor, kTypeLibMajor);

} // namespace quelvar::com

// Automation strings on Windows: oleaut32's own, so that hosts can free what
// the control hands them and the other way round.
#include "platform/bstr/bstr.h"

#include <windows.h>
#include <oleauto.h>

#include <limits>

namespace platform {

Bstr sys_alloc_string(const OleChar *text) { return ::SysAllocString(text); }

Bstr sys_alloc_string_len(const OleChar *text, uint32_t length) { return ::SysAllocStringLen(text, length); }

void sys_free_string(Bstr text) { ::SysFreeString(text); }

uint32_t sys_string_len(Bstr text) { return ::SysStringLen(text); }

uint32_t sys_string_byte_len(Bstr text) { return ::SysStringByteLen(text); }

Bstr bstr_from_ansi(std::string_view text) {
    if (text.empty()) return ::SysAllocStringLen(nullptr, 0);
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    const int bytes = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    if (units <= 0) return nullptr;
    Bstr result = ::SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (result == nullptr) return nullptr;
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, result, units);
    return result;
}

std::string ansi_from_bstr(Bstr text) {
    const UINT length = ::SysStringLen(text);
    if (length == 0 || length > static_cast<UINT>(std::numeric_limits<int>::max())) return {};
    const int units = static_cast<int>(length);
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string result(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, units, result.data(), bytes, nullptr, nullptr);
    return result;
}

} // namespace platform

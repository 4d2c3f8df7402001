#include "control/core/method_support.h"

namespace quelvar::detail {

std::string ansi_text(Bstr text) {
    std::string ansi = platform::ansi_from_bstr(text);
    ansi.resize(std::string_view(ansi.c_str()).size());
    return ansi;
}

void clear_string(Bstr *output) {
    if (output == nullptr) return;
    platform::sys_free_string(*output);
    *output = nullptr;
}

void store_string(Bstr *output, std::string_view text) {
    if (output == nullptr) return;
    platform::sys_free_string(*output);
    *output = platform::bstr_from_ansi(text);
}

} // namespace quelvar::detail

// The character encodings data sheets come in: UTF-8, as CiA 306 asks, or
// the Windows code page 1252 of many editors. Names and texts are served as
// UTF-8 either way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eds {

// Position of the first byte that is not part of valid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view text);

// Windows-1252 text as UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control characters of the
// same number, as web browsers read them.
std::string utf8_from_windows1252(std::string_view text);

} // namespace eds

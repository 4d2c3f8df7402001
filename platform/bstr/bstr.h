// Automation strings (BSTR) for the control, the same on every system.
//
// A BSTR points at UTF-16 text that is preceded by its length in bytes
// (32 bits, without the terminator) and followed by one zero code unit. On
// Windows the functions forward to oleaut32 (SysAllocString and friends), so
// strings cross into and out of automation hosts unchanged; elsewhere a small
// allocator of this layer builds the same layout. The null BSTR is the empty
// string everywhere.
//
// Threads: every function may be called from any thread; a string itself is
// not shared and belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

#if defined(_WIN32)
using OleChar = wchar_t; // OLECHAR: 16 bits on Windows
#else
using OleChar = char16_t;
#endif
static_assert(sizeof(OleChar) == 2, "automation strings hold UTF-16 code units");

using Bstr = OleChar *;

// New string with a copy of the zero-terminated `text`. Null when `text` is
// null or memory is short.
Bstr sys_alloc_string(const OleChar *text);

// New string of `length` code units copied from `text`, plus the terminator.
// `text` may be null: the units are then zero. Null when memory is short.
Bstr sys_alloc_string_len(const OleChar *text, uint32_t length);

// Releases a string made by this layer (or by the host's oleaut32 on
// Windows). Null is accepted and ignored.
void sys_free_string(Bstr text);

// Length in code units, from the stored byte length; 0 for null.
uint32_t sys_string_len(Bstr text);

// Length in bytes as stored before the text; 0 for null.
uint32_t sys_string_byte_len(Bstr text);

// ---- ANSI text ---------------------------------------------------------------
// The control works on the ANSI text of its string arguments and builds ANSI
// text for its results. On Windows that is the system's ANSI code page
// (CP_ACP); elsewhere ISO 8859-1 stands in for it: byte b is code unit b.

// New string holding `text` converted from ANSI. Null when memory is short;
// an empty `text` gives an allocated empty string.
Bstr bstr_from_ansi(std::string_view text);

// The whole string (all sys_string_len units, zero units included) as ANSI
// text. Units with no ANSI form become '?'. Null gives "".
std::string ansi_from_bstr(Bstr text);

// Owns one string and frees it on destruction.
class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(Bstr text) : text_(text) {}
    ~UniqueBstr() { sys_free_string(text_); }
    UniqueBstr(UniqueBstr &&other) noexcept : text_(other.release()) {}
    UniqueBstr &operator=(UniqueBstr &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueBstr(const UniqueBstr &) = delete;
    UniqueBstr &operator=(const UniqueBstr &) = delete;

    Bstr get() const { return text_; }
    // For functions that write a BSTR* output: the held string stays in place
    // as the in-value and is replaced by whatever the function stores.
    Bstr *out() { return &text_; }
    Bstr release() {
        Bstr text = text_;
        text_ = nullptr;
        return text;
    }
    void reset(Bstr text = nullptr) {
        if (text != text_) sys_free_string(text_);
        text_ = text;
    }

private:
    Bstr text_ = nullptr;
};

} // namespace platform

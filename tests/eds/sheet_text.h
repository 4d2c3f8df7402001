// Small data sheet texts for the reader's tests: one object in a list, so
// that each case shows only the rule it is about.
#pragma once

#include <string>
#include <string_view>

namespace eds::test {

// "[OptionalObjects]" naming 0x2000, then "[2000]" with `body` (lines of
// its own, each ending with a newline) after its ParameterName. The body
// starts on line 6.
inline std::string OneObject(std::string_view body) {
    return "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n[2000]\nParameterName=Object\n" + std::string(body);
}

// A VAR 0x2000 of data type `type` with DefaultValue `value` (line 8).
inline std::string OneVar(unsigned type, std::string_view value) {
    return OneObject("DataType=" + std::to_string(type) + "\nAccessType=rw\nDefaultValue=" + std::string(value) +
                     "\n");
}

} // namespace eds::test

// The line structure of a data sheet: sections ([name]) holding keys
// (name=value), comment lines (; or #), blank lines; LF or CR LF line ends.
// Names are kept as written and compared without regard to case. Names and
// values are views into the text, which must outlive the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace eds {

struct IniKey {
    std::string_view name;  // as written
    std::string_view value; // blanks around it removed
    unsigned line = 0;
};

struct IniSection {
    std::string_view name; // between the brackets, blanks removed
    unsigned line = 0;
    std::vector<IniKey> keys; // in file order
};

struct IniDocument {
    std::vector<IniSection> sections; // in file order
    // Lower-case section name -> positions in `sections` (several when a
    // name is repeated).
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
};

struct IniProblem {
    unsigned line = 0;
    std::string problem;
};

// Splits `text` into sections and keys, or gives the first line that is
// neither a section header, a key, a comment nor blank.
std::optional<IniDocument> parse_ini(std::string_view text, IniProblem &problem);

} // namespace eds

// The line structure of a data sheet: sections ([name]) holding keys
// (name=value), comment lines (; or #), blank lines; LF or CR LF line ends.
// Comments after a value are the caller's business: text values keep them.
// Names are kept as written and compared without regard to case. Names and
// values are views into the text, which must outlive the document.
#pragma once

#include <cstddef>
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

struct IniProblems {
    std::vector<IniProblem> errors;   // lines that have no reading
    std::vector<IniProblem> warnings; // lines read with an assumption
    bool not_text = false;            // a NUL character ended the reading
};

// Splits `text` into sections and keys. A line that is neither a section
// header, a key, a comment nor blank is an error and is skipped, and so are
// the keys under a header that cannot be read; a key before the first
// section and text after a header are ignored with a warning. A NUL
// character ends the reading with one error: the text is no text file.
IniDocument parse_ini(std::string_view text, IniProblems &problems);

} // namespace eds

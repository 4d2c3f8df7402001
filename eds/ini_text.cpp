#include "eds/ini_text.h"

#include "eds/text_util.h"

namespace eds {

std::optional<IniDocument> parse_ini(std::string_view text, IniProblem &problem) {
    IniDocument doc;
    // A byte order mark may open a file saved as UTF-8.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    unsigned line = 0;
    auto fail = [&](std::string why) -> std::optional<IniDocument> {
        problem = {line, std::move(why)};
        return std::nullopt;
    };
    // One look for a NUL over the whole text; only the lines up to it matter.
    const std::size_t nul = text.find('\0');
    const std::string_view before_nul = text.substr(0, nul);
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (nul != std::string_view::npos && raw.data() + raw.size() > before_nul.data() + before_nul.size())
            return fail("NUL character: not a text file");
        const std::string_view content = trim(raw);
        if (content.empty() || content.front() == ';' || content.front() == '#') continue;

        if (content.front() == '[') {
            const std::size_t close = content.find(']');
            if (close == std::string_view::npos) return fail("section header without ']'");
            if (close + 1 != content.size()) return fail("text after the section header: " + excerpt(content.substr(close + 1)));
            const std::string_view name = trim(content.substr(1, close - 1));
            if (name.empty()) return fail("empty section name");
            doc.by_name[lower(name)].push_back(doc.sections.size());
            doc.sections.push_back({name, line, {}});
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return fail("neither a section header, a key=value line nor a comment: " + excerpt(content));
        const std::string_view key = trim(content.substr(0, equals));
        if (key.empty()) return fail("key name missing before '='");
        if (doc.sections.empty()) return fail("key " + excerpt(key) + " before the first section");
        doc.sections.back().keys.push_back({key, trim(content.substr(equals + 1)), line});
    }
    return doc;
}

} // namespace eds

#include "eds/ini_text.h"

#include "eds/text_util.h"

namespace eds {

IniDocument parse_ini(std::string_view text, IniProblems &problems) {
    IniDocument doc;
    // A byte order mark may open a file saved as UTF-8.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    unsigned line = 0;
    auto error = [&](std::string why) { problems.errors.push_back({line, std::move(why)}); };
    auto warn = [&](std::string why) { problems.warnings.push_back({line, std::move(why)}); };
    // One look for a NUL over the whole text; only the lines up to it matter.
    const std::size_t nul = text.find('\0');
    const std::string_view before_nul = text.substr(0, nul);
    bool in_section = false; // false before the first header and under one that cannot be read
    bool warned_before_first = false;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (nul != std::string_view::npos && raw.data() + raw.size() > before_nul.data() + before_nul.size()) {
            error("NUL character: not a text file");
            problems.not_text = true;
            return doc;
        }
        const std::string_view content = trim(raw);
        if (content.empty() || content.front() == ';' || content.front() == '#') continue;

        if (content.front() == '[') {
            in_section = false;
            const std::size_t close = content.find(']');
            if (close == std::string_view::npos) {
                error("section header without ']': " + excerpt(content) + " (its keys are skipped)");
                continue;
            }
            const std::string_view name = trim(content.substr(1, close - 1));
            if (name.empty()) {
                error("empty section name (its keys are skipped)");
                continue;
            }
            const std::string_view after = trim(content.substr(close + 1));
            if (!after.empty() && after.front() != ';' && after.front() != '#')
                warn("text after the section header ignored: " + excerpt(after));
            doc.by_name[lower(name)].push_back(doc.sections.size());
            doc.sections.push_back({name, line, {}});
            in_section = true;
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            error("neither a section header, a key=value line nor a comment: " + excerpt(content));
            continue;
        }
        const std::string_view key = trim(content.substr(0, equals));
        if (key.empty()) {
            error("key name missing before '='");
            continue;
        }
        if (!in_section) {
            if (doc.sections.empty() && !warned_before_first) {
                warn("key " + excerpt(key) + " before the first section ignored");
                warned_before_first = true;
            }
            continue;
        }
        doc.sections.back().keys.push_back({key, trim(content.substr(equals + 1)), line});
    }
    return doc;
}

} // namespace eds

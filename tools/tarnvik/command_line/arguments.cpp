#include "command_line/arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "command_line/exit_status.h"
#include "tarnvik/tarnvik.h"

namespace cli {

Arguments Arguments::Parse(const std::vector<std::string> &words, const std::vector<OptionRule> &rules) {
    Arguments arguments;
    bool options_end = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (options_end || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (word == "--" && !options_end) options_end = true;
            else if (word == "-h") arguments.values_["help"] = {""};
            else arguments.positional_.push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule &r) { return name == r.name; });
        if (rule == rules.end()) UsageError("unknown option --" + name);
        std::string value;
        if (!rule->takes_value) {
            if (equals != std::string::npos) UsageError("option --" + name + " takes no value");
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else {
            if (i + 1 >= words.size()) UsageError("option --" + name + " needs a value");
            value = words[++i];
        }
        std::vector<std::string> &values = arguments.values_[name];
        if (!rule->repeatable) values.clear();
        values.push_back(std::move(value));
    }
    return arguments;
}

std::optional<std::string> Arguments::value(const std::string &name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> Arguments::values(const std::string &name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

std::set<std::string> Arguments::given() const {
    std::set<std::string> names;
    for (const auto &[name, value] : values_) names.insert(name);
    return names;
}

void Arguments::AllowOnly(const std::string &command, const std::set<std::string> &allowed) const {
    for (const auto &[name, value] : values_)
        if (!allowed.count(name)) UsageError("option --" + name + " does not apply to " + command);
}

namespace {
bool parse_magnitude(const std::string &text, size_t start, uint64_t &value) {
    int base = 10;
    if (text.size() > start + 2 && text[start] == '0' && (text[start + 1] == 'x' || text[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (start >= text.size()) return false;
    const char *first = text.data() + start;
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, base);
    return error == std::errc() && end == last;
}
} // namespace

uint64_t ParseUnsigned(const std::string &text, uint64_t max, const std::string &what) {
    uint64_t value = 0;
    if (!parse_magnitude(text, 0, value)) UsageError("bad " + what + " '" + text + "': not a number");
    if (value > max) UsageError("bad " + what + " '" + text + "': above " + std::to_string(max));
    return value;
}

int64_t ParseSigned(const std::string &text, int64_t min, int64_t max, const std::string &what) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!parse_magnitude(text, negative ? 1 : 0, magnitude))
        UsageError("bad " + what + " '" + text + "': not a number");
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    if (magnitude > limit)
        UsageError("bad " + what + " '" + text + "': outside " + std::to_string(min) + ".." + std::to_string(max));
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

uint8_t ParseNodeId(const std::string &text) {
    uint64_t value = 0;
    if (!parse_magnitude(text, 0, value) || value < 1 || value > 127)
        UsageError("bad node id '" + text + "': a node id is 1..127");
    return static_cast<uint8_t>(value);
}

uint16_t ParseIndex(const std::string &text) { return static_cast<uint16_t>(ParseUnsigned(text, 0xFFFF, "index")); }

uint8_t ParseSubIndex(const std::string &text) { return static_cast<uint8_t>(ParseUnsigned(text, 0xFF, "sub-index")); }

uint32_t ParseCobId(const std::string &text) {
    return static_cast<uint32_t>(ParseUnsigned(text, 0x1FFFFFFF, "COB-ID"));
}

double ParseSeconds(const std::string &text, const std::string &what) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > 1e7)
        UsageError("bad " + what + " '" + text + "': a number of seconds above 0");
    return value;
}

std::vector<uint8_t> ParseNodeList(const std::string &text, const std::string &what) {
    std::vector<uint8_t> ids;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        uint8_t first = 0, last = 0;
        if (dash == std::string::npos) {
            first = last = ParseNodeId(item);
        } else {
            first = ParseNodeId(item.substr(0, dash));
            last = ParseNodeId(item.substr(dash + 1));
            if (last < first) UsageError("bad " + what + " '" + item + "': the range runs backwards");
        }
        for (unsigned id = first; id <= last; ++id) ids.push_back(static_cast<uint8_t>(id));
        start = comma + 1;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void ParsePort(const std::string &text, uint8_t &board, uint8_t &port) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) UsageError("bad port '" + text + "': write it as BOARD.PORT, e.g. 0.1");
    uint64_t b = 0, p = 0;
    if (!parse_magnitude(text.substr(0, dot), 0, b) || !parse_magnitude(text.substr(dot + 1), 0, p) || b > 7 ||
        p < 1 || p > 4)
        UsageError("bad port '" + text + "': board 0..7, port 1..4");
    board = static_cast<uint8_t>(b);
    port = static_cast<uint8_t>(p);
}

void ParseBaud(const std::string &text, uint8_t &index, uint32_t &bits_per_second) {
    struct Rate {
        const char *name;
        uint32_t bits;
        uint8_t index;
    };
    static constexpr Rate kRates[] = {
        {"1M", 1000000, DOV_BAUD_1M},    {"800k", 800000, DOV_BAUD_800K}, {"500k", 500000, DOV_BAUD_500K},
        {"250k", 250000, DOV_BAUD_250K}, {"125k", 125000, DOV_BAUD_125K}, {"50k", 50000, DOV_BAUD_50K},
        {"20k", 20000, DOV_BAUD_20K},    {"10k", 10000, DOV_BAUD_10K},
    };
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Rate &rate : kRates) {
        std::string name = rate.name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == name || lower == std::to_string(rate.bits)) {
            index = rate.index;
            bits_per_second = rate.bits;
            return;
        }
    }
    UsageError("bad bit rate '" + text + "': one of 1M, 800k, 500k, 250k, 125k, 50k, 20k, 10k");
}

std::vector<std::string> SplitLine(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size()) word += line[++i];
            else if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) UsageError("unterminated quote");
    if (in_word) words.push_back(word);
    return words;
}

} // namespace cli

// Command lines: options and positional words, and the parsers of the
// numbers that commands take (node ids, indexes, COB-IDs, durations).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

// One option of the tool: --name, with a value (--name VALUE or --name=VALUE)
// or as a flag. A repeatable option keeps every value given, in order;
// others keep the last.
struct OptionRule {
    const char *name;
    bool takes_value;
    bool repeatable = false;
};

// What a command line holds once options are taken out: options may stand
// anywhere; "--" ends them.
class Arguments {
public:
    // Splits `words`; unknown options are usage errors.
    static Arguments Parse(const std::vector<std::string> &words, const std::vector<OptionRule> &rules);

    const std::vector<std::string> &positional() const { return positional_; }
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;  // the last given
    std::vector<std::string> values(const std::string &name) const;    // every one given
    // Names of the options given, in no particular order.
    std::set<std::string> given() const;
    // Fails for any option given that is not in `allowed` ("--for does not apply to read").
    void AllowOnly(const std::string &command, const std::set<std::string> &allowed) const;
    void Remove(const std::string &name) { values_.erase(name); }

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::vector<std::string>> values_;
};

// Numbers: decimal, or hexadecimal with 0x. Each fails with a usage error
// naming `what` when the text is not a number in range.
uint64_t ParseUnsigned(const std::string &text, uint64_t max, const std::string &what);
int64_t ParseSigned(const std::string &text, int64_t min, int64_t max, const std::string &what);

uint8_t ParseNodeId(const std::string &text);   // 1..127
uint16_t ParseIndex(const std::string &text);   // 0..0xFFFF
uint8_t ParseSubIndex(const std::string &text); // 0..0xFF
// A COB-ID: 11-bit (up to 0x7FF) or 29-bit (up to 0x1FFFFFFF).
uint32_t ParseCobId(const std::string &text);
// Seconds, with a fraction ("2", "0.5"); above 0.
double ParseSeconds(const std::string &text, const std::string &what);
// "2,3,5", "1-64", "2,10-12": node ids 1..127, ascending, without repeats.
std::vector<uint8_t> ParseNodeList(const std::string &text, const std::string &what);
// "B.P": board 0..7, port 1..4.
void ParsePort(const std::string &text, uint8_t &board, uint8_t &port);
// "1M", "800k", "500k", "250k", "125k", "50k", "20k", "10k" (also in bit/s):
// the baud index of the configuration record and the bit rate.
void ParseBaud(const std::string &text, uint8_t &index, uint32_t &bits_per_second);

// Splits one line of a session into words: blanks separate, double quotes
// group (a backslash escapes the next character inside them).
std::vector<std::string> SplitLine(const std::string &line);

} // namespace cli

#include "gateway/ascii_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "canopen/frame.h"
#include "canopen/nmt.h"
#include "canopen/sdo_aborts.h"
#include "command_line/exit_status.h"
#include "command_line/value_types.h"
#include "eds/numbers.h"
#include "gateway/ascii_errors.h"
#include "gateway/base64.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/zandrel.h"

#ifndef TARNVIK_TOOL_VERSION
#define TARNVIK_TOOL_VERSION "0.0"
#endif

namespace cli::gateway {
namespace {

constexpr uint32_t kAbortTimedOut = 0x05040000;        // SDO protocol timed out
constexpr uint32_t kAbortTypeLength = 0x06070010;      // data type does not match, length does not match
constexpr uint32_t kAbortGeneralError = 0x08000000;

// Why a line is answered with an error rather than a result.
struct Refusal {
    std::string answer;  // "ERROR: 101 #Syntax error"
};

[[noreturn]] void refuse(AsciiError error) {
    throw Refusal{"ERROR: " + std::to_string(static_cast<unsigned>(error)) + " #" + AsciiErrorText(error)};
}

[[noreturn]] void refuse_abort(uint32_t code) {
    char text[24];
    std::snprintf(text, sizeof text, "ERROR: 0x%08X", code);
    throw Refusal{std::string(text) + " #" + canopen::AbortText(code)};
}

struct Token {
    std::string text;
    bool quoted = false;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blanks separate tokens; "double quotes" group ("" inside stands for one
// quote); '#' at the start of a token begins a comment. False on a quote
// that is not closed or not followed by a blank.
bool tokenize(const std::string &line, std::vector<Token> &tokens) {
    size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        token.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                token.text += line[i++];
            }
            if (!closed || (i < line.size() && !blank(line[i]))) return false;
        } else {
            while (i < line.size() && !blank(line[i])) token.text += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A whole number (decimal, 0x hex, leading-0 octal); nothing for anything else.
std::optional<uint64_t> number_of(const Token &token) {
    if (token.quoted || token.text.empty() || token.text[0] == '-' || token.text[0] == '+') return std::nullopt;
    std::string problem;
    const auto expression = eds::parse_integer(token.text, false, problem);
    if (!expression || expression->constant.negative) return std::nullopt;
    return expression->constant.magnitude;
}

uint64_t number_or_refuse(const Token &token, uint64_t max) {
    const auto value = number_of(token);
    if (!value || *value > max) refuse(AsciiError::Syntax);
    return *value;
}

bool is_number_token(const Token &token) {
    return !token.quoted && !token.text.empty() && std::isdigit(static_cast<unsigned char>(token.text[0]));
}

// A type of the gateway: a tool token, an unsigned shown in hex (x8..x64),
// or plain bytes (hex).
struct GatewayType {
    enum class Form { Tool, HexNumber, Bytes } form = Form::Tool;
    std::optional<ValueType> tool;
    unsigned size = 0;  // fixed size in bytes; 0 for variable
};

std::optional<GatewayType> find_type(const std::string &token) {
    GatewayType type;
    if (token == "hex") {
        type.form = GatewayType::Form::Bytes;
        return type;
    }
    if (token == "x8" || token == "x16" || token == "x32" || token == "x64") {
        type.form = GatewayType::Form::HexNumber;
        type.size = static_cast<unsigned>(std::stoul(token.substr(1)) / 8);
        return type;
    }
    if (auto tool = FindType(token)) {
        type.tool = tool;
        type.size = tool->size;
        return type;
    }
    return std::nullopt;
}

std::string spaced_hex(const std::vector<uint8_t> &data) {
    std::string text;
    for (size_t i = 0; i < data.size(); ++i) text += (i ? " " : "") + HexString(&data[i], 1);
    return text;
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string format_value(const GatewayType &type, const std::vector<uint8_t> &data) {
    switch (type.form) {
    case GatewayType::Form::Bytes: return spaced_hex(data);
    case GatewayType::Form::HexNumber: {
        char text[24];
        std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(type.size * 2),
                      static_cast<unsigned long long>(LittleEndian(data.data(), data.size())));
        return text;
    }
    case GatewayType::Form::Tool: break;
    }
    switch (type.tool->kind) {
    case TypeKind::Boolean: return data[0] ? "1" : "0";
    case TypeKind::VisibleString: {
        size_t size = data.size();
        while (size > 0 && data[size - 1] == 0) --size;
        return quoted(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    case TypeKind::OctetString:
    case TypeKind::UnicodeString:
    case TypeKind::Domain: return Base64Encode(data);
    default: return FormatValue(type.tool, data);
    }
}

std::vector<uint8_t> parse_value(const GatewayType &type, const std::vector<Token> &words, uint8_t node) {
    if (type.form == GatewayType::Form::Bytes) {
        std::string joined;
        for (const Token &word : words) joined += word.text;
        auto bytes = ParseHex(joined);
        if (!bytes || bytes->empty()) refuse(AsciiError::Syntax);
        return *bytes;
    }
    if (words.size() != 1) refuse(AsciiError::Syntax);
    const std::string &text = words[0].text;
    if (type.form == GatewayType::Form::HexNumber) {
        try {
            return ParseInteger(text, type.size, false, "x", node);
        } catch (const Failure &) {
            refuse(AsciiError::Syntax);
        }
    }
    switch (type.tool->kind) {
    case TypeKind::VisibleString: return std::vector<uint8_t>(text.begin(), text.end());
    case TypeKind::OctetString:
    case TypeKind::UnicodeString:
    case TypeKind::Domain: {
        auto bytes = Base64Decode(text);
        if (!bytes) refuse(AsciiError::Syntax);
        return *bytes;
    }
    default:
        try {
            return ParseValue(*type.tool, text, node);
        } catch (const Failure &) {
            refuse(AsciiError::Syntax);
        }
    }
}

// The answer of a failed job. `sdo`: a node that does not answer is an SDO
// time-out, as an SDO client reports it.
[[noreturn]] void refuse_failure(const Failure &failure, bool sdo) {
    if (failure.abort_code()) refuse_abort(*failure.abort_code());
    if (const auto code = failure.code()) {
        switch (*code) {
        case DOV_ERR_NODE_STOPPED: refuse(AsciiError::WrongNmtState);
        case ZANDREL_ERR_DEVICE_LOST: refuse(AsciiError::BusOff);
        default: break;
        }
    }
    switch (failure.status()) {
    case Exit::NoAnswer:
        if (sdo) refuse_abort(kAbortTimedOut);
        refuse(AsciiError::TimeOut);
    case Exit::Abort: refuse_abort(kAbortGeneralError);
    case Exit::Driver: refuse(AsciiError::CanInit);
    case Exit::Usage: refuse(AsciiError::Syntax);
    default: refuse(AsciiError::InternalState);
    }
}

// Runs `job` on the session and waits for it; its failure becomes the answer.
void run(SharedSession &service, bool sdo, SharedSession::Job job) {
    try {
        service.Run(std::move(job));
    } catch (const Failure &failure) {
        refuse_failure(failure, sdo);
    } catch (const std::bad_alloc &) {
        refuse(AsciiError::OutOfMemory);
    } catch (const std::exception &) {
        refuse(AsciiError::InternalState);
    }
}

struct NmtWord {
    const char *word;
    uint8_t command;
};
namespace nmt = canopen::nmt::command;
constexpr NmtWord kNmtWords[] = {{"start", nmt::kStart},
                                 {"stop", nmt::kStop},
                                 {"preop", nmt::kEnterPreOperational},
                                 {"preoperational", nmt::kEnterPreOperational}};

void send_nmt(Session &session, uint8_t node, uint8_t command) {
    // The master's own service for the nodes it knows (it records their
    // state); a plain NMT frame for the others: NMT is never confirmed.
    if (session.master_running() && (node == 0 || session.added_nodes().count(node))) {
        Check(DOV_NMTChangeState(session.pa(), node, command), "NMT");
    } else {
        const uint8_t data[2] = {command, node};
        session.SendRaw(MakeFrame(canopen::kNmtCommandId, data, 2));
    }
    if (command == nmt::kResetNode || command == nmt::kResetCommunication) {
        if (node == 0) session.ForgetAllNodes();
        else session.ForgetNode(node);
    }
}

} // namespace

uint16_t NetOfPort(uint8_t board, uint8_t port) { return static_cast<uint16_t>(board * 4 + port); }

AsciiClient::AsciiClient(SharedSession &service)
    : service_(service), net_(NetOfPort(service.options().board, service.options().port)), default_net_(net_) {}

std::string AsciiClient::Answer(const std::string &raw) {
    const size_t start = raw.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || raw[start] == '#') return "";
    std::string rest = raw.substr(start);
    std::string prefix;
    try {
        if (rest[0] == '[') {
            const size_t close = rest.find(']');
            if (close == std::string::npos) refuse(AsciiError::Syntax);
            const auto sequence = number_of(Token{rest.substr(1, close - 1)});
            if (!sequence || *sequence > 0xFFFFFFFFu) refuse(AsciiError::Syntax);
            prefix = "[" + std::to_string(*sequence) + "] ";
            rest.erase(0, close + 1);
        }
        std::vector<Token> tokens;
        if (!tokenize(rest, tokens)) refuse(AsciiError::Syntax);

        // [[net] node] before the command: numbers, up to two.
        std::vector<uint64_t> numbers;
        size_t at = 0;
        while (at < tokens.size() && is_number_token(tokens[at])) {
            if (numbers.size() == 2) refuse(AsciiError::Syntax);
            numbers.push_back(number_or_refuse(tokens[at++], 0xFFFFFFFFu));
        }
        if (at == tokens.size()) refuse(AsciiError::Syntax);
        const std::string command = lower(tokens[at].text);
        const std::vector<Token> args(tokens.begin() + static_cast<std::ptrdiff_t>(at) + 1, tokens.end());

        // Commands of a net: [net] command.
        if (command == "set" || command == "info" || command == "help") {
            if (numbers.size() > 1) refuse(AsciiError::Syntax);
            const uint64_t net = numbers.empty() ? default_net_ : numbers[0];
            if (net != net_) refuse(AsciiError::UnsupportedNet);
            const std::string what = args.empty() ? "" : lower(args[0].text);
            if (command == "help") {
                if (args.size() > 1 || (!what.empty() && what != "datatype" && what != "datatypes"))
                    refuse(AsciiError::Syntax);
                return prefix + HelpText(!what.empty());
            }
            if (command == "info") {
                if (what != "version" || args.size() != 1) refuse(AsciiError::RequestNotSupported);
                // Vendor-ID, product code, revision (the tool's major.minor),
                // serial number, gateway class, protocol version, implementation.
                unsigned major = 0, minor = 0;
                std::sscanf(TARNVIK_TOOL_VERSION, "%u.%u", &major, &minor);
                char text[160];
                std::snprintf(text, sizeof text, "0x00000000 0x00000000 0x%04X%04X 0x00000000 1 3.0 tarnvik-%s",
                              major & 0xFFFF, minor & 0xFFFF, TARNVIK_TOOL_VERSION);
                return prefix + text;
            }
            if (args.size() != 2) refuse(what == "network" || what == "node" || what == "sdo_timeout" ||
                                                 what == "sdo_block"
                                             ? AsciiError::Syntax
                                             : AsciiError::RequestNotSupported);
            if (what == "network") {
                const uint64_t value = number_or_refuse(args[1], 0xFFFF);
                if (value != net_) refuse(AsciiError::UnsupportedNet);
                default_net_ = static_cast<uint16_t>(value);
            } else if (what == "node") {
                const uint64_t value = number_or_refuse(args[1], 0xFFFFFFFFu);
                if (value < 1 || value > 127) refuse(AsciiError::UnsupportedNode);
                default_node_ = static_cast<int>(value);
            } else if (what == "sdo_timeout") {
                const uint64_t value = number_or_refuse(args[1], 0xFFFF);
                if (value == 0) refuse(AsciiError::Syntax);
                run(service_, false, [value](Session &session) { session.SetSdoTimeout(static_cast<uint16_t>(value)); });
            } else if (what == "sdo_block") {
                const uint64_t value = number_or_refuse(args[1], 1);
                block_ = value ? BlockUse::Always : BlockUse::Never;
            } else {
                refuse(AsciiError::RequestNotSupported);
            }
            return prefix + "OK";
        }

        // Commands of a node: [[net] node] command.
        const bool sdo = command == "r" || command == "read" || command == "w" || command == "write";
        const bool nmt = command == "start" || command == "stop" || command == "preop" ||
                         command == "preoperational" || command == "reset";
        if (!sdo && !nmt) refuse(AsciiError::RequestNotSupported);
        const uint64_t net = numbers.size() == 2 ? numbers[0] : default_net_;
        if (net != net_) refuse(AsciiError::UnsupportedNet);
        if (numbers.empty() && default_node_ < 0) refuse(AsciiError::NoDefaultNode);
        const uint64_t node_number = numbers.empty() ? static_cast<uint64_t>(default_node_) : numbers.back();
        if (node_number > 127 || (sdo && node_number == 0)) refuse(AsciiError::UnsupportedNode);
        const auto node = static_cast<uint8_t>(node_number);

        if (nmt) {
            uint8_t nmt_command = 0;
            if (command == "reset") {
                const std::string what = args.empty() ? "" : lower(args[0].text);
                if (args.size() != 1) refuse(AsciiError::Syntax);
                if (what == "node") nmt_command = nmt::kResetNode;
                else if (what == "comm" || what == "communication") nmt_command = nmt::kResetCommunication;
                else refuse(AsciiError::Syntax);
            } else {
                if (!args.empty()) refuse(AsciiError::Syntax);
                for (const NmtWord &word : kNmtWords)
                    if (command == word.word) nmt_command = word.command;
            }
            run(service_, false, [node, nmt_command](Session &session) { send_nmt(session, node, nmt_command); });
            return prefix + "OK";
        }

        const bool reading = command[0] == 'r';
        if (args.size() < 2 || (reading && args.size() > 3) || (!reading && args.size() < 4)) refuse(AsciiError::Syntax);
        const auto index = static_cast<uint16_t>(number_or_refuse(args[0], 0xFFFF));
        const auto sub = static_cast<uint8_t>(number_or_refuse(args[1], 0xFF));
        std::optional<GatewayType> type;
        if (args.size() >= 3) {
            type = find_type(lower(args[2].text));
            if (!type || args[2].quoted) refuse(AsciiError::Syntax);
        } else if (const eds::DataSheet *sheet = service_.sheets().Of(node)) {
            // No type given: the data sheet's, where a token stands for it.
            if (const eds::SubObject *entry = sheet->entry(index, sub))
                if (const auto tool = TypeOfCode(entry->type->code)) type = GatewayType{GatewayType::Form::Tool, tool, tool->size};
        }
        const BlockUse block = block_;
        if (reading) {
            std::vector<uint8_t> data;
            const bool domain = type && type->tool && type->tool->kind == TypeKind::Domain;
            run(service_, true, [&data, node, index, sub, block, domain](Session &session) {
                session.AddNode(node);
                data = UploadObject(session, node, index, sub, block, domain);
            });
            if (!type) return prefix + spaced_hex(data);
            if (type->size != 0 && data.size() != type->size) refuse_abort(kAbortTypeLength);
            if (data.empty() && type->tool && type->tool->kind == TypeKind::Boolean) refuse_abort(kAbortTypeLength);
            return prefix + format_value(*type, data);
        }
        const std::vector<Token> value_words(args.begin() + 3, args.end());
        const std::vector<uint8_t> data = parse_value(*type, value_words, node);
        run(service_, true, [&data, node, index, sub, block](Session &session) {
            session.AddNode(node);
            DownloadObject(session, node, index, sub, data, block);
        });
        return prefix + "OK";
    } catch (const Refusal &refusal) {
        return prefix + refusal.answer;
    } catch (const std::bad_alloc &) {
        return prefix + "ERROR: 600 #" + AsciiErrorText(AsciiError::OutOfMemory);
    }
}

std::string HelpText(bool datatypes) {
    if (datatypes)
        return "Data types:\n"
               "b                  boolean (0, 1)\n"
               "u8 u16 u24 u32 u40 u48 u56 u64, i8 i16 i24 i32 i40 i48 i56 i64\n"
               "                   unsigned and signed integers (decimal, 0x hex, leading-0 octal)\n"
               "x8 x16 x32 x64     unsigned integers shown in hex\n"
               "r32 r64            reals\n"
               "t                  time of day, 2024-05-01T12:30:00.250 (UTC)\n"
               "td                 time difference in seconds, 90.5\n"
               "vs                 visible string, \"double quoted\" when it has blanks (\"\" for a quote)\n"
               "os us d            octet string, unicode string (UTF-16LE), domain: base64\n"
               "hex                bytes as hex pairs, blanks between them allowed";
    return "Commands, each line \"[<sequence>]\" followed by:\n"
           "[[<net>] <node>] r[ead] <index> <subindex> [<datatype>]     SDO upload\n"
           "[[<net>] <node>] w[rite] <index> <subindex> <datatype> <value>  SDO download\n"
           "[[<net>] <node>] start | stop | preop[erational]             NMT (node 0: all nodes)\n"
           "[[<net>] <node>] reset node | reset comm[unication]          NMT resets\n"
           "[<net>] set network <net> | set node <node>                  defaults of this client\n"
           "[<net>] set sdo_timeout <ms>                                 the port's SDO time-out\n"
           "[<net>] set sdo_block 0|1                                    block transfers off or on\n"
           "[<net>] info version                                         versions\n"
           "help [datatype]                                              this text, the data types\n"
           "Answers: \"[<sequence>]\" OK | <value> | ERROR: 0x<abort code> | ERROR: <code>\n"
           "<net> is board x 4 + port (0.1 is net 1); '#' starts a comment.";
}

} // namespace cli::gateway

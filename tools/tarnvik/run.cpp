#include "run.h"

#include <cstdio>
#include <memory>

#include "command_line/arguments.h"
#include "commands/commands.h"
#include "session/data_sheets.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "command_line/output.h"
#include "platform/console/console.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/zandrel.h"

#ifndef TARNVIK_TOOL_VERSION
#define TARNVIK_TOOL_VERSION "0.0"
#endif

namespace cli {
namespace {

SessionOptions session_options(const Arguments &args) {
    SessionOptions options;
    if (auto port = args.value("port")) ParsePort(*port, options.board, options.port);
    if (auto baud = args.value("baud")) ParseBaud(*baud, options.baud_index, options.bits_per_second);
    if (auto timeout = args.value("timeout")) {
        options.timeout_ms = static_cast<uint16_t>(ParseUnsigned(*timeout, 65535, "--timeout"));
        if (options.timeout_ms == 0) UsageError("bad --timeout '0': at least 1 ms");
    }
    if (auto nodes = args.value("sim-nodes")) options.sim_nodes = ParseNodeList(*nodes, "--sim-nodes");
    if (auto count = args.value("sim-unconfigured"))
        options.sim_unconfigured = static_cast<unsigned>(ParseUnsigned(*count, 127, "--sim-unconfigured"));
    options.show_frames = args.has("frames");
    options.reconnect = args.has("reconnect");
    if (auto log = args.value("log")) {
        if (log->empty()) UsageError("--log needs a file name");
        options.log_file = *log;
    }
    return options;
}

Format output_format(const Arguments &args) {
    const auto format = args.value("format");
    if (!format || *format == "text") return Format::Text;
    if (*format == "json") return Format::Json;
    UsageError("bad --format '" + *format + "': text or json");
}

std::string version_text() {
    const uint16_t driver = CAN_GetDllVersion();
    char text[128];
    std::snprintf(text, sizeof text, "tarnvik %s (master library %.1f, board driver %u.%u)", TARNVIK_TOOL_VERSION,
                  DOV_GetVersion(), driver >> 8, driver & 0xFF);
    return text;
}

void report(Output &out, const Failure &failure) {
    out.Note(failure.what());
    if (failure.usage_hint()) out.Error("Try 'tarnvik --help'.\n");
}

// Runs one command line of the tool or of the shell. `opener` gives the
// session when the command needs one.
int run_command(const Command &command, const Arguments &args, Output &out, const Context::SessionOpener &opener,
                const DataSheets &sheets, const SessionOptions &options, bool in_shell) {
    if (args.has("help")) {
        std::fputs(CommandHelp(command).c_str(), out.out());
        return 0;
    }
    std::vector<std::string> words(args.positional().begin() + 1, args.positional().end());
    Context context(opener, out, args, std::move(words), sheets);
    context.session_options = &options;
    context.in_shell = in_shell;
    try {
        command.run(context);
    } catch (const Failure &failure) {
        // A real port's device that went away, said in words.
        if (failure.code() != ZANDREL_ERR_DEVICE_LOST) throw;
        throw Failure(Exit::Driver, "adapter on " + std::to_string(options.board) + "." + std::to_string(options.port) +
                                        " lost: " + failure.what());
    }
    return 0;
}

std::set<std::string> allowed_options(const Command &command, bool with_session_options) {
    std::set<std::string> allowed = command.options;
    allowed.insert("help");
    if (with_session_options) allowed.insert(SessionOptionNames().begin(), SessionOptionNames().end());
    return allowed;
}

bool read_line(std::FILE *in, std::string &line) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in) && Interrupted()) {
                std::clearerr(in);
                return true;  // Ctrl-C at the prompt: an empty line
            }
            return !line.empty();
        }
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
}

// The options a line of the shell may give: the command's own; the monitor
// also writes a log of its own (--log), whatever the session logs.
std::set<std::string> shell_line_options(const Command &command) {
    std::set<std::string> allowed = allowed_options(command, false);
    if (command.run == RunMonitor) allowed.insert("log");
    return allowed;
}

int run_shell(const Arguments &args, Output &out, const SessionOptions &base, const DataSheets &sheets,
              std::FILE *in) {
    if (args.positional().size() > 2) UsageError("too many arguments: '" + args.positional()[2] + "'");
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(nullptr, std::fclose);
    if (args.positional().size() == 2) {
        file.reset(std::fopen(args.positional()[1].c_str(), "r"));
        if (!file) UsageError("cannot read the file '" + args.positional()[1] + "'");
        in = file.get();
    }
    const bool interactive = !file && platform::is_terminal(in);
    // Typed at a terminal: lines edited, with a history (Up, Down).
    std::unique_ptr<platform::LineEditor> editor;
    if (interactive && in == stdin && platform::is_terminal(out.out()) && out.out() == stdout)
        editor = std::make_unique<platform::LineEditor>("tarnvik");
    SessionOptions options = base;
    options.watch_from_start = true;
    std::unique_ptr<Session> session;
    const auto opener = [&]() -> Session & {
        if (!session) session = std::make_unique<Session>(options, out);
        return *session;
    };
    if (options.show_frames || !options.log_file.empty() || !options.sim_nodes.empty() || !options.sim_files.empty() ||
        options.sim_unconfigured != 0)
        opener();

    int status = 0;
    std::string line;
    for (;;) {
        if (editor) {
            if (!editor->read_line("tarnvik> ", line)) break;
            if (Interrupted()) {
                // Ctrl-C while the line was typed: the line is dropped.
                ClearInterrupt();
                continue;
            }
        } else {
            if (interactive) {
                std::fputs("tarnvik> ", out.out());
                std::fflush(out.out());
            }
            if (!read_line(in, line)) break;
        }
        ClearInterrupt();
        try {
            const std::vector<std::string> words = SplitLine(line);
            if (words.empty() || words[0][0] == '#') continue;
            if (words[0] == "exit" || words[0] == "quit") break;
            if (words[0] == "help" || words[0] == "?") {
                if (words.size() > 2) UsageError("too many arguments: '" + words[2] + "'");
                const Command *command = words.size() == 2 ? FindCommand(words[1]) : nullptr;
                if (words.size() == 2 && !command) UsageError("unknown command '" + words[1] + "'");
                std::fputs(command ? CommandHelp(*command).c_str() : ShellHelpText(editor && platform::LineEditor::editing()).c_str(), out.out());
                std::fflush(out.out());
                status = 0;
                continue;
            }
            const Arguments line_args = Arguments::Parse(words, AllOptions());
            const Command *command = line_args.positional().empty() ? nullptr : FindCommand(line_args.positional()[0]);
            for (const std::string &name : line_args.given())
                if (SessionOptionNames().count(name) && !(command && shell_line_options(*command).count(name)))
                    UsageError("--" + name + " is fixed for the session: give it before 'shell'");
            if (!command || !command->run) UsageError("unknown command '" + (line_args.positional().empty() ? std::string("") : line_args.positional()[0]) + "'");
            line_args.AllowOnly(command->name, shell_line_options(*command));
            // With --reconnect a lost adapter is awaited before the next command.
            if (session && options.reconnect) session->RecoverAdapter(Deadline());
            status = run_command(*command, line_args, out, opener, sheets, options, true);
        } catch (const Failure &failure) {
            report(out, failure);
            status = static_cast<int>(failure.status());
        }
        if (session && session->tap()) session->tap()->DropBacklog();
        if (!interactive && (status != 0 || Interrupted())) return status != 0 ? status : static_cast<int>(Exit::Interrupted);
    }
    return status;
}

} // namespace

int Run(const std::vector<std::string> &words, std::FILE *out_stream, std::FILE *err_stream, std::FILE *in) {
    Output fallback(out_stream, err_stream, Format::Text);
    try {
        const Arguments args = Arguments::Parse(words, AllOptions());
        Output out(out_stream, err_stream, output_format(args));
        try {
            if (args.has("version")) {
                out.Record(version_text(), JsonObject().Text("version", version_text()));
                return 0;
            }
            if (args.positional().empty()) {
                if (args.has("help")) {
                    std::fputs(HelpText().c_str(), out_stream);
                    return 0;
                }
                UsageError("missing command");
            }
            if (args.positional()[0] == "help") {
                const Command *command = args.positional().size() > 1 ? FindCommand(args.positional()[1]) : nullptr;
                std::fputs(command ? CommandHelp(*command).c_str() : HelpText().c_str(), out_stream);
                return 0;
            }
            const Command *command = FindCommand(args.positional()[0]);
            if (!command) UsageError("unknown command '" + args.positional()[0] + "'");
            args.AllowOnly(command->name, allowed_options(*command, true));
            SessionOptions options = session_options(args);
            DataSheets sheets;
            LoadDataSheetOptions(args, options.sim_nodes, out, sheets, options.sim_files);
            if (!command->run) return run_shell(args, out, options, sheets, in);

            options.watch_from_start = command->raw;
            std::unique_ptr<Session> session;
            const auto opener = [&]() -> Session & {
                if (!session) session = std::make_unique<Session>(options, out);
                return *session;
            };
            const int status = run_command(*command, args, out, opener, sheets, options, false);
            session.reset();
            return status;
        } catch (const Failure &failure) {
            report(out, failure);
            return static_cast<int>(failure.status());
        }
    } catch (const Failure &failure) {
        report(fallback, failure);
        return static_cast<int>(failure.status());
    } catch (const std::exception &error) {
        fallback.Note(std::string("internal error: ") + error.what());
        return static_cast<int>(Exit::Failed);
    }
}

} // namespace cli

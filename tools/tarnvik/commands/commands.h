// The tool's commands: each takes the session and its own words and
// options, prints its results, and fails with an exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line/arguments.h"
#include "command_line/interrupt.h"
#include "tarnvik/tarnvik.h"

namespace cli {

class Session;
class Output;
class DataSheets;
struct SessionOptions;

// What a command runs with. The session (board, port, master, simulation)
// is opened when the command first asks for it, so that commands without
// a bus (monitor --input) touch no board.
class Context {
public:
    using SessionOpener = std::function<Session &()>;
    Context(SessionOpener opener, Output &out, const Arguments &args, std::vector<std::string> words,
            const DataSheets &sheets)
        : out(out), args(args), words(std::move(words)), sheets(sheets), opener_(std::move(opener)) {}

    Session &session() { return opener_(); }

    Output &out;
    const Arguments &args;
    std::vector<std::string> words;  // after the command's name
    const DataSheets &sheets;        // --eds, --sim-node
    const SessionOptions *session_options = nullptr;  // the options the session opens with
    bool in_shell = false;           // a line of the shell, on the shell's session

private:
    SessionOpener opener_;
};

using CommandFunction = void (*)(Context &);

struct Command {
    const char *name;
    const char *alias;  // or null
    CommandFunction run;
    std::set<std::string> options;  // command options it takes (session options aside)
    const char *usage;              // the words after the name
    const char *help;               // what it does, lines of the help text
    bool raw;                       // watches the bus from the start (the monitor)
};

const std::vector<Command> &Commands();
const Command *FindCommand(const std::string &name);

// Every option of the tool, and those fixed for a whole session.
const std::vector<OptionRule> &AllOptions();
const std::set<std::string> &SessionOptionNames();

// The full help text, or one command's; the shell's list of commands.
std::string HelpText();
std::string ShellHelpText(bool editing);
std::string CommandHelp(const Command &command);

// Shared by the commands.
void ExpectWords(const Context &context, size_t min, size_t max);
Deadline ForDeadline(const Context &context);
// --count N: how many results end a watching command (0: no limit).
uint64_t CountLimit(const Context &context);
std::string Hex(uint64_t value, int digits);
// An entry of an object dictionary as the tool shows it: "1018.04".
std::string EntryText(uint16_t index, uint8_t sub);
// Node ids on the bus among `ids`: all of them asked at once by the master
// library's node scan (DOV_ScanNodes), with the master running afterwards.
// `kept` (may be null) gets the frames the port received meanwhile.
std::vector<uint8_t> DiscoverNodes(Session &session, const std::vector<uint8_t> &ids,
                                   std::vector<DOV_Msg> *kept = nullptr);
// The nodes a watching command works with: the words as node ids, or the
// nodes found on the bus (the frames that came while they were looked for
// go to `kept`, so that the watcher shows them too).
std::vector<uint8_t> NodesOfWords(Context &context, size_t first_word, std::vector<DOV_Msg> *kept = nullptr);

// Starts a network boot of the description `file` on the session's port
// (its master started); a description that cannot be read fails with its
// error in words (exit status of a data sheet's error).
void StartBoot(Session &session, const std::string &file);

void RunBoot(Context &context);
void RunScan(Context &context);
void RunRead(Context &context);
void RunWrite(Context &context);
void RunNmt(Context &context);
void RunState(Context &context);
void RunSync(Context &context);
void RunPdo(Context &context);
void RunGuard(Context &context);
void RunHeartbeat(Context &context);
void RunConfigure(Context &context);
void RunEmcy(Context &context);
void RunMonitor(Context &context);
void RunSend(Context &context);
void RunSim(Context &context);
void RunLss(Context &context);
void RunGateway(Context &context);
void RunServe(Context &context);
void RunEds(Context &context);

} // namespace cli

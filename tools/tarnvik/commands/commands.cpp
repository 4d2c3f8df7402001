#include "commands/commands.h"

#include <cstdio>

#include "command_line/exit_status.h"
#include "session/session.h"

namespace cli {

const std::vector<OptionRule> &AllOptions() {
    static const std::vector<OptionRule> options = {
        {"port", true},   {"baud", true},     {"timeout", true}, {"format", true}, {"sim-nodes", true},
        {"frames", false}, {"log", true},     {"help", false},   {"version", false}, {"block", false},
        {"no-block", false}, {"for", true},   {"count", true},   {"input", true},  {"ids", true},
        {"type", true},   {"inhibit", true},  {"event", true},   {"node", true},    {"after", true},
        {"eds", true, true}, {"sim-node", true, true}, {"verify", false},
        {"sim-unconfigured", true}, {"first", true}, {"store", false}, {"delay", true}, {"lss-timeout", true},
        {"watch", false},
        {"listen", true}, {"token", true}, {"reconnect", false}, {"boot", true},
    };
    return options;
}

const std::set<std::string> &SessionOptionNames() {
    static const std::set<std::string> names = {"port",   "baud", "timeout", "format", "sim-nodes",
                                                "sim-node", "eds", "frames", "log", "sim-unconfigured", "reconnect"};
    return names;
}

const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"scan", nullptr, RunScan, {"ids"}, "[--ids LIST]",
         "Finds the nodes on the bus: asks every id at once (a guarding request and an\n"
         "upload of 0x1000), then the nodes that answered for their identity (0x1018)\n"
         "and name (0x1008), all in parallel. Prints id, NMT state, device type,\n"
         "vendor, product, revision, serial number and name. --ids 1-127 (default)\n"
         "limits the ids asked. Ends within the SDO time-out after the last answer.",
         false},
        {"read", "r", RunRead, {"block", "no-block"}, "NODE INDEX SUB [TYPE [@FILE]] | NODE OBJECT [@FILE]",
         "Reads an object by SDO and prints its value. Without TYPE: the type the\n"
         "node's data sheet (--eds) gives it, else 1, 2, 4 or 8 bytes as a hex number\n"
         "and other sizes as hex pairs. OBJECT (with --eds NODE=FILE) is a name of the\n"
         "data sheet (\"Producer heartbeat time\") or 0x1017, 0x1018sub4, 0x1018.4; an\n"
         "ARRAY or RECORD named as a whole is read entry by entry. vs, os and d values\n"
         "go to FILE with @FILE. Domains (d) are read by block transfer, other types\n"
         "expedited or segmented as the node answers; --block forces block,\n"
         "--no-block avoids it.",
         false},
        {"write", "w", RunWrite, {"block", "no-block"}, "NODE INDEX SUB TYPE VALUE | NODE INDEX SUB VALUE | NODE OBJECT VALUE",
         "Writes an object by SDO: up to 4 bytes expedited, up to 127 segmented, more\n"
         "by block transfer (segmented again when the node has no block transfers).\n"
         "Without TYPE the node's data sheet (--eds) gives the type, and VALUE is\n"
         "written as in a data sheet: decimal, 0x hex, leading-0 octal, $NODEID+0x180.\n"
         "VALUE @FILE takes the bytes of FILE (vs, os, d); os and d also take hex\n"
         "pairs.",
         false},
        {"nmt", nullptr, RunNmt, {}, "NODE|all start|stop|preop|reset|reset-comm",
         "Sends an NMT command to one node or to all nodes.", false},
        {"state", nullptr, RunState, {}, "NODE", "Asks the node for its NMT state (a guarding request).", false},
        {"sync", nullptr, RunSync, {"for"}, "COBID PERIOD_MS [--for SECONDS]",
         "Produces SYNC frames until Ctrl-C or for SECONDS.", false},
        {"pdo", nullptr, RunPdo, {"for", "count", "type", "inhibit", "event", "node"},
         "NODE list | NODE map rx|tx COBID OBJECT... | NODE remove COBID |\n"
         "                  send COBID HEX [--node N] | watch [NODE...] [--for SECONDS] [--count N]",
         "list: the node's PDOs, communication and mapping parameters decoded.\n"
         "map: maps OBJECTs (INDEX:SUB:BITS, e.g. 0x6000:1:8, or an entry 0x60000108)\n"
         "  into the node's receive (rx) or transmit (tx) PDO with COBID and installs it;\n"
         "  --type N (255), --inhibit N (x 100 us, 0), --event MS (0).\n"
         "remove: takes the PDO with COBID out of service.\n"
         "send: sends a receive PDO of a node with the bytes HEX (its node: the\n"
         "  default identifiers tell it, --node N otherwise).\n"
         "watch: prints the PDOs received from the nodes (all nodes on the bus\n"
         "  without NODE), decoded by their mapping, until Ctrl-C, for SECONDS or N PDOs.",
         false},
        {"guard", nullptr, RunGuard, {"for"}, "NODE GUARD_MS FACTOR [--for SECONDS]",
         "Guards the node every GUARD_MS with life time factor FACTOR until Ctrl-C or\n"
         "for SECONDS; prints the emergencies that come meanwhile. A lost node is\n"
         "reported and ends the command with exit status 3.",
         false},
        {"heartbeat", "hb", RunHeartbeat, {"for", "count"}, "NODE PRODUCER_MS CONSUMER_MS [--for SECONDS] [--count N]",
         "Sets the node's heartbeat to every PRODUCER_MS (0x1017) and watches it: a\n"
         "node not heard for CONSUMER_MS is reported lost (again only after it was\n"
         "heard again), a boot-up message while watched as a reboot, and the node's\n"
         "emergencies are printed; until Ctrl-C, for SECONDS or N reports. Then the\n"
         "node's heartbeat is turned off. Exit status 3 when the node was lost.",
         false},
        {"configure", nullptr, RunConfigure, {"verify"}, "NODE FILE [--verify]",
         "Configures the node from a DCF: writes every writable entry that has a\n"
         "ParameterValue by SDO, in the file's order ($NODEID is NODE), and prints\n"
         "each write. A PDO whose parameters change is disabled (bit 31 of its\n"
         "COB-ID) before the first change and enabled (the file's COB-ID, or the one\n"
         "it had) after the last; a mapping is switched off (sub-index 0 = 0) while\n"
         "its entries change. The first SDO abort stops it (exit status 4).\n"
         "--verify reads every value back.",
         false},
        {"emcy", nullptr, RunEmcy, {"for", "count"}, "[NODE...] [--for SECONDS] [--count N]",
         "Prints emergency messages decoded (error code text, register bits) of the\n"
         "nodes (all nodes on the bus without NODE), until Ctrl-C, for SECONDS or N\n"
         "messages.",
         false},
        {"monitor", "dump", RunMonitor, {"for", "count", "input"}, "[--for SECONDS] [--count N] [--input FILE]",
         "Prints every frame on the port in candump format with a decoded CANopen\n"
         "column (NMT, SYNC, EMCY, TIME, PDOs, SDO requests and responses, block\n"
         "segments, guarding, heartbeat, boot-up), until Ctrl-C, for SECONDS or N\n"
         "frames. --log FILE also writes a candump log. --input FILE decodes a candump\n"
         "log instead of the bus. On a simulated port it sees the master's frames too.",
         true},
        {"send", nullptr, RunSend, {}, "ID#DATA",
         "Sends one frame (cansend syntax): ID 3 hex digits, or 8 for a 29-bit\n"
         "identifier; DATA up to 8 hex pairs ('.' between them allowed); R for a\n"
         "remote frame (ID#R, ID#R2 with a DLC).",
         false},
        {"sim", nullptr, RunSim, {"after"},
         "unplug|plug NODE | emcy NODE CODE [REGISTER] | heartbeat NODE off|on |\n"
         "                  reboot NODE | output NODE GROUP [--after MS]",
         "Simulated ports only: makes a simulated device leave or rejoin the bus,\n"
         "send an emergency, silence its heartbeat or let it sound again, or reboot\n"
         "(keeping its objects' values), at once or MS milliseconds later (the\n"
         "command returns at once, so that guard, heartbeat or emcy in a shell\n"
         "session sees it); output prints a digital output group as the device\n"
         "holds it.",
         false},
        {"lss", nullptr, RunLss, {"first", "store", "node", "delay", "lss-timeout"},
         "fastscan [--first ID] [--store] | set-id ID [--node OLD] [--store] | inquire [--node N] |\n"
         "                  store | bitrate RATE [--delay MS]",
         "Layer setting services (CiA 305) on 0x7E5/0x7E4.\n"
         "fastscan: finds every device without a node id by Fastscan, one at a time,\n"
         "  and numbers them from ID (2) up: each boots with its id (--store keeps it\n"
         "  over a power cycle). Prints id and LSS address (vendor, product,\n"
         "  revision, serial) of each.\n"
         "set-id: gives one device node id ID: the node OLD (picked by its identity,\n"
         "  read by SDO; it restarts its communication with the new id), or a device\n"
         "  without a node id found by Fastscan.\n"
         "inquire: the LSS address and node id of node N, or of the one device on the\n"
         "  bus.\n"
         "store: every device stores its node id and bit timing.\n"
         "bitrate: every device switches to RATE (1M .. 10k, as --baud) after the\n"
         "  switch delay (--delay, 100 ms); then use --baud RATE.\n"
         "--lss-timeout MS: how long silence must last to count as \"no\" (25 ms;\n"
         "  raise it for slow adapters).",
         false},
        {"boot", nullptr, RunBoot, {"for", "watch", "count"},
         "FILE [--watch] [--for SECONDS] | status | watch [--for SECONDS] [--count N] |\n"
         "                  wait NODE STATE [--for SECONDS] | stop",
         "Network boot: the master checks, configures, starts and watches every node\n"
         "of the network description FILE (a master DCF with 0x1F80, 0x1F81,\n"
         "0x1F84..0x1F89, 0x1016 and concise DCFs in 0x1F22, or the same in YAML;\n"
         "see the README), all nodes at once, and boots again by itself every node\n"
         "that reboots or comes back after a loss. Shows each node's state: a live\n"
         "table on a terminal, one line per event otherwise (--format json: one object\n"
         "per event). Returns once the boot is done or has failed (exit status 3: a\n"
         "mandatory node is missing, of a wrong identity or not configured); in a\n"
         "shell the boot goes on meanwhile. --watch (or --for) keeps showing events\n"
         "until Ctrl-C (or SECONDS).\n"
         "status: the nodes' states. watch: the events as they come. wait: until\n"
         "NODE is in STATE (waiting, checking, configuring, ready, operational,\n"
         "wrong-identity, failed, lost, missing). stop: ends the boot (the nodes stay\n"
         "as they are). The Windows build reads master DCFs only.",
         false},
        {"gateway", nullptr, RunGateway, {"listen"}, "[--listen ADDRESS:PORT|none]",
         "Serves the CiA 309-3 ASCII protocol on standard input and output and on TCP\n"
         "(default 127.0.0.1:60000; another address only when given, :0 lets the system\n"
         "pick a port) until Ctrl-C, to several clients at once, on one session (nodes\n"
         "stay added): '[seq] [[net] node] r INDEX SUB TYPE', 'w INDEX SUB TYPE VALUE',\n"
         "start, stop, preop, reset node, reset comm, set network|node|sdo_timeout|\n"
         "sdo_block, info version, help; answers '[seq] OK', the value, '[seq] ERROR:\n"
         "0x<abort code>' or 'ERROR: <code>'. net is board x 4 + port (0.1: net 1). Types\n"
         "are the tool's; os, us and d values in base64. --listen none: standard input\n"
         "only, ending with it. 'help' on the gateway lists it all.",
         false},
        {"serve", nullptr, RunServe, {"listen", "token", "boot"}, "[--listen HOST:PORT] [--token TOKEN] [--boot FILE]",
         "Serves the network page and its JSON API on one session, until Ctrl-C:\n"
         "the nodes with their states, the live trace, objects read and written by\n"
         "name, PDO values with a plot, emergencies. Prints the page's address.\n"
         "--listen (default 127.0.0.1:8080; port 0 takes a free one): on another\n"
         "address than the loopback interface writes need a token, printed at start,\n"
         "or the one --token gives (which is then asked for on loopback too).\n"
         "--boot FILE starts a network boot of that description once the nodes are\n"
         "found (as 'boot FILE' does); the page shows each node's boot state, as it\n"
         "does for a boot the shell started before.",
         true},
        {"eds", nullptr, RunEds, {}, "check FILE... | show FILE [OBJECT]",
         "Data sheets (EDS or DCF), without a bus. check: every warning and error of\n"
         "each file, one line each (FILE:LINE: warning|error: problem), then a line\n"
         "per file; exit status 0 when every file can be read, 1 otherwise. show: the\n"
         "objects as a table (index, sub-index, name, type, access, default value, the\n"
         "DCF's value, PDO mapping), or one OBJECT (a name, 0x1018, 0x1018sub4).",
         false},
        {"shell", nullptr, nullptr, {}, "[FILE]",
         "Runs commands from FILE or standard input, one per line, on one session:\n"
         "the master and its nodes stay up between commands. '#' starts a comment;\n"
         "\"double quotes\" group words. Ctrl-C ends the running command. From a file\n"
         "or a pipe the first failing command ends the shell with its status.",
         false},
    };
    return commands;
}

const Command *FindCommand(const std::string &name) {
    for (const Command &command : Commands())
        if (name == command.name || (command.alias && name == command.alias)) return &command;
    return nullptr;
}

std::string CommandHelp(const Command &command) {
    std::string text = std::string("  ") + command.name + " " + command.usage + "\n";
    if (command.alias) text += std::string("    (also: ") + command.alias + ")\n";
    std::string help = command.help;
    size_t start = 0;
    while (start < help.size()) {
        const size_t end = help.find('\n', start);
        text += "    " + help.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

std::string HelpText() {
    std::string text =
        "Usage: tarnvik [OPTIONS] COMMAND [ARGUMENTS]\n"
        "       tarnvik [OPTIONS] shell [FILE]\n"
        "\n"
        "A CANopen master on a port of a CAN board: find nodes, read and write their\n"
        "objects (by name with their data sheets), configure them from a DCF, command\n"
        "their states, set up and watch PDOs, guard them or watch their heartbeats,\n"
        "watch emergencies and every frame on the bus. The port is whatever the board\n"
        "driver makes of it: the simulated board by default.\n"
        "\n"
        "Options (before or after the command):\n"
        "  --port B.P         board 0..7 and port 1..4 (default 0.1)\n"
        "  --baud RATE        1M, 800k, 500k, 250k, 125k, 50k, 20k or 10k (default 1M)\n"
        "  --timeout MS       SDO time-out in milliseconds (default 500)\n"
        "  --format text|json results as text (default) or JSON, one object per line\n"
        "  --sim-nodes LIST   simulated CiA 401 I/O devices with these ids on the\n"
        "                     port's bus (simulated ports only), e.g. 2,3,5 or 1-8;\n"
        "                     their first digital input counts up every 100 ms\n"
        "  --sim-unconfigured N  N simulated CiA 401 I/O devices without a node id\n"
        "                     (identical but for their serial numbers 0x1001..),\n"
        "                     for lss fastscan\n"
        "  --sim-node LIST=FILE  devices simulated from an EDS or DCF on the port's\n"
        "                     bus, e.g. 5=drive.eds (repeatable; a DCF alone or 0=FILE:\n"
        "                     the DCF's NodeID); their objects are named as with --eds\n"
        "  --eds LIST=FILE    the nodes' data sheet (EDS or DCF): read and write take\n"
        "                     names and types from it, pdo list names mapped objects\n"
        "                     (repeatable)\n"
        "  --frames           also show every frame on the bus, decoded, on standard\n"
        "                     error (simulated ports)\n"
        "  --log FILE         write every frame on the bus to FILE as a candump log\n"
        "                     (simulated ports; on other ports with monitor)\n"
        "  --reconnect        a real port's adapter that goes away is awaited and\n"
        "                     opened again (monitor, emcy, pdo watch, guard,\n"
        "                     heartbeat, sync, and the shell before each command);\n"
        "                     without it a lost adapter ends them (exit status 5)\n"
        "  --help, -h         this text; COMMAND --help shows one command\n"
        "  --version          versions of the tool, the master and the driver\n"
        "\n"
        "Commands:\n";
    for (const Command &command : Commands()) text += CommandHelp(command);
    text +=
        "\n"
        "Values: NODE is 1..127; INDEX, SUB, COBID and numbers are decimal, or hex with\n"
        "0x. TYPE is a CiA 309-3 token: b (0/1, true/false), u8 u16 u24 u32 u40 u48 u56\n"
        "u64, i8 i16 i24 i32 i40 i48 i56 i64, r32 r64, t (time of day,\n"
        "2024-05-01T12:30:00.250, UTC), td (time difference in seconds, 90.5), vs\n"
        "(visible string), us (unicode string, as text), os (octet string as hex pairs)\n"
        "or d (domain as hex pairs or @FILE). Whole numbers written to an object, with a\n"
        "TYPE or the data sheet's type alike, are decimal, 0x hex or leading-0 octal\n"
        "(010 is 8), and may add $NODEID (the node's id): $NODEID+0x180. An SDO abort\n"
        "is reported with its code and CiA 301 text. A data sheet that cannot be read\n"
        "is reported as FILE:LINE: problem (exit status 2).\n"
        "\n"
        "Exit status:\n"
        "  0    success (commands that run until Ctrl-C end with 0 then)\n"
        "  1    the master or the node refused the request, or a file could not be written\n"
        "  2    usage: unknown command or option, bad node id, index, type or value,\n"
        "       a file that cannot be read, a malformed data sheet, an unknown or\n"
        "       ambiguous object name\n"
        "  3    no answer: a node that does not answer, a time-out, a guarded or watched\n"
        "       node lost\n"
        "  4    the node aborted the SDO transfer\n"
        "  5    the board, the port or the driver failed\n"
        "  130  interrupted by Ctrl-C before the command was done\n"
        "Errors go to standard error, one line. Progress of long operations shows on a\n"
        "terminal only.\n";
    return text;
}

std::string ShellHelpText(bool editing) {
    std::string text =
        "Commands of the shell (options of the session were given before 'shell'):\n";
    for (const Command &command : Commands())
        if (command.run && command.run != RunGateway)
            text += std::string("  ") + command.name + " " + command.usage + "\n";
    text +=
        "  help [COMMAND]     this list, or what COMMAND does\n"
        "  exit, quit         ends the shell (so does the end of input, Ctrl-D)\n"
        "Ctrl-C ends the running command. monitor also takes --log FILE here.\n";
    if (editing) text += "Lines are edited as in a shell; Up and Down go through the lines typed.\n";
    return text;
}

void ExpectWords(const Context &context, size_t min, size_t max) {
    if (context.words.size() < min) UsageError("missing arguments");
    if (context.words.size() > max) UsageError("too many arguments: '" + context.words[max] + "'");
}

uint64_t CountLimit(const Context &context) {
    if (auto text = context.args.value("count")) {
        const uint64_t count = ParseUnsigned(*text, UINT64_MAX, "--count");
        if (count == 0) UsageError("bad --count '0': at least 1");
        return count;
    }
    return 0;
}

Deadline ForDeadline(const Context &context) {
    if (auto text = context.args.value("for")) return Deadline(ParseSeconds(*text, "--for"));
    return Deadline();
}

std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string EntryText(uint16_t index, uint8_t sub) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X.%02X", index, sub);
    return text;
}

std::vector<uint8_t> NodesOfWords(Context &context, size_t first_word, std::vector<DOV_Msg> *kept) {
    std::vector<uint8_t> nodes;
    for (size_t i = first_word; i < context.words.size(); ++i)
        for (uint8_t id : ParseNodeList(context.words[i], "node list")) nodes.push_back(id);
    if (!nodes.empty()) return nodes;
    std::vector<uint8_t> all;
    for (uint8_t id = 1; id <= 127; ++id) all.push_back(id);
    nodes = DiscoverNodes(context.session(), all, kept);
    if (nodes.empty()) Fail(Exit::NoAnswer, "no node answered");
    return nodes;
}

} // namespace cli

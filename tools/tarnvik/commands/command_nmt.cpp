// nmt and state: NMT module control and the state a node reports.
#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "canopen/nmt_texts.h"

namespace cli {
namespace {

struct NmtCommand {
    const char *name;
    const char *alias;
    uint8_t command;
};
constexpr NmtCommand kNmtCommands[] = {
    {"start", "operational", 0x01}, {"stop", "stopped", 0x02},          {"preop", "pre-operational", 0x80},
    {"reset", "reset-node", 0x81},  {"reset-comm", "reset-communication", 0x82},
};

uint8_t parse_nmt_command(const std::string &word) {
    for (const NmtCommand &command : kNmtCommands)
        if (word == command.name || word == command.alias) return command.command;
    UsageError("bad NMT command '" + word + "': start, stop, preop, reset or reset-comm");
}

std::string state_name(uint8_t state) {
    const char *name = texts::NmtStateName(state);
    return name ? name : Hex(state, 2);
}

} // namespace

void RunNmt(Context &context) {
    ExpectWords(context, 2, 2);
    const bool all = context.words[0] == "all" || context.words[0] == "0";
    const uint8_t node = all ? 0 : ParseNodeId(context.words[0]);
    const uint8_t command = parse_nmt_command(context.words[1]);
    Session &session = context.session();
    if (all) session.StartMaster();
    else session.AddNode(node);
    Check(DOV_NMTChangeState(session.pa(), node, command),
          std::string("NMT ") + texts::NmtCommandName(command) + (all ? " to all nodes" : " to node " + std::to_string(node)));
    // The master forgets reset nodes; they are added again when next used.
    if (command == 0x81 || command == 0x82) {
        if (all) session.ForgetAllNodes();
        else session.ForgetNode(node);
    }
    if (context.out.json()) {
        JsonObject object;
        object.Add("node", all ? "\"all\"" : std::to_string(node)).Text("command", texts::NmtCommandName(command));
        context.out.Record("", object);
    }
}

void RunState(Context &context) {
    ExpectWords(context, 1, 1);
    const uint8_t node = ParseNodeId(context.words[0]);
    Session &session = context.session();
    session.AddNode(node);
    uint8_t state = 0;
    const uint16_t code = DOV_NMTGetState(session.pa(), node, &state);
    if (code == DOV_ERR_TIMEOUT) Fail(Exit::NoAnswer, "node " + std::to_string(node) + " does not answer a guarding request");
    Check(code, "state of node " + std::to_string(node));
    JsonObject object;
    object.Number("node", node).Text("state", state_name(state)).Number("value", state);
    context.out.Record(state_name(state), object);
}

} // namespace cli

// nmt and state: NMT module control and the state a node reports.
#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "canopen/nmt.h"

namespace cli {
namespace {

struct NmtCommand {
    const char *name;
    const char *alias;
    uint8_t command;
};
// The command words (canopen::NmtCommandName) and their aliases.
constexpr NmtCommand kNmtCommands[] = {
    {"start", "operational", canopen::nmt::command::kStart},
    {"stop", "stopped", canopen::nmt::command::kStop},
    {"preop", "pre-operational", canopen::nmt::command::kEnterPreOperational},
    {"reset", "reset-node", canopen::nmt::command::kResetNode},
    {"reset-comm", "reset-communication", canopen::nmt::command::kResetCommunication},
};

uint8_t parse_nmt_command(const std::string &word) {
    for (const NmtCommand &command : kNmtCommands)
        if (word == command.name || word == command.alias) return command.command;
    UsageError("bad NMT command '" + word + "': start, stop, preop, reset or reset-comm");
}

std::string state_name(uint8_t state) {
    const char *name = canopen::NmtStateName(state);
    return name ? name : Hex(state, 2);
}

} // namespace

void RunNmt(Context &context) {
    ExpectWords(context, 2, 2);
    const bool all = context.words[0] == "all" || context.words[0] == "0";
    const uint8_t node = all ? 0 : ParseNodeId(context.words[0]);
    const uint8_t command = parse_nmt_command(context.words[1]);
    Session &session = context.session();
    const std::string what =
        std::string("NMT ") + canopen::NmtCommandName(command) + (all ? " to all nodes" : " to node " + std::to_string(node));
    if (all || session.added_nodes().count(node)) {
        // The master keeps the nodes it knows in step.
        if (all) session.StartMaster();
        Check(DOV_NMTChangeState(session.pa(), node, command), what);
    } else {
        // NMT commands are unconfirmed: sent whether or not the node is
        // there, as any CAN tool sends them.
        DOV_Msg frame{};
        frame.Dlc = 2;
        frame.Data[0] = command;
        frame.Data[1] = node;
        session.SendRaw(frame);
    }
    // The master forgets reset nodes; they are added again when next used.
    if (command == canopen::nmt::command::kResetNode || command == canopen::nmt::command::kResetCommunication) {
        if (all) session.ForgetAllNodes();
        else session.ForgetNode(node);
    }
    if (context.out.json()) {
        JsonObject object;
        object.Add("node", all ? "\"all\"" : std::to_string(node)).Text("command", canopen::NmtCommandName(command));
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

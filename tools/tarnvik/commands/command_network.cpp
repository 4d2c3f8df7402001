// sync, guard, heartbeat and emcy: SYNC production, node guarding, heartbeat
// watching and emergencies, running until Ctrl-C or for --for SECONDS.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "canopen/little_endian.h"
#include "canopen/objects.h"
#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"
#include "canopen/emergency.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

constexpr uint32_t kPollMs = 10;  // the master offers its emergencies to be polled
constexpr uint16_t kLifeGuardError = 0x8130;
// Events of the master's heartbeat records (byte 4).
constexpr uint8_t kHeartbeatLost = 0x01, kHeartbeatBootUp = 0x02;

// The node's EMCY COB-ID (0 when it has none), read by SDO.
uint32_t emcy_cob_id(Session &session, uint8_t node) {
    uint32_t abort_code = 0;
    const uint32_t value = ReadNumber(session, node, canopen::object::kEmcyCobId, 0, &abort_code);
    if (abort_code || (value & 0x80000000u)) return 0;
    return value & (value & 0x20000000u ? 0x1FFFFFFFu : 0x7FFu);
}

void print_emergency(Output &out, const DOV_Msg &msg, uint8_t node) {
    const uint16_t code = canopen::ReadLe16(msg.Data);
    const std::string text = canopen::ErrorCodeText(code), reg = canopen::ErrorRegisterText(msg.Data[2]);
    const std::string data = HexString(msg.Data + 3, 5);
    char line[256];
    std::snprintf(line, sizeof line, "node %u %s %s, register %s (%s), data %s", node, Hex(code, 4).c_str(),
                  text.c_str(), Hex(msg.Data[2], 2).c_str(), reg.c_str(), data.c_str());
    JsonObject object;
    object.Number("node", node).Number("cob_id", msg.CobId).Number("code", code).Text("text", text);
    object.Number("register", msg.Data[2]).Text("register_text", reg).Text("data", data);
    out.Record(line, object);
}

// Hands every emergency of the port to `take` until the deadline or Ctrl-C,
// or until `take` returns false. The master's emergencies are polled. A lost
// adapter ends it, or with --reconnect is awaited; `resume` then sets up
// again what the command had on the master.
template <typename Take>
void read_emergencies(Session &session, const Deadline &deadline, Take take, const std::function<void()> &resume) {
    while (!deadline.passed() && !Interrupted()) {
        DOV_Msg msg{};
        const uint16_t code = DOV_ReadEMCY(session.pa(), &msg);
        if (code == DOV_ERR_NO_EMCY) {
            if (session.RecoverAdapter(deadline)) resume();
            SleepUnlessInterrupted(deadline.left_ms(kPollMs));
            continue;
        }
        Check(code, "reading emergencies");
        if (!take(msg)) return;
    }
}

// The event of the master's record about a watched node's heartbeat: under
// the node's EMCY COB-ID, 30 81 11 <node> <event> 00 00 00.
std::optional<uint8_t> heartbeat_event(const DOV_Msg &msg, uint32_t emcy, uint8_t node) {
    static constexpr uint8_t kHead[3] = {kLifeGuardError & 0xFF, kLifeGuardError >> 8, 0x11};
    if (msg.CobId != emcy || msg.Dlc != 8 || msg.Data[3] != node) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (msg.Data[i] != kHead[i]) return std::nullopt;
    if (msg.Data[5] || msg.Data[6] || msg.Data[7]) return std::nullopt;
    if (msg.Data[4] != kHeartbeatLost && msg.Data[4] != kHeartbeatBootUp) return std::nullopt;
    return msg.Data[4];
}

} // namespace

void RunSync(Context &context) {
    ExpectWords(context, 2, 2);
    const uint32_t cob_id = ParseCobId(context.words[0]);
    if (cob_id == 0) UsageError("bad COB-ID '0': SYNC needs a COB-ID other than 0");
    const uint32_t period = static_cast<uint32_t>(ParseUnsigned(context.words[1], 0xFFFFFFFFu, "period"));
    if (period == 0) UsageError("bad period '0': a period of 1 ms or more");
    ForDeadline(context);  // a bad --for fails before anything is done
    Session &session = context.session();
    session.StartMaster();
    Check(DOV_SendSYNC(session.pa(), cob_id, period), "producing SYNC");
    const Deadline deadline = ForDeadline(context);
    const auto start = std::chrono::steady_clock::now();
    if (session.show_progress())
        context.out.Error("SYNC " + Hex(cob_id, 3) + " every " + std::to_string(period) + " ms" +
                          (context.args.has("for") ? "" : ", Ctrl-C stops") + "\n");
    while (!deadline.passed() && SleepUnlessInterrupted(deadline.left_ms(100))) {
        if (session.RecoverAdapter(deadline)) {
            session.StartMaster();
            Check(DOV_SendSYNC(session.pa(), cob_id, period), "producing SYNC");
        }
    }
    Check(DOV_SendSYNC(session.pa(), cob_id, 0), "stopping SYNC");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[96];
    std::snprintf(line, sizeof line, "SYNC %s every %u ms for %.2f s", Hex(cob_id, 3).c_str(), period, seconds);
    JsonObject object;
    object.Number("cob_id", cob_id).Number("period_ms", period).Real("seconds", seconds);
    context.out.Record(line, object);
}

void RunGuard(Context &context) {
    ExpectWords(context, 3, 3);
    const uint8_t node = ParseNodeId(context.words[0]);
    const uint16_t guard_ms = static_cast<uint16_t>(ParseUnsigned(context.words[1], 0xFFFF, "guard time"));
    const uint8_t factor = static_cast<uint8_t>(ParseUnsigned(context.words[2], 0xFF, "life time factor"));
    if (guard_ms == 0 || factor == 0) UsageError("guard time and life time factor must be above 0");
    ForDeadline(context);  // a bad --for fails before anything is done
    Session &session = context.session();
    session.AddNode(node, true);
    const uint32_t emcy = emcy_cob_id(session, node);
    Check(DOV_NMTGuarding(session.pa(), node, guard_ms, factor, guard_ms), "guarding node " + std::to_string(node));
    const uint32_t life_ms = uint32_t{guard_ms} * factor;
    const Deadline deadline = ForDeadline(context);
    if (session.show_progress())
        context.out.Error("guarding node " + std::to_string(node) + " every " + std::to_string(guard_ms) +
                          " ms, life time " + std::to_string(life_ms) + " ms" +
                          (context.args.has("for") ? "" : ", Ctrl-C stops") + "\n");
    bool lost = false;
    const auto guard_again = [&] {
        session.AddNode(node, true);
        Check(DOV_NMTGuarding(session.pa(), node, guard_ms, factor, guard_ms), "guarding node " + std::to_string(node));
    };
    read_emergencies(session, deadline, [&](const DOV_Msg &msg) {
        const uint16_t error = canopen::ReadLe16(msg.Data);
        if (error == kLifeGuardError && msg.CobId == emcy) {
            lost = true;
            JsonObject object;
            object.Number("node", node).Text("event", "lost").Number("life_time_ms", life_ms);
            context.out.Record("node " + std::to_string(node) + " lost: no guarding reply within " +
                                   std::to_string(life_ms) + " ms",
                               object);
            return false;  // the master guards it no more
        }
        print_emergency(context.out, msg, node);
        return true;
    }, guard_again);
    // Guarding off on the node as well, so that it does not miss the requests.
    if (!lost) DOV_NMTGuarding(session.pa(), node, 0, 0, 0);
    if (lost) Fail(Exit::NoAnswer, "node " + std::to_string(node) + " was lost");
}

void RunHeartbeat(Context &context) {
    ExpectWords(context, 3, 3);
    const uint8_t node = ParseNodeId(context.words[0]);
    const uint16_t producer_ms = static_cast<uint16_t>(ParseUnsigned(context.words[1], 0xFFFF, "producer time"));
    const uint16_t consumer_ms = static_cast<uint16_t>(ParseUnsigned(context.words[2], 0xFFFF, "consumer time"));
    if (producer_ms == 0 || consumer_ms == 0) UsageError("producer and consumer times must be above 0");
    ForDeadline(context);  // a bad --for fails before anything is done
    const uint64_t limit = CountLimit(context);
    Session &session = context.session();
    session.AddNode(node, true);
    const uint32_t emcy = emcy_cob_id(session, node);
    const std::string name = "node " + std::to_string(node);
    const uint16_t code = DOV_NMTHeartbeat(session.pa(), node, producer_ms, consumer_ms);
    if (code == DOV_ERR_NODE_ABORTED) {
        // The master tells that the node aborted, not how: the write again
        // reports the abort code and its text.
        const uint8_t value[2] = {static_cast<uint8_t>(producer_ms), static_cast<uint8_t>(producer_ms >> 8)};
        DownloadObject(session, node, canopen::object::kProducerHeartbeatTime, 0, {value, value + 2}, BlockUse::Never,
                       "\"Producer heartbeat time\"");
    }
    Check(code, "watching the heartbeat of " + name);
    if (consumer_ms <= producer_ms)
        context.out.Note("a consumer time of " + std::to_string(consumer_ms) + " ms, not above the producer time of " +
                         std::to_string(producer_ms) + " ms, finds the node lost whenever a heartbeat is late");
    const Deadline deadline = ForDeadline(context);
    if (session.show_progress())
        context.out.Error("watching the heartbeat of " + name + " (every " + std::to_string(producer_ms) +
                          " ms, lost after " + std::to_string(consumer_ms) + " ms)" +
                          (context.args.has("for") ? "" : ", Ctrl-C stops") + "\n");
    unsigned losses = 0;
    uint64_t shown = 0;
    const auto watch_again = [&] {
        session.AddNode(node, true);
        Check(DOV_NMTHeartbeat(session.pa(), node, producer_ms, consumer_ms), "watching the heartbeat of " + name);
    };
    read_emergencies(session, deadline, [&](const DOV_Msg &msg) {
        if (const auto event = heartbeat_event(msg, emcy, node)) {
            JsonObject object;
            object.Number("node", node);
            if (*event == kHeartbeatLost) {
                ++losses;
                object.Text("event", "lost").Number("consumer_ms", consumer_ms);
                context.out.Record(name + " lost: no heartbeat within " + std::to_string(consumer_ms) + " ms", object);
            } else {
                object.Text("event", "boot-up");
                context.out.Record(name + " rebooted: boot-up message while watched", object);
            }
        } else {
            print_emergency(context.out, msg, node);
        }
        return limit == 0 || ++shown < limit;
    }, watch_again);
    // The watch ends, and the node's heartbeat with it. A node that does not
    // take the write (gone, say) is removed, which ends the watch as well.
    if (DOV_NMTHeartbeat(session.pa(), node, 0, 0) != DOV_OK) {
        DOV_RemoveNode(session.pa(), node);
        session.ForgetNode(node);
    }
    if (losses) Fail(Exit::NoAnswer, name + " was lost" + (losses > 1 ? " " + std::to_string(losses) + " times" : ""));
}

void RunEmcy(Context &context) {
    ForDeadline(context);  // a bad --for fails before anything is done
    const uint64_t limit = CountLimit(context);
    uint64_t shown = 0;
    Session &session = context.session();
    std::vector<DOV_Msg> seen;  // while the nodes were looked for
    const std::vector<uint8_t> nodes = NodesOfWords(context, 0, &seen);
    std::map<uint32_t, uint8_t> node_of;
    for (uint8_t node : nodes) {
        session.AddNode(node, true);
        if (const uint32_t cob_id = emcy_cob_id(session, node)) node_of[cob_id] = node;
    }
    if (node_of.empty()) Fail(Exit::NoAnswer, "no node with an emergency COB-ID to watch");
    const Deadline deadline = ForDeadline(context);
    if (session.show_progress()) {
        std::string list;
        for (const auto &[cob_id, node] : node_of) list += (list.empty() ? "" : ", ") + std::to_string(node);
        context.out.Error("emergencies of node" + std::string(node_of.size() > 1 ? "s " : " ") + list +
                          (context.args.has("for") ? "" : ", Ctrl-C stops") + "\n");
    }
    const auto take = [&](const DOV_Msg &msg) {
        const auto found = node_of.find(msg.CobId);
        print_emergency(context.out, msg, found != node_of.end() ? found->second : static_cast<uint8_t>(msg.CobId & 0x7F));
        return limit == 0 || ++shown < limit;
    };
    // The emergencies that came while the nodes were looked for, first.
    for (const DOV_Msg &msg : seen)
        if (!msg.Rtr && msg.Dlc >= 3 && node_of.count(msg.CobId) && !take(msg)) return;
    read_emergencies(session, deadline, take, [&] {
        for (uint8_t node : nodes) session.AddNode(node, true);
    });
}

} // namespace cli

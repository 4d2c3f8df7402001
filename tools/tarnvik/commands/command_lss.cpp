// lss: the layer setting services (CiA 305): numbering devices without a
// node id by Fastscan, giving one device a node id, reading a device's LSS
// address, storing, switching the bit rate.
#include <string>

#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "commands/commands.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"

namespace cli {
namespace {

using LssAddress = std::array<uint32_t, 4>;

constexpr const char *kPartNames[] = {"vendor", "product", "revision", "serial"};

// A confirmation's refusal, with the device's error code in words.
void CheckConfirmed(uint16_t code, uint8_t error, uint8_t specific, const std::string &what) {
    if (code != DOV_LSS_REFUSED) return Check(code, what);
    std::string reason = error == 0xFF ? "manufacturer's error " + std::to_string(specific)
                                       : "error code " + std::to_string(error);
    Fail(Exit::Failed, what + ": the device refused it (" + reason + ")");
}

void Confirm(Session &session, uint16_t(DOV_CALL *call)(uint8_t *, uint8_t *, uint8_t *), const std::string &what) {
    uint8_t error = 0, specific = 0;
    CheckConfirmed(call(session.pa(), &error, &specific), error, specific, what);
}

void ConfigureNodeId(Session &session, uint8_t id) {
    uint8_t error = 0, specific = 0;
    CheckConfirmed(DOV_LSSConfigureNodeID(session.pa(), id, &error, &specific), error, specific,
                   "configure node-id " + std::to_string(id));
}

void SwitchAll(Session &session, uint8_t mode) {
    Check(DOV_LSSSwitchGlobal(session.pa(), mode),
          mode ? "switch state global (configuration)" : "switch state global (waiting)");
}

// The LSS address of a node, read from its identity object by SDO.
LssAddress IdentityOf(Session &session, uint8_t node) {
    session.AddNode(node);
    LssAddress address{};
    for (uint8_t sub = 1; sub <= 4; ++sub) address[sub - 1] = ReadNumber(session, node, 0x1018, sub);
    return address;
}

// Puts the node alone into configuration state, by its identity.
void SelectNode(Session &session, uint8_t node) {
    const LssAddress a = IdentityOf(session, node);
    const uint16_t code = DOV_LSSSwitchSelective(session.pa(), a[0], a[1], a[2], a[3]);
    if (code == DOV_ERR_TIMEOUT)
        Fail(Exit::NoAnswer, "node " + std::to_string(node) + " does not answer switch state selective (no LSS slave?)");
    Check(code, "switch state selective of node " + std::to_string(node));
}

// Fastscan for one device without a node id: false when none answered.
bool ScanOne(Session &session, LssAddress &found) {
    const uint16_t code = DOV_LSSFastscan(session.pa(), nullptr, 0, found.data());
    if (code == DOV_ERR_TIMEOUT) return false;
    Check(code, "Fastscan");
    return true;
}

void PrintDevice(Context &context, uint8_t id, const LssAddress &address) {
    std::string text = "node " + std::to_string(id);
    JsonObject object;
    object.Number("node", id);
    for (int i = 0; i < 4; ++i) {
        text += std::string("  ") + kPartNames[i] + " " + Hex(address[i], 8);
        object.Number(kPartNames[i], address[i]);
    }
    context.out.Record(text, object);
}

uint8_t ParseId(const std::string &text) { return ParseNodeId(text); }

void Fastscan(Context &context) {
    ExpectWords(context, 1, 1);
    const unsigned first = context.args.has("first") ? ParseId(*context.args.value("first")) : 2;
    const bool store = context.args.has("store");
    Session &session = context.session();
    session.StartMaster();
    SwitchAll(session, 0);
    unsigned id = first;
    LssAddress found{};
    while (ScanOne(session, found)) {
        if (id > 127) Fail(Exit::Failed, "more devices without a node id than ids from " + std::to_string(first));
        ConfigureNodeId(session, static_cast<uint8_t>(id));
        if (store) Confirm(session, DOV_LSSStoreConfiguration, "store configuration");
        // Back to waiting, the device takes its id and boots.
        SwitchAll(session, 0);
        PrintDevice(context, static_cast<uint8_t>(id), found);
        ++id;
    }
    if (id == first) context.out.Note("no device without a node id answered");
}

void SetId(Context &context) {
    ExpectWords(context, 2, 2);
    const uint8_t id = ParseId(context.words[1]);
    Session &session = context.session();
    session.StartMaster();
    if (context.args.has("node")) {
        const uint8_t old = ParseId(*context.args.value("node"));
        SelectNode(session, old);
        ConfigureNodeId(session, id);
        if (context.args.has("store")) Confirm(session, DOV_LSSStoreConfiguration, "store configuration");
        SwitchAll(session, 0);
        // The new id takes effect when the node restarts its communication.
        Check(DOV_NMTChangeState(session.pa(), old, 0x82), "NMT reset communication to node " + std::to_string(old));
        session.ForgetNode(old);
        JsonObject object;
        object.Number("node", id).Number("was", old);
        context.out.Record("node " + std::to_string(old) + " is node " + std::to_string(id), object);
        return;
    }
    SwitchAll(session, 0);
    LssAddress found{};
    if (!ScanOne(session, found)) Fail(Exit::NoAnswer, "no device without a node id answered");
    ConfigureNodeId(session, id);
    if (context.args.has("store")) Confirm(session, DOV_LSSStoreConfiguration, "store configuration");
    SwitchAll(session, 0);
    PrintDevice(context, id, found);
}

void Inquire(Context &context) {
    ExpectWords(context, 1, 1);
    Session &session = context.session();
    session.StartMaster();
    if (context.args.has("node")) SelectNode(session, ParseId(*context.args.value("node")));
    else SwitchAll(session, 1);
    LssAddress address{};
    for (uint8_t item = DOV_LSS_VENDOR_ID; item <= DOV_LSS_SERIAL; ++item)
        Check(DOV_LSSInquire(session.pa(), item, &address[item]), std::string("inquire ") + kPartNames[item]);
    uint32_t node_id = 0;
    Check(DOV_LSSInquire(session.pa(), DOV_LSS_NODE_ID, &node_id), "inquire node-id");
    SwitchAll(session, 0);
    std::string text = node_id == 0xFF ? "no node id" : "node " + std::to_string(node_id);
    JsonObject object;
    if (node_id == 0xFF) object.Add("node", "null");
    else object.Number("node", node_id);
    for (int i = 0; i < 4; ++i) {
        text += std::string("  ") + kPartNames[i] + " " + Hex(address[i], 8);
        object.Number(kPartNames[i], address[i]);
    }
    context.out.Record(text, object);
}

void Store(Context &context) {
    ExpectWords(context, 1, 1);
    Session &session = context.session();
    session.StartMaster();
    SwitchAll(session, 1);
    Confirm(session, DOV_LSSStoreConfiguration, "store configuration");
    SwitchAll(session, 0);
    JsonObject object;
    object.Text("stored", "node id and bit timing");
    context.out.Record("stored", object);
}

uint8_t BitTimingIndex(uint32_t bits_per_second) {
    switch (bits_per_second) {
    case 1000000: return DOV_LSS_BIT_TIMING_1M;
    case 800000: return DOV_LSS_BIT_TIMING_800K;
    case 500000: return DOV_LSS_BIT_TIMING_500K;
    case 250000: return DOV_LSS_BIT_TIMING_250K;
    case 125000: return DOV_LSS_BIT_TIMING_125K;
    case 50000: return DOV_LSS_BIT_TIMING_50K;
    case 20000: return DOV_LSS_BIT_TIMING_20K;
    default: return DOV_LSS_BIT_TIMING_10K;
    }
}

void BitRate(Context &context) {
    ExpectWords(context, 2, 2);
    uint8_t baud_index = 0;
    uint32_t bits = 0;
    ParseBaud(context.words[1], baud_index, bits);
    const uint16_t delay = context.args.has("delay")
                               ? static_cast<uint16_t>(ParseUnsigned(*context.args.value("delay"), 0xFFFF, "--delay"))
                               : 100;
    Session &session = context.session();
    session.StartMaster();
    SwitchAll(session, 1);
    uint8_t error = 0, specific = 0;
    CheckConfirmed(DOV_LSSConfigureBitTiming(session.pa(), 0, BitTimingIndex(bits), &error, &specific), error,
                   specific, "configure bit timing " + context.words[1]);
    Check(DOV_LSSActivateBitTiming(session.pa(), delay), "activate bit timing");
    JsonObject object;
    object.Number("bits_per_second", bits).Number("delay_ms", delay);
    context.out.Record("the devices switch to " + context.words[1] + " in " + std::to_string(delay) +
                           " ms; talk to them with --baud " + context.words[1],
                       object);
}

} // namespace

void RunLss(Context &context) {
    ExpectWords(context, 1, 2);
    if (context.args.has("lss-timeout")) {
        const auto ms = static_cast<uint16_t>(ParseUnsigned(*context.args.value("lss-timeout"), 0xFFFF, "--lss-timeout"));
        Session &session = context.session();
        Check(DOV_LSSSetTimeouts(session.pa(), 0, ms), "LSS time-outs");
    }
    const std::string &service = context.words[0];
    if (service == "fastscan") return Fastscan(context);
    if (service == "set-id") return SetId(context);
    if (service == "inquire") return Inquire(context);
    if (service == "store") return Store(context);
    if (service == "bitrate") return BitRate(context);
    UsageError("bad lss service '" + service + "': fastscan, set-id, inquire, store or bitrate");
}

} // namespace cli

// sim: events of the simulated devices, now or a while later, so that
// guarding losses, emergencies and outputs can be tried without hardware.
#include <memory>

#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/session.h"
#include "command_line/value_types.h"
#include "zandrel/sim_device.h"

namespace cli {

void RunSim(Context &context) {
    ExpectWords(context, 2, 4);
    Session &session = context.session();
    SimDevices *devices = session.sim_devices();
    if (!devices) UsageError("sim needs a simulated port");
    const std::string &action = context.words[0];
    const uint8_t id = ParseNodeId(context.words[1]);
    const uint32_t device = devices->DeviceOf(id);
    if (!device) UsageError("node " + std::to_string(id) + " is not one of the --sim-nodes or --sim-node devices");
    const uint32_t after = context.args.has("after")
                               ? static_cast<uint32_t>(ParseUnsigned(*context.args.value("after"), 3600000, "--after"))
                               : 0;
    if (action == "unplug" || action == "plug") {
        ExpectWords(context, 2, 2);
        const uint8_t connected = action == "plug" ? 1 : 0;
        devices->Schedule(after, [device, connected] { ZSim_DeviceSetConnected(device, connected); });
    } else if (action == "emcy") {
        ExpectWords(context, 3, 4);
        const uint16_t code = static_cast<uint16_t>(ParseUnsigned(context.words[2], 0xFFFF, "error code"));
        const uint8_t reg = context.words.size() > 3
                                ? static_cast<uint8_t>(ParseUnsigned(context.words[3], 0xFF, "error register"))
                                : static_cast<uint8_t>(code ? 0x01 : 0x00);
        devices->Schedule(after, [device, code, reg] { ZSim_DeviceSendEmcy(device, code, reg, nullptr); });
    } else if (action == "heartbeat") {
        ExpectWords(context, 3, 3);
        const std::string &setting = context.words[2];
        if (setting != "off" && setting != "on") UsageError("bad heartbeat setting '" + setting + "': off or on");
        const uint8_t silent = setting == "off" ? 1 : 0;
        devices->Schedule(after, [device, silent] { ZSim_DeviceSilenceHeartbeat(device, silent); });
    } else if (action == "reboot") {
        ExpectWords(context, 2, 2);
        devices->Schedule(after, [device] { ZSim_DeviceReboot(device); });
    } else if (action == "output") {
        // Reads a digital output group as the device holds it.
        ExpectWords(context, 3, 3);
        const uint8_t group = static_cast<uint8_t>(ParseUnsigned(context.words[2], 0xFF, "output group"));
        uint8_t value = 0;
        if (ZSim_DeviceGetOutput8(device, group, &value) != 0)
            Fail(Exit::Failed, "node " + std::to_string(id) + " has no digital output group " + std::to_string(group));
        JsonObject object;
        object.Number("node", id).Number("group", group).Number("value", value);
        context.out.Record(std::to_string(value), object);
    } else {
        UsageError("bad sim command '" + action + "': unplug, plug, emcy, heartbeat, reboot or output");
    }
}

} // namespace cli

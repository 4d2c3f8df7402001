#include "network_demo.h"

#include <cstdio>
#include <string>

#include "canopen/frame.h"
#include "canopen/little_endian.h"
#include "canopen/nmt.h"
#include "canopen/objects.h"
#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "tarnvik/tarnvik.h"
#include "transfer/sdo_transfer.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace demo {
namespace {

namespace object = canopen::object;

constexpr uint8_t kNodes[] = {2, 3, 5};

uint32_t value_of(const DOV_Msg &msg) {
    return canopen::ReadLe32(msg.Data + 4);
}

const char *state_name(uint8_t state) {
    const char *name = canopen::NmtStateName(state);
    return name ? name : "unknown";
}

class Node {
public:
    Node(uint8_t *pa, uint8_t id) : pa_(pa), id_(id) {}

    // Reads an object of up to four bytes; false on failure or abort.
    bool read(uint16_t index, uint8_t sub, uint32_t &value, uint32_t *abort_code = nullptr) {
        DOV_Msg response{};
        uint32_t size = 0;
        if (DOV_SDOReadData(pa_, id_, index, sub, &response, &size, 0) != DOV_OK) return false;
        if (response.Data[0] == canopen::sdo::kAbort) {
            if (abort_code) *abort_code = value_of(response);
            return false;
        }
        value = value_of(response);
        return true;
    }

    // Reads a string object (a segmented upload for a long one).
    std::string read_string(uint16_t index, uint8_t sub) {
        transfer::Options options;
        options.block = transfer::Block::Never;
        const transfer::Result result = transfer::Upload(pa_, id_, index, sub, options);
        if (!result.ok()) return "(failed)";
        return std::string(result.data.begin(), result.data.end());
    }

    void print_discovery() {
        uint8_t state = 0;
        DOV_NMTGetState(pa_, id_, &state);
        uint32_t sync = 0, time = 0, emcy = 0;
        std::printf("  node %u: %s", id_, state_name(state));
        if (read(object::kSyncCobId, 0, sync)) std::printf(", SYNC 0x%X", sync & canopen::kMaxStandardId);
        if (read(object::kTimeCobId, 0, time)) std::printf(", TIME 0x%X", time & canopen::kMaxStandardId);
        if (read(object::kEmcyCobId, 0, emcy)) std::printf(", EMCY 0x%X", emcy & canopen::kMaxStandardId);
        std::printf("\n");
        print_pdos("RPDO", object::kRxPdoCommunication, object::kRxPdoMapping);
        print_pdos("TPDO", object::kTxPdoCommunication, object::kTxPdoMapping);
    }

    uint8_t id() const { return id_; }

private:
    void print_pdos(const char *kind, uint16_t communication, uint16_t mapping) {
        for (uint16_t p = 0; p < 512; ++p) {
            uint32_t cob_id = 0;
            if (!read(communication + p, 1, cob_id)) {
                std::printf("    %u %ss\n", p, kind);
                return;
            }
            std::printf("    %s %u: 0x%03X %s", kind, p + 1, cob_id & 0x7FF, cob_id & 0x80000000u ? "off" : "on ");
            uint32_t count = 0;
            read(mapping + p, 0, count);
            for (uint8_t i = 1; i <= count && i <= 8; ++i) {
                uint32_t entry = 0;
                if (read(mapping + p, i, entry))
                    std::printf("  %04X.%02X/%u", entry >> 16, (entry >> 8) & 0xFF, entry & 0xFF);
            }
            std::printf("\n");
        }
    }

    uint8_t *pa_;
    uint8_t id_;
};

bool step(const char *what, uint16_t code, uint16_t expected = DOV_OK) {
    std::printf("  %-52s -> %u\n", what, code);
    return code == expected;
}

} // namespace

bool RunNetworkDemo(uint8_t *pa) {
    const uint8_t bus = ZSim_PortBus(pa[0], pa[1]);
    uint32_t devices[3] = {};
    for (int i = 0; i < 3; ++i) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        // One TIME consumer identifier per node: the master registers each
        // node's TIME COB-ID for that node alone.
        options.time_cob_id = 0x100 + kNodes[i];
        devices[i] = ZSim_AddDevice(bus, kNodes[i], &options);
    }
    bool ok = true;

    std::printf("\nAdding nodes 2, 3 and 5:\n");
    for (uint8_t id : kNodes) {
        char what[64];
        std::snprintf(what, sizeof what, "DOV_AddNode(%u)", id);
        ok &= step(what, DOV_AddNode(pa, id));
    }
    std::printf("\nWhat the nodes hold:\n");
    for (uint8_t id : kNodes) Node(pa, id).print_discovery();

    std::printf("\nIdentity:\n");
    for (uint8_t id : kNodes) {
        Node node(pa, id);
        uint32_t type = 0, vendor = 0, product = 0, serial = 0;
        ok &= node.read(object::kDeviceType, 0, type) && node.read(object::kIdentity, 1, vendor) &&
              node.read(object::kIdentity, 2, product) && node.read(object::kIdentity, 4, serial);
        std::printf("  node %u: device type 0x%08X, vendor 0x%X, product 0x%X, serial 0x%X, name \"%s\"\n", id, type,
                    vendor, product, serial, node.read_string(object::kDeviceName, 0).c_str());
    }

    std::printf("\nProcess image of node 3:\n");
    ZSim_DeviceSetInput8(devices[1], 1, 0xA5);
    ZSim_DeviceSetInput16(devices[1], 2, 1234);
    uint8_t digital = 0;
    uint16_t analogue = 0;
    ok &= step("DOV_WriteDO(channel 1, 0x3C)", DOV_WriteDO(pa, 3, 1, 0x3C));
    ok &= step("DOV_WriteAO(channel 2, 0x1234)", DOV_WriteAO(pa, 3, 2, 0x1234));
    ok &= step("DOV_ReadDI(channel 1)", DOV_ReadDI(pa, 3, 1, &digital));
    ok &= step("DOV_ReadAI(channel 2)", DOV_ReadAI(pa, 3, 2, &analogue));
    uint8_t output8 = 0;
    int16_t output16 = 0;
    ZSim_DeviceGetOutput8(devices[1], 1, &output8);
    ZSim_DeviceGetOutput16(devices[1], 2, &output16);
    std::printf("  inputs read: DI 0x%02X, AI %u; outputs on the device: DO 0x%02X, AO 0x%04X\n", digital, analogue,
                output8, static_cast<uint16_t>(output16));
    ok &= digital == 0xA5 && analogue == 1234 && output8 == 0x3C && static_cast<uint16_t>(output16) == 0x1234;

    std::printf("\nStopping and starting node 5:\n");
    uint32_t value = 0;
    ok &= step("DOV_NMTChangeState(5, stop)", DOV_NMTChangeState(pa, 5, canopen::nmt::command::kStop));
    DOV_Msg response{};
    uint32_t size = 0;
    ok &= step("DOV_SDOReadData(5, 0x1000) while stopped", DOV_SDOReadData(pa, 5, object::kDeviceType, 0, &response, &size, 0),
               DOV_ERR_NODE_STOPPED);
    uint8_t state = 0;
    ok &= step("DOV_NMTGetState(5)", DOV_NMTGetState(pa, 5, &state));
    std::printf("  node 5 reports %s\n", state_name(state));
    ok &= step("DOV_NMTChangeState(5, start)", DOV_NMTChangeState(pa, 5, canopen::nmt::command::kStart));
    ok &= step("DOV_NMTGetState(5)", DOV_NMTGetState(pa, 5, &state));
    std::printf("  node 5 reports %s; 0x1000 readable again: %s\n", state_name(state),
                Node(pa, 5).read(object::kDeviceType, 0, value) ? "yes" : "no");

    std::printf("\nAn object node 2 lacks:\n");
    uint32_t abort_code = 0;
    Node(pa, 2).read(0x2345, 0, value, &abort_code);
    std::printf("  reading 0x2345 sub 0: abort 0x%08X, \"%s\"\n", abort_code, canopen::AbortText(abort_code));
    ok &= abort_code == canopen::abort::kNoObject;

    for (uint8_t id : kNodes) DOV_RemoveNode(pa, id);
    for (uint32_t device : devices) ZSim_RemoveDevice(device);
    return ok;
}

} // namespace demo

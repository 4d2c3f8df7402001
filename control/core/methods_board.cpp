// Methods of the board and port level: version, boards, ports, master start
// and stop, SYNC production.
#include "control/core/control_codes.h"
#include "control/core/init_config.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

Float GetVersion() {
    auto call = entry<Entry::GetVersion>();
    if (call == nullptr) return 0.0f;
    return call();
}

Short ActiveBoard(Short BoardNo) {
    auto call = entry<Entry::ActiveBoard>();
    if (call == nullptr) return kCodeEntryMissing;
    return result(call(low_byte(BoardNo)));
}

Short CloseBoard(Short BoardNo) {
    auto call = entry<Entry::CloseBoard>();
    if (call == nullptr) return kCodeEntryMissing;
    return result(call(low_byte(BoardNo)));
}

Short InitPort(Short BoardNo, Short Port) {
    auto call = entry<Entry::InitPort>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(low_byte(BoardNo), low_byte(Port), pa.data()));
}

Short InitMaster(Short BoardNo, Short Port, Bstr AccCode, Bstr AccMask, Short Baud, Short wSDOTimeout) {
    auto call = entry<Entry::InitMaster>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const std::string code_text = ansi_text(AccCode);
    const std::string mask_text = ansi_text(AccMask);
    ConfigRecordAccess config;
    const std::uint16_t timeout =
        apply_init_master_conversion(config.record(), code_text, mask_text, Baud, wSDOTimeout);
    return result(call(pa.data(), config.record().data(), timeout));
}

Short ShutdownMaster(Short BoardNo, Short Port) {
    auto call = entry<Entry::ShutdownMaster>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data()));
}

Short SendSYNC(Short BoardNo, Short Port, Long COBID, Long SyncCycle) {
    auto call = entry<Entry::SendSYNC>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), bits(COBID), bits(SyncCycle)));
}

} // namespace quelvar

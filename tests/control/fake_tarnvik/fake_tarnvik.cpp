// The master library stand-in of the control's tests (fake_tarnvik.h).
#include "fake_tarnvik.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#define FAKE_API extern "C"
#else
#define FAKE_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Script {
    std::map<std::string, uint16_t> codes;
    DOV_Msg record{};
    uint32_t out_value = 0;
    bool outputs_on_failure = true;
    std::vector<uint8_t> block_data;
    float version = 1.2f;
    bool echo = false;
};

std::mutex lock;
std::vector<FakeCall> calls;
Script script;

int64_t given(const void *pointer) { return pointer != nullptr ? 1 : 0; }

// Records the call and returns its scripted code; `write_outputs` tells the
// export whether to fill its outputs.
uint16_t record(const char *name, const uint8_t *pa, bool has_port, std::initializer_list<int64_t> args,
                const void *input, uint32_t input_len, bool &write_outputs) {
    std::lock_guard guard(lock);
    FakeCall call{};
    std::snprintf(call.name, sizeof call.name, "%s", name);
    call.has_port = has_port ? 1 : 0;
    if (has_port && pa != nullptr) std::memcpy(call.port, pa, 2);
    for (int64_t a : args) {
        if (call.arg_count < FAKE_MAX_ARGS) call.args[call.arg_count++] = a;
    }
    if (input != nullptr) {
        call.input_len = std::min<uint32_t>(input_len, FAKE_MAX_INPUT);
        std::memcpy(call.input, input, call.input_len);
    }
    calls.push_back(call);
    if (script.echo) {
        std::fprintf(stderr, "[fake] %s\n", name);
        std::fflush(stderr);
    }
    const auto found = script.codes.find(name);
    const uint16_t code = found == script.codes.end() ? 0 : found->second;
    write_outputs = code == 0 || script.outputs_on_failure;
    return code;
}

uint16_t record(const char *name, const uint8_t *pa, std::initializer_list<int64_t> args, bool &write_outputs,
                const void *input = nullptr, uint32_t input_len = 0) {
    return record(name, pa, true, args, input, input_len, write_outputs);
}

void write_record(void *RData) {
    std::lock_guard guard(lock);
    if (RData != nullptr) std::memcpy(RData, &script.record, sizeof script.record);
}

uint32_t out_value() {
    std::lock_guard guard(lock);
    return script.out_value;
}

} // namespace

// ---- Script and record access ------------------------------------------------

FAKE_API void Fake_Reset(void) {
    std::lock_guard guard(lock);
    calls.clear();
    script = Script{};
}

FAKE_API int Fake_CallCount(void) {
    std::lock_guard guard(lock);
    return static_cast<int>(calls.size());
}

FAKE_API int Fake_GetCall(int index, FakeCall *call) {
    std::lock_guard guard(lock);
    if (index < 0 || static_cast<size_t>(index) >= calls.size() || call == nullptr) return 0;
    *call = calls[static_cast<size_t>(index)];
    return 1;
}

FAKE_API void Fake_SetCode(const char *name, uint16_t code) {
    std::lock_guard guard(lock);
    script.codes[name] = code;
}

FAKE_API void Fake_SetRecord(const DOV_Msg *record) {
    std::lock_guard guard(lock);
    script.record = *record;
}

FAKE_API void Fake_SetOutValue(uint32_t value) {
    std::lock_guard guard(lock);
    script.out_value = value;
}

FAKE_API void Fake_SetOutputsOnFailure(int write) {
    std::lock_guard guard(lock);
    script.outputs_on_failure = write != 0;
}

FAKE_API void Fake_SetBlockData(const uint8_t *data, uint32_t length) {
    std::lock_guard guard(lock);
    script.block_data.assign(data, data + std::min<uint32_t>(length, 127 * 7));
}

FAKE_API void Fake_SetVersion(float version) {
    std::lock_guard guard(lock);
    script.version = version;
}

FAKE_API void Fake_SetEcho(int on) {
    std::lock_guard guard(lock);
    script.echo = on != 0;
}

// ---- The exports -------------------------------------------------------------

float DOV_CALL DOV_GetVersion(void) {
    bool write = false;
    record("DOV_GetVersion", nullptr, false, {}, nullptr, 0, write);
    std::lock_guard guard(lock);
    return script.version;
}

uint16_t DOV_CALL DOV_ActiveBoard(uint8_t BoardNo) {
    bool write = false;
    return record("DOV_ActiveBoard", nullptr, false, {BoardNo}, nullptr, 0, write);
}

uint16_t DOV_CALL DOV_InitPort(uint8_t BoardNo, uint8_t Port, uint8_t *pa) {
    bool write = false;
    // The port address is the last argument here: recorded as a pointer.
    const uint16_t code = record("DOV_InitPort", pa, true, {BoardNo, Port, given(pa)}, nullptr, 0, write);
    if (code == 0 && pa != nullptr) {
        pa[0] = BoardNo;
        pa[1] = Port;
    }
    return code;
}

uint16_t DOV_CALL DOV_CloseBoard(uint8_t BoardNo) {
    bool write = false;
    return record("DOV_CloseBoard", nullptr, false, {BoardNo}, nullptr, 0, write);
}

uint16_t DOV_CALL DOV_InitMaster(uint8_t *pa, uint8_t *Config, uint16_t wSDOTimeout) {
    bool write = false;
    return record("DOV_InitMaster", pa, {given(Config), wSDOTimeout}, write, Config, Config ? DOV_CONFIG_SIZE : 0);
}

uint16_t DOV_CALL DOV_ShutdownMaster(uint8_t *pa) {
    bool write = false;
    return record("DOV_ShutdownMaster", pa, {}, write);
}

uint16_t DOV_CALL DOV_SendSYNC(uint8_t *pa, uint32_t COBID, uint32_t SyncCycle) {
    bool write = false;
    return record("DOV_SendSYNC", pa, {COBID, SyncCycle}, write);
}

uint16_t DOV_CALL DOV_AddNode(uint8_t *pa, uint8_t NodeID) {
    bool write = false;
    return record("DOV_AddNode", pa, {NodeID}, write);
}

uint16_t DOV_CALL DOV_RemoveNode(uint8_t *pa, uint8_t NodeID) {
    bool write = false;
    return record("DOV_RemoveNode", pa, {NodeID}, write);
}

uint16_t DOV_CALL DOV_SDOReadData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex, void *RData,
                                  uint32_t *RSize, uint8_t Block) {
    bool write = false;
    const uint16_t code =
        record("DOV_SDOReadData", pa, {NodeID, Index, SubIndex, given(RData), given(RSize), Block}, write);
    if (write) {
        write_record(RData);
        if (RSize != nullptr) *RSize = out_value();
    }
    return code;
}

uint16_t DOV_CALL DOV_SDOReadSegment(uint8_t *pa, uint8_t NodeID, void *RData) {
    bool write = false;
    const uint16_t code = record("DOV_SDOReadSegment", pa, {NodeID, given(RData)}, write);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_SDOWriteData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex, uint32_t DataSize,
                                   void *RData, const uint8_t *SData, uint8_t Block) {
    bool write = false;
    // An expedited download reads at most four bytes.
    const uint16_t code = record("DOV_SDOWriteData", pa,
                                 {NodeID, Index, SubIndex, DataSize, given(RData), given(SData), Block}, write, SData,
                                 SData ? 4 : 0);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_SDOWriteSegment(uint8_t *pa, uint8_t NodeID, void *RData, const uint8_t *SData) {
    bool write = false;
    // A segment carries up to seven bytes.
    const uint16_t code =
        record("DOV_SDOWriteSegment", pa, {NodeID, given(RData), given(SData)}, write, SData, SData ? 7 : 0);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_SDOAbortTransmission(uint8_t *pa, uint8_t NodeID) {
    bool write = false;
    return record("DOV_SDOAbortTransmission", pa, {NodeID}, write);
}

#if !defined(FAKE_WITHOUT_SDO_READ_BLOCK)
uint16_t DOV_CALL DOV_SDOReadBlock(uint8_t *pa, uint8_t NodeID, uint8_t *RData) {
    bool write = false;
    const uint16_t code = record("DOV_SDOReadBlock", pa, {NodeID, given(RData)}, write);
    if (write && RData != nullptr) {
        std::lock_guard guard(lock);
        std::copy(script.block_data.begin(), script.block_data.end(), RData);
    }
    return code;
}
#endif

uint16_t DOV_CALL DOV_SDOWriteBlock(uint8_t *pa, uint8_t NodeID, uint8_t *Ackseq, const uint8_t *SData) {
    bool write = false;
    // One sub-block: up to 127 segments of 7 bytes.
    const uint16_t code =
        record("DOV_SDOWriteBlock", pa, {NodeID, given(Ackseq), given(SData)}, write, SData, SData ? 127 * 7 : 0);
    if (write && Ackseq != nullptr) *Ackseq = static_cast<uint8_t>(out_value());
    return code;
}

uint16_t DOV_CALL DOV_WriteDO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t Value) {
    bool write = false;
    return record("DOV_WriteDO", pa, {NodeID, Channel, Value}, write);
}

uint16_t DOV_CALL DOV_WriteAO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t Value) {
    bool write = false;
    return record("DOV_WriteAO", pa, {NodeID, Channel, Value}, write);
}

uint16_t DOV_CALL DOV_ReadDI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t *Value) {
    bool write = false;
    const uint16_t code = record("DOV_ReadDI", pa, {NodeID, Channel, given(Value)}, write);
    if (write && Value != nullptr) *Value = static_cast<uint8_t>(out_value());
    return code;
}

uint16_t DOV_CALL DOV_ReadAI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t *Value) {
    bool write = false;
    const uint16_t code = record("DOV_ReadAI", pa, {NodeID, Channel, given(Value)}, write);
    if (write && Value != nullptr) *Value = static_cast<uint16_t>(out_value());
    return code;
}

uint16_t DOV_CALL DOV_NMTGetState(uint8_t *pa, uint8_t NodeID, uint8_t *State) {
    bool write = false;
    const uint16_t code = record("DOV_NMTGetState", pa, {NodeID, given(State)}, write);
    if (write && State != nullptr) *State = static_cast<uint8_t>(out_value());
    return code;
}

uint16_t DOV_CALL DOV_NMTGuarding(uint8_t *pa, uint8_t NodeID, uint16_t GuardTime, uint8_t LifeTimeFactor,
                                  uint32_t GuardPeriod) {
    bool write = false;
    return record("DOV_NMTGuarding", pa, {NodeID, GuardTime, LifeTimeFactor, GuardPeriod}, write);
}

#if !defined(FAKE_WITHOUT_HEARTBEAT)
uint16_t DOV_CALL DOV_NMTHeartbeat(uint8_t *pa, uint8_t NodeID, uint16_t ProducerTime, uint16_t ConsumerTime) {
    bool write = false;
    return record("DOV_NMTHeartbeat", pa, {NodeID, ProducerTime, ConsumerTime}, write);
}

// The layer setting services: error bytes are the out value's low two bytes,
// values the out value (Fastscan: out value + part).
namespace {
void write_confirmation(bool write, uint8_t *ErrorCode, uint8_t *SpecificError) {
    if (!write) return;
    const uint32_t value = out_value();
    if (ErrorCode != nullptr) *ErrorCode = static_cast<uint8_t>(value);
    if (SpecificError != nullptr) *SpecificError = static_cast<uint8_t>(value >> 8);
}
} // namespace

uint16_t DOV_CALL DOV_LSSSetTimeouts(uint8_t *pa, uint16_t AnswerTimeout, uint16_t ScanTimeout) {
    bool write = false;
    return record("DOV_LSSSetTimeouts", pa, {AnswerTimeout, ScanTimeout}, write);
}

uint16_t DOV_CALL DOV_LSSSwitchGlobal(uint8_t *pa, uint8_t Mode) {
    bool write = false;
    return record("DOV_LSSSwitchGlobal", pa, {Mode}, write);
}

uint16_t DOV_CALL DOV_LSSSwitchSelective(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode, uint32_t Revision,
                                         uint32_t Serial) {
    bool write = false;
    return record("DOV_LSSSwitchSelective", pa, {VendorID, ProductCode, Revision, Serial}, write);
}

uint16_t DOV_CALL DOV_LSSConfigureNodeID(uint8_t *pa, uint8_t NodeID, uint8_t *ErrorCode, uint8_t *SpecificError) {
    bool write = false;
    const uint16_t code =
        record("DOV_LSSConfigureNodeID", pa, {NodeID, given(ErrorCode), given(SpecificError)}, write);
    write_confirmation(write, ErrorCode, SpecificError);
    return code;
}

uint16_t DOV_CALL DOV_LSSConfigureBitTiming(uint8_t *pa, uint8_t TableSelector, uint8_t TableIndex,
                                            uint8_t *ErrorCode, uint8_t *SpecificError) {
    bool write = false;
    const uint16_t code = record("DOV_LSSConfigureBitTiming", pa,
                                 {TableSelector, TableIndex, given(ErrorCode), given(SpecificError)}, write);
    write_confirmation(write, ErrorCode, SpecificError);
    return code;
}

uint16_t DOV_CALL DOV_LSSActivateBitTiming(uint8_t *pa, uint16_t SwitchDelay) {
    bool write = false;
    return record("DOV_LSSActivateBitTiming", pa, {SwitchDelay}, write);
}

uint16_t DOV_CALL DOV_LSSStoreConfiguration(uint8_t *pa, uint8_t *ErrorCode, uint8_t *SpecificError) {
    bool write = false;
    const uint16_t code = record("DOV_LSSStoreConfiguration", pa, {given(ErrorCode), given(SpecificError)}, write);
    write_confirmation(write, ErrorCode, SpecificError);
    return code;
}

uint16_t DOV_CALL DOV_LSSInquire(uint8_t *pa, uint8_t Item, uint32_t *Value) {
    bool write = false;
    const uint16_t code = record("DOV_LSSInquire", pa, {Item, given(Value)}, write);
    if (write && Value != nullptr) *Value = out_value();
    return code;
}

uint16_t DOV_CALL DOV_LSSIdentifyRemoteSlave(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode,
                                             uint32_t RevisionLow, uint32_t RevisionHigh, uint32_t SerialLow,
                                             uint32_t SerialHigh) {
    bool write = false;
    return record("DOV_LSSIdentifyRemoteSlave", pa,
                  {VendorID, ProductCode, RevisionLow, RevisionHigh, SerialLow, SerialHigh}, write);
}

uint16_t DOV_CALL DOV_LSSIdentifyNonConfigured(uint8_t *pa) {
    bool write = false;
    return record("DOV_LSSIdentifyNonConfigured", pa, {}, write);
}

uint16_t DOV_CALL DOV_LSSFastscan(uint8_t *pa, const uint32_t *Known, uint8_t KnownMask, uint32_t *Found) {
    bool write = false;
    const uint16_t code = record("DOV_LSSFastscan", pa,
                                 {Known ? Known[0] : -1, Known ? Known[1] : -1, Known ? Known[2] : -1,
                                  Known ? Known[3] : -1, KnownMask, given(Found)},
                                 write);
    if (write && Found != nullptr)
        for (uint32_t i = 0; i < 4; ++i) Found[i] = out_value() + i;
    return code;
}

uint16_t DOV_CALL DOV_BootStart(uint8_t *pa, const char *Path, uint32_t Flags) {
    bool write = false;
    return record("DOV_BootStart", pa, {given(Path), Flags}, write, Path, Path ? static_cast<uint32_t>(std::strlen(Path)) : 0);
}

uint16_t DOV_CALL DOV_BootStop(uint8_t *pa) {
    bool write = false;
    return record("DOV_BootStop", pa, {}, write);
}

uint16_t DOV_CALL DOV_BootNodeState(uint8_t *pa, uint8_t NodeID, uint8_t *State, char *Error, uint16_t ErrorSize) {
    bool write = false;
    const uint16_t code = record("DOV_BootNodeState", pa, {NodeID, given(State), given(Error), ErrorSize}, write);
    if (write && State != nullptr) *State = static_cast<uint8_t>(out_value());
    if (write && Error != nullptr && ErrorSize != 0) std::snprintf(Error, ErrorSize, "%s", "the error");
    return code;
}

uint16_t DOV_CALL DOV_BootReadEvent(uint8_t *pa, uint32_t Timeout, DOV_BootEvent *Event) {
    bool write = false;
    const uint16_t code = record("DOV_BootReadEvent", pa, {Timeout, given(Event)}, write);
    if (write && Event != nullptr) {
        Event->NodeID = 5;
        Event->State = static_cast<uint8_t>(out_value());
        Event->Tick = 1234;
        std::snprintf(Event->Text, sizeof Event->Text, "%s", "node 5: operational");
    }
    return code;
}

// Nodes 2 and 5 answer the scan.
uint16_t DOV_CALL DOV_ScanNodes(uint8_t *pa, const uint8_t *NodeIDs, uint8_t Count, uint16_t TimeoutMs,
                                uint8_t *Found) {
    bool write = false;
    const uint16_t code = record("DOV_ScanNodes", pa, {given(NodeIDs), Count, TimeoutMs, given(Found)}, write);
    if (write && Found != nullptr) {
        std::memset(Found, 0, DOV_SCAN_RECORDS * DOV_SCAN_RECORD_SIZE);
        Found[2 * DOV_SCAN_RECORD_SIZE] = DOV_SCAN_ERROR_CONTROL;
        Found[5 * DOV_SCAN_RECORD_SIZE] = DOV_SCAN_SDO | DOV_SCAN_ERROR_CONTROL;
    }
    return code;
}
#endif

uint16_t DOV_CALL DOV_ReadEMCY(uint8_t *pa, void *RData) {
    bool write = false;
    const uint16_t code = record("DOV_ReadEMCY", pa, {given(RData)}, write);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_NMTChangeState(uint8_t *pa, uint8_t NodeID, uint8_t State) {
    bool write = false;
    return record("DOV_NMTChangeState", pa, {NodeID, State}, write);
}

uint16_t DOV_CALL DOV_InstallPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID, uint8_t TransmitType,
                                 uint16_t Inhibitime, uint16_t EventTimer, uint8_t EnableChannel) {
    bool write = false;
    return record("DOV_InstallPDO", pa,
                  {NodeID, RxTxType, COBID, TransmitType, Inhibitime, EventTimer, EnableChannel}, write);
}

uint16_t DOV_CALL DOV_MappingPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID, uint8_t Channel,
                                 const uint8_t *MappingObject) {
    bool write = false;
    return record("DOV_MappingPDO", pa, {NodeID, RxTxType, COBID, Channel, given(MappingObject)}, write,
                  MappingObject, MappingObject ? 4 : 0);
}

uint16_t DOV_CALL DOV_RemovePDO(uint8_t *pa, uint8_t NodeID, uint32_t COBID) {
    bool write = false;
    return record("DOV_RemovePDO", pa, {NodeID, COBID}, write);
}

uint16_t DOV_CALL DOV_WritePDO(uint8_t *pa, uint32_t COBID, const uint8_t *SData, uint8_t Offset, uint8_t DataLen) {
    bool write = false;
    // All eight bytes, to show what the buffer holds beyond DataLen.
    return record("DOV_WritePDO", pa, {COBID, given(SData), Offset, DataLen}, write, SData, SData ? 8 : 0);
}

uint16_t DOV_CALL DOV_RemotePDO(uint8_t *pa, uint32_t COBID, void *RData) {
    bool write = false;
    const uint16_t code = record("DOV_RemotePDO", pa, {COBID, given(RData)}, write);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_ResponsePDO(uint8_t *pa, void *RData) {
    bool write = false;
    const uint16_t code = record("DOV_ResponsePDO", pa, {given(RData)}, write);
    if (write) write_record(RData);
    return code;
}

uint16_t DOV_CALL DOV_ResPDOCount(uint8_t *pa) {
    bool write = false;
    return record("DOV_ResPDOCount", pa, {}, write);
}

// Driver fault injection. The program below uses every export against a
// simulated I/O device; it runs again and again with one driver call
// failing: the n-th call of each entry point that an export makes, once with
// each of the driver's own codes and with values that look like the
// library's codes, and calls that the worker threads make (and the
// reception, whichever thread takes the frames). The export that
// made a failing call must return the driver's value unchanged (or what its
// documentation says for an entry whose result it does not pass on: a board
// reported inactive gives 2, CAN_RxIrqStatus, CAN_EnableRxIrq and ZDR_WakeRx
// change nothing), no call may hang, and closing the board must leave no
// worker thread behind. The sanitizer builds add that nothing leaks or
// races.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

// ---- Entry points -------------------------------------------------------

enum Entry : unsigned {
#define FAULT_ENTRY_ID(result, name, params) k_##name,
    ZANDREL_ENTRY_POINTS(FAULT_ENTRY_ID) ZANDREL_OPTIONAL_ENTRY_POINTS(FAULT_ENTRY_ID)
#undef FAULT_ENTRY_ID
        kEntries
};
constexpr const char *kEntryNames[] = {
#define FAULT_ENTRY_NAME(result, name, params) #name,
    ZANDREL_ENTRY_POINTS(FAULT_ENTRY_NAME) ZANDREL_OPTIONAL_ENTRY_POINTS(FAULT_ENTRY_NAME)
#undef FAULT_ENTRY_NAME
};

// Which calls fail, and with what.
struct Plan {
    int entry = -1;           // none
    uint32_t call = 0;        // the n-th call of the entry (1 = first)
    uint16_t value = 0;       // returned instead of calling the driver
    bool workers = false;     // count the worker threads' calls instead of the application's
    bool always = false;      // workers: every call from the n-th on
};

// Sits between the master and the simulated driver: counts the calls of
// each entry point, the application thread's apart, and fails the one the
// plan names. On the application thread it also notes which export call of
// the program (by its place in the program) made each call.
class Injector {
public:
    void arm(const Plan &plan) {
        plan_ = plan;
        for (auto &count : application_calls_) count = 0;
        for (auto &count : worker_calls_) count.store(0);
        for (auto &count : worker_counts_) count.store(0);
        consumed_.store(false);
        consumed_by_ = kNone;
        callers_ = {};
        frames_.clear();
        current_ = kNone;
        application_ = std::this_thread::get_id();
    }
    static constexpr uint32_t kNone = UINT32_MAX;
    // The program's export call `place` (0, 1, ...) runs; kNone: none.
    void set_export(uint32_t place) { current_ = place; }

    // The entries of the reception: the receive thread's, and a waiting
    // node-level call's while it takes the port's frames itself (so on the
    // application thread too, as timing has it). They count as the workers'.
    static bool reception_entry(unsigned entry) {
        return entry == k_CAN_RxMsgCount || entry == k_CAN_ReceiveMsg || entry == k_ZDR_WaitRx ||
               entry == k_ZDR_WakeRx;
    }

    // True when this call fails with `value`.
    bool fail(unsigned entry, uint16_t &value) {
        if (std::this_thread::get_id() == application_ && !reception_entry(entry)) {
            if (current_ == kNone) return false;  // not the program's
            const uint32_t call = ++application_calls_[entry];
            callers_[entry].push_back(current_);
            if (plan_.workers || static_cast<int>(entry) != plan_.entry || call != plan_.call) return false;
            consumed_by_ = current_;
        } else {
            worker_counts_[entry].fetch_add(1);
            if (!plan_.workers || static_cast<int>(entry) != plan_.entry) return false;
            const uint32_t call = worker_calls_[entry].fetch_add(1) + 1;
            if (call != plan_.call && !(plan_.always && call > plan_.call)) return false;
        }
        consumed_.store(true);
        value = plan_.value;
        return true;
    }

    // CAN_SendMsg: the frame the next call hands over (application thread).
    void note_frame(uint8_t, uint8_t, const void *msg) {
        if (std::this_thread::get_id() == application_ && current_ != kNone)
            frames_.push_back(*static_cast<const DOV_Msg *>(msg));
    }
    const DOV_Msg &frame(uint32_t call) const { return frames_.at(call - 1); }

    uint32_t application_calls(unsigned entry) const { return application_calls_[entry]; }
    uint32_t worker_calls(unsigned entry) const { return worker_counts_[entry].load(); }
    const std::vector<uint32_t> &callers(unsigned entry) const { return callers_[entry]; }
    bool consumed() const { return consumed_.load(); }
    uint32_t consumed_by() const { return consumed_by_; }

private:
    Plan plan_;
    std::thread::id application_;
    std::array<uint32_t, kEntries> application_calls_{};
    std::array<std::atomic<uint32_t>, kEntries> worker_calls_{};
    std::array<std::atomic<uint32_t>, kEntries> worker_counts_{};
    std::array<std::vector<uint32_t>, kEntries> callers_{};
    std::vector<DOV_Msg> frames_;
    std::atomic<bool> consumed_{false};
    uint32_t consumed_by_ = kNone;
    uint32_t current_ = kNone;
};

Injector &injector() {
    static Injector *instance = new Injector;
    return *instance;
}

template <unsigned Id, typename Function>
struct Wrapper;
template <unsigned Id, typename Result, typename... Arguments>
struct Wrapper<Id, Result(ZANDREL_CALL *)(Arguments...)> {
    static inline Result(ZANDREL_CALL *original)(Arguments...) = nullptr;
    static Result ZANDREL_CALL call(Arguments... arguments) {
        if constexpr (Id == k_CAN_SendMsg) injector().note_frame(arguments...);
        uint16_t value = 0;
        if (injector().fail(Id, value)) return static_cast<Result>(value);
        return original(arguments...);
    }
};

template <unsigned Id, typename Function>
void wrap(Function &entry) {
    if (entry == nullptr) return;
    Wrapper<Id, Function>::original = entry;
    entry = &Wrapper<Id, Function>::call;
}

// Binds the simulated driver as the library does and puts the injector in
// front of every entry point (the table is the library's own object, not a
// constant one).
void BindInjectingDriver() {
    static const bool bound = [] {
        if (!BindDriver()) return false;
        DriverTable &table = const_cast<DriverTable &>(Driver());
#define FAULT_WRAP(result, name, params) wrap<k_##name>(table.name);
        ZANDREL_ENTRY_POINTS(FAULT_WRAP)
        ZANDREL_OPTIONAL_ENTRY_POINTS(FAULT_WRAP)
#undef FAULT_WRAP
        return true;
    }();
    ASSERT_TRUE(bound);
}

// ---- The program -----------------------------------------------------------

constexpr uint8_t kNode = 5;
constexpr uint16_t kSdoTimeout = 100;

// What the program saw of one export call.
struct Outcome {
    const char *name;
    uint16_t code;
};

class Program {
public:
    // Every export, as an application would use them.
    std::vector<Outcome> Run() {
        outcomes_.clear();
        ZSim_Reset();
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        options.receive_pdos = options.transmit_pdos = 3;  // a short discovery; PDO 3 not valid
        device_ = ZSim_AddDevice(ZSim_PortBus(0, 1), kNode, &options);

        std::array<uint8_t, 2> pa{0, 1};
        uint8_t *port = pa.data();
        const uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        DOV_Msg record{};
        uint32_t size = 0;

        call("DOV_GetVersion", [&] { return static_cast<uint16_t>(DOV_GetVersion() == 1.2f ? 0 : 1); });
        call("DOV_ActiveBoard", [&] { return DOV_ActiveBoard(0); });
        call("DOV_InitPort", [&] { return DOV_InitPort(0, 1, port); });
        call("DOV_InitMaster", [&] { return DOV_InitMaster(port, const_cast<uint8_t *>(config), kSdoTimeout); });
        call("DOV_AddNode", [&] { return DOV_AddNode(port, kNode); });

        call("DOV_SDOReadData", [&] { return DOV_SDOReadData(port, kNode, 0x1000, 0, &record, &size, 0); });
        if (call("DOV_SDOReadData", [&] { return DOV_SDOReadData(port, kNode, 0x1008, 0, &record, &size, 0); }) ==
            DOV_SEG_UPLOAD_OPEN) {
            for (int i = 0; i < 8 && call("DOV_SDOReadSegment", [&] {
                                         return DOV_SDOReadSegment(port, kNode, &record);
                                     }) == DOV_SEG_UPLOAD_OPEN;
                 ++i) {
            }
        }
        const std::array<uint8_t, 20> text{'f', 'a', 'u', 'l', 't', 's', ' ', 'c', 'o', 'm', 'e',
                                           ' ', 'b', 'a', 'c', 'k', ' ', 'a', 's', ' '};
        if (call("DOV_SDOWriteData", [&] {
                return DOV_SDOWriteData(port, kNode, 0x2000, 0, 20, &record, nullptr, 0);
            }) == DOV_SEG_DOWNLOAD_OPEN) {
            for (size_t offset = 0; offset < text.size(); offset += 7)
                if (call("DOV_SDOWriteSegment", [&] {
                        return DOV_SDOWriteSegment(port, kNode, &record, text.data() + offset);
                    }) != DOV_SEG_DOWNLOAD_OPEN)
                    break;
        }
        const uint8_t output = 0x5A;
        call("DOV_SDOWriteData", [&] { return DOV_SDOWriteData(port, kNode, 0x6200, 1, 1, &record, &output, 0); });

        std::array<uint8_t, 889> block{};
        if (call("DOV_SDOReadData", [&] { return DOV_SDOReadData(port, kNode, 0x2000, 0, &record, &size, 1); }) ==
            DOV_BLOCK_UPLOAD_OPEN) {
            for (int i = 0; i < 8 && call("DOV_SDOReadBlock", [&] {
                                         return DOV_SDOReadBlock(port, kNode, block.data());
                                     }) == DOV_BLOCK_UPLOAD_OPEN;
                 ++i) {
            }
        }
        if (call("DOV_SDOWriteData", [&] { return DOV_SDOWriteData(port, kNode, 0x2000, 0, 30, &record, nullptr, 1); }) ==
            DOV_BLOCK_DOWNLOAD_OPEN) {
            size_t offset = 0;
            for (int i = 0; i < 8; ++i) {
                uint8_t ack_seq = 0;
                const uint16_t code = call("DOV_SDOWriteBlock", [&] {
                    return DOV_SDOWriteBlock(port, kNode, &ack_seq, block.data() + offset);
                });
                if (code != DOV_BLOCK_DOWNLOAD_OPEN && code != DOV_ERR_BLOCK_ACK_SEQ) break;
                offset += ack_seq * 7u;
            }
        }
        call("DOV_SDOAbortTransmission", [&] { return DOV_SDOAbortTransmission(port, kNode); });

        uint8_t digital = 0;
        uint16_t analogue = 0;
        call("DOV_WriteDO", [&] { return DOV_WriteDO(port, kNode, 1, 0xA5); });
        call("DOV_WriteAO", [&] { return DOV_WriteAO(port, kNode, 1, 0x1234); });
        call("DOV_ReadDI", [&] { return DOV_ReadDI(port, kNode, 1, &digital); });
        call("DOV_ReadAI", [&] { return DOV_ReadAI(port, kNode, 1, &analogue); });

        uint8_t state = 0;
        call("DOV_NMTGetState", [&] { return DOV_NMTGetState(port, kNode, &state); });
        call("DOV_NMTGuarding", [&] { return DOV_NMTGuarding(port, kNode, 100, 3, 20); });
        call("DOV_NMTChangeState", [&] { return DOV_NMTChangeState(port, kNode, 0x01); });
        (void)ZSim_DeviceSendEmcy(device_, 0x3210, 0x04, nullptr);
        call("DOV_ReadEMCY", [&] { return DOV_ReadEMCY(port, &record); });

        const uint8_t mapping[4] = {0x08, 0x01, 0x00, 0x60};
        call("DOV_MappingPDO", [&] { return DOV_MappingPDO(port, kNode, 1, 0x385, 1, mapping); });
        call("DOV_InstallPDO", [&] { return DOV_InstallPDO(port, kNode, 1, 0x385, 255, 0, 0, 1); });
        // Operational for its PDOs, also when the first start failed.
        call("DOV_NMTChangeState", [&] { return DOV_NMTChangeState(port, kNode, 0x01); });
        const uint8_t outputs[1] = {0x3C};
        call("DOV_WritePDO", [&] { return DOV_WritePDO(port, 0x205, outputs, 0, 1); });
        call("DOV_RemotePDO", [&] { return DOV_RemotePDO(port, 0x185, &record); });
        call("DOV_ResponsePDO", [&] { return DOV_ResponsePDO(port, &record); });
        call("DOV_ResPDOCount", [&] { return DOV_ResPDOCount(port); });
        call("DOV_RemovePDO", [&] { return DOV_RemovePDO(port, kNode, 0x385); });
        if (call("DOV_SendSYNC", [&] { return DOV_SendSYNC(port, 0x80, 2); }) == DOV_OK) {
            // Some SYNC frames from the SYNC thread (bounded: its sends may
            // be the ones failing).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            const uint32_t sent = injector().worker_calls(k_CAN_SendMsg);
            while (injector().worker_calls(k_CAN_SendMsg) < sent + 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        call("DOV_NMTGuarding", [&] { return DOV_NMTGuarding(port, kNode, 100, 3, 0); });
        call("DOV_RemoveNode", [&] { return DOV_RemoveNode(port, kNode); });
        call("DOV_ShutdownMaster", [&] { return DOV_ShutdownMaster(port); });
        call("DOV_CloseBoard", [&] { return DOV_CloseBoard(0); });
        injector().set_export(Injector::kNone);
        return outcomes_;
    }

    // The longest a call of the program may take: the longest fixed wait of
    // the library (a remote PDO request's 2000 ms) with room to spare.
    static constexpr auto kLongestCall = std::chrono::seconds(5);

private:
    uint16_t call(const char *name, const std::function<uint16_t()> &body) {
        injector().set_export(static_cast<uint32_t>(outcomes_.size()));
        const auto start = std::chrono::steady_clock::now();
        const uint16_t code = body();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kLongestCall) << name << " took "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        outcomes_.push_back({name, code});
        return code;
    }

    std::vector<Outcome> outcomes_;
    uint32_t device_ = 0;
};

// After every run: closing the board (again, where a failure left the
// driver's part undone) leaves no worker and no master state behind.
void ExpectBoardClosed() {
    (void)DOV_CloseBoard(0);
    for (uint8_t number = 1; number <= 4; ++number) {
        Port &port = PortOf({0, number});
        EXPECT_FALSE(port.running());
        EXPECT_EQ(port.buffers(), nullptr);
        for (WorkerRole role : {WorkerRole::Receive, WorkerRole::Sync, WorkerRole::Guarding})
            EXPECT_EQ(port.worker(role), nullptr) << "a worker outlived its board (port " << int(number) << ")";
    }
}

// The codes a failing entry point returns: the driver's own, and numbers
// the library uses itself, which must not be taken for its own.
const std::vector<uint16_t> kDriverCodes = {ZANDREL_ERR_NO_BOARD,     ZANDREL_ERR_NOT_ACTIVE, ZANDREL_ERR_BAD_PORT,
                                            ZANDREL_ERR_PORT_NOT_INIT, ZANDREL_ERR_BAUD,      ZANDREL_ERR_NOT_CONFIGURED,
                                            ZANDREL_ERR_RX_EMPTY,     ZANDREL_ERR_NULL,       ZANDREL_ERR_IRQ,
                                            ZANDREL_ERR_BAD_FRAME};
// The library's own numbers that its code tells steps apart by: each is
// tried at every call site.
const std::vector<uint16_t> kStepCodes = {54, 55, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100, 125};
// Its other codes, and a number beyond them all.
const std::vector<uint16_t> kOtherCodes = {2, 11, 50, 52, 56, 60, 61, 62, 63, 70, 72, 73, 74,
                                           75, 76, 77, 78, 79, 80, 81, 82, 120, 121, 122, 123, 124, 0xFFFF};

// The values for the n-th call: every one for entry points called at most a
// few times; else the step codes and, changing from call to call, two of the
// driver's codes and one other code, so that each meets many call sites.
std::vector<uint16_t> ValuesFor(unsigned entry, uint32_t call, uint32_t calls) {
    if (entry == k_CAN_BoardIsActive) return {0};  // a value, not a code: 0 reads as not active
    std::vector<uint16_t> values = kStepCodes;
    if (calls <= 3) {
        values.insert(values.end(), kDriverCodes.begin(), kDriverCodes.end());
        values.insert(values.end(), kOtherCodes.begin(), kOtherCodes.end());
        return values;
    }
    values.push_back(kDriverCodes[(call * 3 + entry) % kDriverCodes.size()]);
    values.push_back(kDriverCodes[(call * 3 + entry + 5) % kDriverCodes.size()]);
    values.push_back(kOtherCodes[(call * 7 + entry) % kOtherCodes.size()]);
    return values;
}

// What the export that made the failing call must return. `frame` is the
// frame of a failing CAN_SendMsg.
uint16_t ExpectedCode(unsigned entry, const char *name, uint16_t value, uint16_t clean_code, const DOV_Msg *frame) {
    switch (entry) {
    case k_CAN_SendMsg:
        // DOV_NMTGuarding's first guarding request: the guarding thread
        // sends a refused one again (as documented, only the writes' codes
        // are the call's).
        if (std::strcmp(name, "DOV_NMTGuarding") == 0 && frame->Rtr == 1 && frame->CobId == 0x700u + kNode)
            return clean_code;
        return value;
    case k_CAN_BoardIsActive:
        if (std::strcmp(name, "DOV_CloseBoard") == 0 || std::strcmp(name, "DOV_ResPDOCount") == 0) return 0;
        return DOV_ERR_BOARD_NOT_ACTIVE;
    case k_CAN_RxIrqStatus:
    case k_CAN_EnableRxIrq:
    case k_ZDR_WakeRx: return clean_code;  // results the library does not use
    default: return value;
    }
}

class DriverFaults : public ::testing::TestWithParam<unsigned> {
protected:
    static void SetUpTestSuite() { BindInjectingDriver(); }
    void TearDown() override { ZSim_Reset(); }
};

// The n-th call an export makes of the entry point fails, for every n.
TEST_P(DriverFaults, EachCallOfTheExportsFails) {
    const unsigned entry = GetParam();
    Program program;
    injector().arm({});
    const std::vector<Outcome> clean = program.Run();
    ExpectBoardClosed();
    const uint32_t calls = injector().application_calls(entry);
    const std::vector<uint32_t> callers = injector().callers(entry);
    std::vector<DOV_Msg> clean_frames;
    for (uint32_t call = 1; entry == k_CAN_SendMsg && call <= calls; ++call) clean_frames.push_back(injector().frame(call));
    // FAULTS_SHOW_PROGRAM=1 lists the program's calls and the driver calls they make.
    if (std::getenv("FAULTS_SHOW_PROGRAM") != nullptr) {
        for (size_t place = 0; place < clean.size(); ++place)
            std::printf("%3zu %-26s %u\n", place, clean[place].name, clean[place].code);
        for (unsigned id = 0; id < kEntries; ++id)
            if (injector().application_calls(id)) std::printf("%-22s %u calls\n", kEntryNames[id], injector().application_calls(id));
    }
    if (Injector::reception_entry(entry))
        GTEST_SKIP() << kEntryNames[entry] << " is the reception's (WorkerDriverFaults fails it)";
    if (calls == 0) GTEST_SKIP() << kEntryNames[entry] << " is called by no export";

    unsigned runs = 0;
    for (uint32_t call = 1; call <= calls; ++call) {
        const uint32_t place = callers[call - 1];
        const char *name = clean.at(place).name;
        for (uint16_t value : ValuesFor(entry, call, calls)) {
            SCOPED_TRACE(testing::Message() << kEntryNames[entry] << " call " << call << " of " << calls << " (by "
                                            << name << ", call " << place << " of the program) returns " << value);
            injector().arm({static_cast<int>(entry), call, value});
            const std::vector<Outcome> outcomes = program.Run();
            ++runs;
            ExpectBoardClosed();
            ASSERT_TRUE(injector().consumed()) << "the call was not made: the program ran differently";
            ASSERT_EQ(injector().consumed_by(), place) << "another export made the call: the program ran differently";
            EXPECT_EQ(outcomes.at(place).code, ExpectedCode(entry, name, value, clean.at(place).code,
                                                            entry == k_CAN_SendMsg ? &clean_frames.at(call - 1) : nullptr));
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
}

// The worker threads' calls fail, and the reception's (whichever thread
// takes the frames): the n-th one, or every one from the n-th on. Their
// results reach no caller; the program must still come to its end in time,
// and the board close.
TEST(WorkerDriverFaults, TheProgramEndsWhateverTheWorkersMeet) {
    BindInjectingDriver();
    Program program;
    struct Case {
        unsigned entry;
        std::vector<uint16_t> values;
    };
    const std::vector<Case> cases = {
        {k_CAN_RxMsgCount, {0, 1, 0xFFFF}},  // a count, not a code
        {k_CAN_ReceiveMsg, {ZANDREL_ERR_RX_EMPTY, ZANDREL_ERR_NOT_ACTIVE, DOV_ERR_TIMEOUT, 92}},
        {k_CAN_SendMsg, {ZANDREL_ERR_NOT_CONFIGURED, ZANDREL_ERR_BAD_FRAME, DOV_ERR_TIMEOUT, 94}},
        {k_ZDR_WaitRx, {ZANDREL_ERR_NOT_ACTIVE, ZANDREL_ERR_RX_EMPTY, 0}},
        {k_ZDR_WakeRx, {ZANDREL_ERR_NOT_ACTIVE}},
    };
    unsigned runs = 0, reached = 0;
    for (const Case &c : cases) {
        for (uint16_t value : c.values) {
            for (uint32_t call : {1u, 2u, 3u, 10u, 100u}) {
                for (bool always : {false, true}) {
                    if (always && call > 2) continue;
                    SCOPED_TRACE(testing::Message() << kEntryNames[c.entry] << (always ? " from call " : " call ")
                                                    << call << " returns " << value);
                    injector().arm({static_cast<int>(c.entry), call, value, true, always});
                    program.Run();
                    ++runs;
                    reached += injector().consumed();
                    ExpectBoardClosed();
                    ZSim_Reset();
                }
            }
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
    EXPECT_GT(reached, runs / 2) << "most failures should have met a worker's call";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, DriverFaults, ::testing::Range(0u, static_cast<unsigned>(kEntries)),
                         [](const testing::TestParamInfo<unsigned> &info) { return std::string(kEntryNames[info.param]); });

} // namespace
} // namespace tarnvik::test

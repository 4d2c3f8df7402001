// The receive dispatcher against any sequence of frames while the services
// that read and change what it uses run between them: nodes join and leave,
// COB-IDs are registered and released, answers are awaited and taken from
// every store, guarding stamps nodes. A model kept beside the master says
// where each frame belongs (by the rules, not by the master's code) and what
// every store must hand out, in which order.
#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "fuzz/fuzz_support.h"
#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/runtime/receive_loop.h"
#include "master/runtime/reply_wait.h"

using namespace tarnvik;
using tarnvik::fuzz::SteppingClock;

namespace {

// What a ring keeps of a frame.
struct Fields {
    uint8_t Format, Rtr, Dlc;
    uint32_t CobId;
    std::array<uint8_t, 8> Data;

    static Fields of(const DOV_Msg &msg) {
        Fields fields{msg.Format, msg.Rtr, msg.Dlc, msg.CobId, {}};
        std::memcpy(fields.Data.data(), msg.Data, 8);
        return fields;
    }
    bool operator==(const Fields &other) const {
        return Format == other.Format && Rtr == other.Rtr && Dlc == other.Dlc && CobId == other.CobId &&
               Data == other.Data;
    }
};

// A store as the rules say it behaves: the unread records, oldest first,
// at most `capacity` of them.
template <typename Record>
struct ModelStore {
    size_t capacity;
    std::deque<Record> unread;
    void file(const Record &record) {
        unread.push_back(record);
        if (unread.size() > capacity) unread.pop_front();
    }
};

struct Model {
    std::bitset<128> nodes;
    std::bitset<128> guarded;
    ModelStore<Fields> sdo{254, {}}, replies{254, {}}, registered{254, {}}, emergencies{126, {}}, lss{254, {}};
    ModelStore<DOV_Msg> pdo_queue{255, {}};
};

// Where the rules file a frame: SDO answers (11-bit data frames with data)
// and node replies of known nodes, layer setting answers (11-bit data
// frames on 0x7E4, CiA 305), registered identifiers of the right format by
// their kind.
enum class Store { None, Sdo, Replies, Registered, Emergency, Lss };

Store expected_store(Port &port, const Model &model, const DOV_Msg &msg) {
    const bool standard = msg.Format == 0 && msg.CobId <= 0x7FF;
    const bool extended = msg.Format == 1 && msg.CobId > 0x7FF && msg.CobId <= 0x1FFFFFFF;
    if (!standard && !extended) return Store::None;
    if (msg.CobId > 0x580 && msg.CobId <= 0x5FF) {
        if (msg.Rtr != 0 || msg.Dlc == 0) return Store::None;
        return model.nodes.test(msg.CobId - 0x580) ? Store::Sdo : Store::None;
    }
    if (msg.CobId > 0x700 && msg.CobId <= 0x77F) return model.nodes.test(msg.CobId - 0x700) ? Store::Replies : Store::None;
    if (standard && msg.CobId == 0x7E4) return msg.Rtr == 0 ? Store::Lss : Store::None;
    std::lock_guard lock(port.lists_mutex());
    const RegistryEntry *entry = port.registry().find(msg.CobId);
    if (entry == nullptr) return Store::None;
    return entry->Kind == kKindEmcy ? Store::Emergency : Store::Registered;
}

Fields ring_fields(const DOV_Msg &msg) {
    Fields fields = Fields::of(msg);
    for (unsigned i = msg.Dlc < 8 ? msg.Dlc : 8; i < 8; ++i) fields.Data[i] = 0;
    return fields;
}

uint32_t pick_cob_id(FuzzedDataProvider &fuzz) {
    const uint8_t node = fuzz.ConsumeIntegralInRange<uint8_t>(0, 9);  // mostly the few nodes that come and go
    switch (fuzz.ConsumeIntegralInRange<uint8_t>(0, 8)) {
    case 0: return 0x580 + node;
    case 1: return 0x700 + node;
    case 2: return 0x180 + node;
    case 3: return 0x80 + node;
    case 4: return fuzz.ConsumeIntegralInRange<uint32_t>(0, 0x7FF);
    case 5: return 0x1000 + node;
    case 6: return fuzz.ConsumeIntegral<uint32_t>();
    case 7: return 0x7E4;
    default: return fuzz.ConsumeIntegralInRange<uint32_t>(0x580, 0x5FF);
    }
}

DOV_Msg pick_frame(FuzzedDataProvider &fuzz) {
    DOV_Msg msg;
    const auto raw = fuzz.ConsumeBytes<uint8_t>(sizeof msg);
    std::memset(&msg, 0, sizeof msg);
    if (!raw.empty()) std::memcpy(&msg, raw.data(), raw.size());  // bytes the master must not interpret, too
    msg.CobId = pick_cob_id(fuzz);
    const uint8_t shape = fuzz.ConsumeIntegral<uint8_t>();
    msg.Format = shape < 200 ? uint8_t(msg.CobId > 0x7FF) : shape < 230 ? uint8_t(msg.CobId <= 0x7FF) : shape;
    msg.Rtr = fuzz.ConsumeIntegral<uint8_t>() < 220 ? 0 : 1;
    msg.Dlc = fuzz.ConsumeIntegral<uint8_t>() < 200 ? 8 : fuzz.ConsumeIntegralInRange<uint8_t>(0, 15);
    return msg;
}

template <uint32_t Size>
void check_ring(ReceiveRing<Size> &ring, const ModelStore<Fields> &model) {
    FUZZ_CHECK(ring.unread() == model.unread.size());
    FUZZ_CHECK(ring.read_position() != ring.write_position());
}

template <uint32_t Size>
void take_from(ReceiveRing<Size> &ring, ModelStore<Fields> &model) {
    DOV_Msg taken;
    const bool got = ring.take(taken);
    FUZZ_CHECK(got == !model.unread.empty());
    if (!got) return;
    FUZZ_CHECK(Fields::of(taken) == model.unread.front());
    model.unread.pop_front();
}

// A service's wait for the first record with `cob_id` (an SDO answer, a node
// reply): what it passes over is consumed with it; with nothing matching it
// times out having consumed everything.
void await_in(Port &port, ReplyRing which, ModelStore<Fields> &model, uint32_t cob_id, uint32_t timeout) {
    const ReplyWait wait = PrepareReplyWait(port, which);
    DOV_Msg out{};
    const uint32_t start = port.now();
    const uint16_t code =
        WaitInRing(port, wait, timeout, out, [&](const DOV_Msg &record) { return record.CobId == cob_id; });
    FUZZ_CHECK(port.now() - start <= timeout + 1);
    while (!model.unread.empty() && model.unread.front().CobId != cob_id) model.unread.pop_front();
    if (model.unread.empty()) {
        FUZZ_CHECK(code == DOV_ERR_TIMEOUT);
        return;
    }
    FUZZ_CHECK(code == DOV_OK);
    FUZZ_CHECK(Fields::of(out) == model.unread.front());
    model.unread.pop_front();
}

struct Target {
    Target() : port(PortAddress{0, 1}) { port.use_clock(&clock); }
    SteppingClock clock;
    Port port;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Target *target = new Target;
    Port &port = target->port;
    FuzzedDataProvider fuzz(data, size);
    target->clock.set(fuzz.ConsumeIntegral<uint32_t>());

    port.release_buffers();
    port.clear_lists();
    FUZZ_CHECK(port.create_buffers());
    {
        std::lock_guard lock(port.lists_mutex());
        FUZZ_CHECK(port.nodes().insert_sentinel());
        FUZZ_CHECK(port.registry().add(0, kKindSentinel, 0) == DOV_OK);
    }
    MessageBufferSet &buffers = *port.buffers();
    Model model;

    while (fuzz.remaining_bytes() > 0) {
        const uint8_t node = fuzz.ConsumeIntegralInRange<uint8_t>(1, 9);
        switch (fuzz.ConsumeIntegralInRange<uint8_t>(0, 15)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            const DOV_Msg msg = pick_frame(fuzz);
            const Store store = expected_store(port, model, msg);
            const uint32_t now = port.now();
            NodeRecord *record = nullptr;
            if (store == Store::Replies) {
                record = port.nodes().find(static_cast<uint8_t>(msg.CobId - 0x700));
                if (record) record->GuardReplyAwaited = true;
            }
            FUZZ_CHECK(DispatchFrame(port, buffers, msg) == (store != Store::None));
            switch (store) {
            case Store::None: break;
            case Store::Sdo: model.sdo.file(ring_fields(msg)); break;
            case Store::Replies:
                model.replies.file(ring_fields(msg));
                if (record) {
                    FUZZ_CHECK(!record->GuardReplyAwaited);
                    if (record->LifeTime != 0) FUZZ_CHECK(record->LastGuardReply == now);
                }
                break;
            case Store::Registered:
                model.registered.file(ring_fields(msg));
                model.pdo_queue.file(msg);
                break;
            case Store::Emergency: model.emergencies.file(ring_fields(msg)); break;
            case Store::Lss: model.lss.file(ring_fields(msg)); break;
            }
            break;
        }
        case 5:  // a node joins, as node insertion does it
            if (!model.nodes.test(node)) {
                std::lock_guard lock(port.lists_mutex());
                port.nodes().insert(node, 0x7F);
                port.nodes().bitmap().set(node);
                model.nodes.set(node);
            }
            break;
        case 6:  // and leaves with its registrations
            FUZZ_CHECK(DeleteNode(port, node) == (model.nodes.test(node) ? DOV_OK : DOV_ERR_NODE_UNKNOWN));
            model.nodes.reset(node);
            break;
        case 7: {
            static constexpr uint16_t kKinds[] = {kKindSync, kKindTime, kKindEmcy, kKindRxPdo + 1, kKindTxPdo + 2};
            const uint16_t kind = kKinds[fuzz.ConsumeIntegralInRange<size_t>(0, 4)];
            if (model.nodes.test(node)) (void)RegisterCobId(port, node, kind, pick_cob_id(fuzz));
            break;
        }
        case 8: ReleaseCobId(port, pick_cob_id(fuzz)); break;
        case 9:
            if (fuzz.ConsumeBool()) take_from(buffers.SdoResponses, model.sdo);
            else take_from(buffers.LssAnswers, model.lss);
            break;
        case 10: take_from(buffers.RegisteredFrames, model.registered); break;
        case 11: take_from(buffers.Emergencies, model.emergencies); break;
        case 12: {
            DOV_Msg taken;
            const bool got = buffers.PdoResponses.take(taken);
            FUZZ_CHECK(got == !model.pdo_queue.unread.empty());
            if (got) {
                FUZZ_CHECK(std::memcmp(&taken, &model.pdo_queue.unread.front(), sizeof taken) == 0);
                model.pdo_queue.unread.pop_front();
            }
            break;
        }
        case 13:
            await_in(port, ReplyRing::SdoResponses, model.sdo, 0x580 + node, fuzz.ConsumeIntegralInRange<uint32_t>(0, 3));
            break;
        case 14:
            await_in(port, ReplyRing::NodeReplies, model.replies, 0x700 + node, fuzz.ConsumeIntegralInRange<uint32_t>(0, 3));
            break;
        case 15: {  // guarding begins or ends for a node; time passes
            if (NodeRecord *record = port.nodes().find(node)) record->LifeTime = fuzz.ConsumeBool() ? 300 : 0;
            target->clock.set(port.now() + fuzz.ConsumeIntegral<uint8_t>());
            break;
        }
        }
        check_ring(buffers.SdoResponses, model.sdo);
        check_ring(buffers.NodeReplies, model.replies);
        check_ring(buffers.RegisteredFrames, model.registered);
        check_ring(buffers.Emergencies, model.emergencies);
        check_ring(buffers.LssAnswers, model.lss);
        FUZZ_CHECK(buffers.PdoResponses.count() == model.pdo_queue.unread.size());
        for (uint8_t id = 1; id <= 9; ++id) FUZZ_CHECK(port.nodes().bitmap().test(id) == model.nodes.test(id));
    }
    return 0;
}

// The SDO client (expedited, segmented, block upload and block download,
// through the exports) against a server whose answers come from the fuzzer
// input. The server sits right behind the driver table: what the master
// sends reaches it at once, and what it answers waits for the master's
// receive pass, which runs whenever a wait would sleep. In model mode the server speaks the protocol
// and the input decides how each of its frames reaches the master: lost,
// received twice, beside malformed copies (29-bit, remote, without data),
// shortened, after frames of another node or of the wrong kind, replaced by
// an abort, or, for block downloads, acknowledging other numbers than it
// took. In raw mode the input is the server's frames themselves.
//
// Beyond "no crash": data handed out with a success code is the server's
// (model: the object itself; raw: bytes of frames it sent, within their
// DLC); a download that succeeds left the server holding exactly the
// caller's bytes; no output is written outside the caller's buffer (guard
// bytes) or on a call that documents it untouched; inputs are read only as
// far as the caller gave them (exact heap copies under the address
// sanitizer); and no call takes longer, on a clock that only moves while
// the master waits with nothing to do, than its per-frame time-outs allow.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "canopen/sdo.h"
#include "fuzz/fuzz_support.h"
#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "master/runtime/receive_loop.h"
#include "master/sdo/sdo_session.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/zandrel.h"

using namespace tarnvik;
using tarnvik::fuzz::ExactCopy;
using tarnvik::fuzz::Guarded;
using tarnvik::fuzz::SteppingClock;

namespace {

constexpr uint8_t kBoard = 0;
constexpr uint8_t kPortNumber = 1;
constexpr uint8_t kNode = 5;
constexpr uint8_t kOtherNode = 6;  // also known to the master: its frames share the ring
constexpr uint32_t kRequestId = 0x600 + kNode;
constexpr uint32_t kResponseId = 0x580 + kNode;
constexpr uint16_t kIndex = 0x2000;
constexpr uint8_t kSubIndex = 0;
constexpr uint32_t kSubBlockBytes = canopen::sdo::kBlockUploadBytes;

// Frames on their way to the master, oldest first; a full queue loses the
// new frame, as a driver's receive FIFO does.
class Wire {
public:
    void push(const DOV_Msg &msg) {
        if (count_ == frames_.size()) return;
        frames_[(first_ + count_++) % frames_.size()] = msg;
    }
    bool pop(DOV_Msg &msg) {
        if (count_ == 0) return false;
        msg = frames_[first_];
        first_ = (first_ + 1) % frames_.size();
        --count_;
        return true;
    }
    size_t size() const { return count_; }
    void clear() { first_ = count_ = 0; }

private:
    std::array<DOV_Msg, 4096> frames_{};
    size_t first_ = 0, count_ = 0;
};

DOV_Msg frame_of(uint32_t cob_id, std::initializer_list<uint8_t> bytes) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Dlc = 8;
    size_t i = 0;
    for (uint8_t byte : bytes) msg.Data[i++] = byte;
    return msg;
}
DOV_Msg answer(uint8_t command, uint32_t value = 0) {
    DOV_Msg msg = frame_of(kResponseId, {command, uint8_t(kIndex), uint8_t(kIndex >> 8), kSubIndex});
    for (int i = 0; i < 4; ++i) msg.Data[4 + i] = uint8_t(value >> (8 * i));
    return msg;
}
unsigned data_length(const DOV_Msg &msg) { return msg.Dlc < 8 ? msg.Dlc : 8u; }
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t count) { return count == 0 || std::memcmp(a, b, count) == 0; }

// What kind of frame of the server is due, so that a frame of the wrong
// kind can be put before it.
enum class Due { Initiate, UploadSegment, DownloadAck, BlockSegment, BlockAck, UploadEnd, DownloadEnd };

// The server of object 0x2000 sub 0 on node 5.
class Server {
public:
    FuzzedDataProvider *fuzz = nullptr;
    Wire *wire = nullptr;
    bool raw = false;
    std::vector<uint8_t> object;    // what an upload hands out
    std::vector<uint8_t> received;  // what downloads brought and the server kept
    bool download_complete = false;
    bool over_acknowledged = false;  // an acknowledgement above the segments sent went out
    std::vector<DOV_Msg> aborts_received;
    std::vector<DOV_Msg> sent;  // raw mode: every answer of node 5 that can reach the master
    uint32_t frames_sent = 0;

    // Keeps the vectors' room, so that an input allocates only when it needs
    // more than any before.
    void reset() {
        raw = false;
        object.clear();
        received.clear();
        download_complete = over_acknowledged = false;
        aborts_received.clear();
        sent.clear();
        pending_.clear();
        frames_sent = 0;
        state_ = State::Idle;
    }

    void on_request(const DOV_Msg &request) {
        if (request.CobId != kRequestId || request.Format != 0 || request.Rtr != 0) return;
        if (raw) return answer_raw(request);
        const uint8_t command = request.Data[0];
        request_ = command;
        if (command == 0x80) {
            aborts_received.push_back(request);
            state_ = State::Idle;
            return;
        }
        // Within a block download every frame of the client is a segment.
        if (state_ == State::BlockDownload) return block_segment(request);
        switch (command >> 5) {
        case 0: return download_segment(request);
        case 1: return download_initiate(request);
        case 2: return upload_initiate(request);
        case 3: return upload_segment(request);
        case 5: return block_upload_step(request);
        case 6: return block_download_step(request);
        default: return abort_transfer(0x05040001);
        }
    }

private:
    enum class State {
        Idle, SegmentedUpload, SegmentedDownload, BlockUploadReady, BlockUploading, BlockUploadEnd, BlockDownload,
        BlockDownloadEnd
    };

    uint8_t byte() { return fuzz->remaining_bytes() ? fuzz->ConsumeIntegral<uint8_t>() : 0; }

    void put(const DOV_Msg &msg) {
        wire->push(msg);
        ++frames_sent;
        if (msg.CobId == kResponseId && msg.Format == 0 && msg.Rtr == 0 && msg.Dlc != 0) sent.push_back(msg);
    }

    // A frame of the node the master must not take for the one due.
    DOV_Msg wrong_kind(Due due) {
        DOV_Msg msg = answer(byte());
        for (int i = 4; i < 8; ++i) msg.Data[i] = byte();
        uint8_t &command = msg.Data[0];
        switch (due) {
        case Due::Initiate: {
            // Any command byte that does not answer the request (and no abort).
            const uint8_t specifier = command >> 5;
            bool fits = command == 0x80;
            switch (request_ >> 5) {
            case 2: fits |= specifier == 2; break;                             // upload
            case 5: fits |= specifier == 2 || specifier == 6; break;           // block upload
            case 1: fits |= command == 0x60; break;                            // download
            case 6: fits |= (command & 0xFB) == 0xA0; break;                   // block download
            }
            if (fits) command = 0x00;
            break;
        }
        case Due::UploadSegment:
            // Another command specifier, or a segment with the other toggle.
            if ((command >> 5) == 0) command = static_cast<uint8_t>((command & ~0x10) | (toggle_ ^ 0x10));
            if (command == 0x80) command = 0x41;
            break;
        case Due::DownloadAck:
            if ((command >> 5) == 1) command = static_cast<uint8_t>(0x20 | (toggle_ ^ 0x10));
            if (command == 0x80) command = 0x60;
            break;
        case Due::BlockSegment:
            // A number above any the master can expect now, below 127, and
            // without the last-segment flag.
            if (sequence_ + 2 > 126) return DOV_Msg{};
            command = static_cast<uint8_t>(sequence_ + 2 + byte() % (127 - sequence_ - 2));
            break;
        case Due::BlockAck:
            if (command == 0xA2 || command == 0x80) command = 0xA1;
            break;
        case Due::UploadEnd:
            if ((command & 0xC1) == 0xC1 || command == 0x80) command = 0x12;
            break;
        case Due::DownloadEnd:
            if (command == 0xA1 || command == 0x80) command = 0xA2;
            break;
        }
        return msg;
    }

    // How a frame of the server reached the master.
    enum class Sent {
        Intact,   // first of the node's frames the master can take (copies may follow)
        Altered,  // lost, shortened, or after a frame of the wrong kind
        Aborted,  // the server aborted instead: its transfer is over
    };

    // Sends the next frame of the server, the way the input says.
    Sent emit(DOV_Msg msg, Due due) {
        const uint8_t fate = byte();
        if (fate < 150) {
            put(msg);
        } else if (fate < 165) {
            return Sent::Altered;  // lost
        } else if (fate < 180) {
            put(msg);
            put(msg);
        } else if (fate < 190) {
            DOV_Msg copy = msg;
            copy.Format = 1;  // the same number as a 29-bit identifier
            put(copy);
            copy = msg;
            copy.Rtr = 1;
            put(copy);
            copy.Rtr = 0;
            copy.Dlc = 0;  // no data, the bytes still in the record
            put(copy);
            put(msg);
        } else if (fate < 200) {
            msg.Dlc = byte() % 8;
            put(msg);
            return Sent::Altered;
        } else if (fate < 210) {
            DOV_Msg stranger = msg;
            stranger.CobId = 0x580 + kOtherNode;
            put(stranger);
            put(msg);
        } else if (fate < 220) {
            const DOV_Msg wrong = wrong_kind(due);
            if (wrong.CobId == 0) {  // no frame of the wrong kind fits here
                put(msg);
                return Sent::Intact;
            }
            put(wrong);
            put(msg);
            return Sent::Altered;
        } else if (fate < 228) {
            put(answer(0x80, 0x08000000));
            state_ = State::Idle;
            return Sent::Aborted;
        } else {
            put(msg);
        }
        return Sent::Intact;
    }

    void abort_transfer(uint32_t code) {
        state_ = State::Idle;
        put(answer(0x80, code));
    }

    bool multiplexer_fits(const DOV_Msg &request) const {
        return request.Data[1] == uint8_t(kIndex) && request.Data[2] == uint8_t(kIndex >> 8) &&
               request.Data[3] == kSubIndex;
    }

    // ---- Expedited and segmented --------------------------------------------
    void upload_initiate(const DOV_Msg &request) {
        if (request.Data[0] != 0x40 || !multiplexer_fits(request)) return abort_transfer(0x06020000);
        const uint32_t size = static_cast<uint32_t>(object.size());
        if (size >= 1 && size <= 4) {
            DOV_Msg msg = answer(static_cast<uint8_t>(0x43 | ((4 - size) << 2)));
            std::memcpy(msg.Data + 4, object.data(), size);
            state_ = State::Idle;
            emit(msg, Due::Initiate);
            return;
        }
        state_ = State::SegmentedUpload;
        offset_ = 0;
        toggle_ = 0;
        emit(answer(0x41, size), Due::Initiate);
    }

    void upload_segment(const DOV_Msg &request) {
        if (state_ != State::SegmentedUpload) return abort_transfer(0x05040001);
        if ((request.Data[0] & 0x10) != toggle_) return abort_transfer(0x05030000);
        const uint32_t chunk = std::min<uint32_t>(7, static_cast<uint32_t>(object.size()) - offset_);
        const bool last = offset_ + chunk == object.size();
        DOV_Msg msg = frame_of(kResponseId, {static_cast<uint8_t>(toggle_ | ((7 - chunk) << 1) | (last ? 1 : 0))});
        if (chunk) std::memcpy(msg.Data + 1, object.data() + offset_, chunk);
        offset_ += chunk;
        if (last) state_ = State::Idle;
        if (emit(msg, Due::UploadSegment) != Sent::Aborted) toggle_ ^= 0x10;
    }

    void download_initiate(const DOV_Msg &request) {
        if (!multiplexer_fits(request)) return abort_transfer(0x06020000);
        received.clear();
        download_complete = false;
        const uint8_t command = request.Data[0];
        if (command == 0x21) {
            total_ = ReadLe32(request.Data + 4);
            state_ = State::SegmentedDownload;
            toggle_ = 0;
            emit(answer(0x60), Due::Initiate);
            return;
        }
        if ((command & 0x03) != 0x03) return abort_transfer(0x05040001);
        const unsigned count = 4 - ((command >> 2) & 3);
        received.assign(request.Data + 4, request.Data + 4 + count);
        state_ = State::Idle;
        download_complete = emit(answer(0x60), Due::Initiate) != Sent::Aborted;
    }

    void download_segment(const DOV_Msg &request) {
        if (state_ != State::SegmentedDownload) return abort_transfer(0x05040001);
        const uint8_t command = request.Data[0];
        if ((command & 0x10) != toggle_) return abort_transfer(0x05030000);
        const unsigned count = 7 - ((command >> 1) & 7);
        received.insert(received.end(), request.Data + 1, request.Data + 1 + count);
        if (command & 1) {
            state_ = State::Idle;
            download_complete = received.size() == total_;
        }
        if (emit(frame_of(kResponseId, {static_cast<uint8_t>(0x20 | toggle_)}), Due::DownloadAck) == Sent::Aborted) {
            download_complete = false;
            return;
        }
        toggle_ ^= 0x10;
    }

    // ---- Block upload -------------------------------------------------------
    void block_upload_step(const DOV_Msg &request) {
        const uint8_t command = request.Data[0];
        if (command == 0xA0) {
            if (!multiplexer_fits(request)) return abort_transfer(0x06020000);
            block_size_ = std::clamp<uint8_t>(request.Data[4], 1, 127);
            offset_ = 0;
            state_ = State::BlockUploadReady;
            emit(answer(0xC2, static_cast<uint32_t>(object.size())), Due::Initiate);
        } else if (command == 0xA3 && state_ == State::BlockUploadReady) {
            send_sub_block();
        } else if (command == 0xA2 && state_ == State::BlockUploading) {
            const uint8_t acknowledged = request.Data[1];
            if (acknowledged > sub_block_count_) return abort_transfer(0x05040003);
            block_size_ = std::clamp<uint8_t>(request.Data[2], 1, 127);
            offset_ = sub_block_start_ + acknowledged * 7u;
            if (sub_block_ended_ && acknowledged == sub_block_count_) {
                const uint32_t in_last = object.empty() ? 0 : (static_cast<uint32_t>(object.size()) - 1) % 7 + 1;
                state_ = State::BlockUploadEnd;
                emit(frame_of(kResponseId, {static_cast<uint8_t>(0xC1 | ((7 - in_last) << 2))}), Due::UploadEnd);
                return;
            }
            send_sub_block();
        } else if (command == 0xA1 && state_ == State::BlockUploadEnd) {
            state_ = State::Idle;
        } else {
            abort_transfer(0x05040001);
        }
    }

    void send_sub_block() {
        state_ = State::BlockUploading;
        sub_block_start_ = offset_;
        sub_block_count_ = 0;
        sub_block_ended_ = false;
        uint32_t at = offset_;
        for (sequence_ = 1; sequence_ <= block_size_; ++sequence_) {
            const uint32_t chunk = std::min<uint32_t>(7, static_cast<uint32_t>(object.size()) - at);
            const bool last = at + chunk >= object.size();
            DOV_Msg msg = frame_of(kResponseId, {static_cast<uint8_t>(sequence_ | (last ? 0x80 : 0))});
            if (chunk) std::memcpy(msg.Data + 1, object.data() + at, chunk);
            at += chunk;
            ++sub_block_count_;
            sub_block_ended_ = last;
            if (emit(msg, Due::BlockSegment) == Sent::Aborted) return;
            if (last) break;
        }
    }

    // ---- Block download -----------------------------------------------------
    void block_download_step(const DOV_Msg &request) {
        const uint8_t command = request.Data[0];
        if (command == 0xC2) {
            if (!multiplexer_fits(request)) return abort_transfer(0x06020000);
            total_ = ReadLe32(request.Data + 4);
            received.clear();
            download_complete = false;
            grant_ = byte() < 200 ? 127 : byte();
            start_sub_block();
            emit(answer(0xA0, grant_), Due::Initiate);
        } else if (command == 0xC1 && state_ == State::BlockDownloadEnd) {
            state_ = State::Idle;
            const bool whole = received.size() == total_;
            download_complete = emit(frame_of(kResponseId, {0xA1}), Due::DownloadEnd) != Sent::Aborted && whole;
        } else {
            abort_transfer(0x05040001);
        }
    }

    void start_sub_block() {
        state_ = State::BlockDownload;
        sub_block_start_ = static_cast<uint32_t>(received.size());
        in_order_ = 0;
        saw_last_ = false;
        pending_.clear();
        // The segments the client sends in this sub-block.
        const uint32_t segments_left = (total_ - sub_block_start_ + 6) / 7;
        const uint32_t per_sub_block = grant_ == 0 ? 1 : std::min<uint32_t>(grant_, 127);
        client_sends_ = std::max<uint32_t>(1, std::min(per_sub_block, segments_left));
    }

    void block_segment(const DOV_Msg &request) {
        if (byte() < 12) return;  // lost on the way to the server
        const uint8_t sequence = request.Data[0] & 0x7F;
        const bool last = (request.Data[0] & 0x80) != 0;
        if (sequence == in_order_ + 1) {
            ++in_order_;
            pending_.insert(pending_.end(), request.Data + 1, request.Data + 8);
            saw_last_ = last;
        }
        if (sequence != client_sends_ && !last) return;
        // The sub-block is over: acknowledge it, with the number the input says.
        uint8_t acknowledged = static_cast<uint8_t>(in_order_);
        uint8_t next_grant = byte() < 220 ? grant_ : byte();
        const uint8_t choice = byte();
        if (choice >= 230 && in_order_ > 0) acknowledged = static_cast<uint8_t>(byte() % in_order_);  // keeps fewer
        const bool over = choice >= 245;
        if (over) acknowledged = static_cast<uint8_t>(client_sends_ + 1 + byte() % (255 - client_sends_));
        if (!over) {
            const uint32_t kept = std::min<uint32_t>(acknowledged * 7u, static_cast<uint32_t>(pending_.size()));
            received.insert(received.end(), pending_.begin(), pending_.begin() + kept);
        }
        const bool all_kept = saw_last_ && acknowledged == in_order_ && !over;
        grant_ = next_grant;
        if (all_kept) {
            received.resize(total_);
            state_ = State::BlockDownloadEnd;
        } else {
            start_sub_block();
            if (over) state_ = State::Idle;
        }
        const Sent sent = emit(frame_of(kResponseId, {0xA2, acknowledged, next_grant}), Due::BlockAck);
        over_acknowledged = over && sent == Sent::Intact;
    }

    // ---- Raw mode -----------------------------------------------------------
    void answer_raw(const DOV_Msg &request) {
        const uint8_t count = byte() % 4;
        for (uint8_t i = 0; i < count; ++i) {
            DOV_Msg msg{};
            const uint8_t shape = byte();
            msg.CobId = shape < 200 ? kResponseId : shape < 220 ? 0x580 + kOtherNode : 0x700 + kNode;
            msg.Format = shape >= 250 ? 1 : 0;
            msg.Rtr = shape >= 245 && shape < 250 ? 1 : 0;
            msg.Dlc = byte() % 9;
            for (uint8_t &data : msg.Data) data = byte();
            if (byte() < 128) std::memcpy(msg.Data + 1, request.Data + 1, 3);  // the request's multiplexer
            put(msg);
        }
        // A burst of numbered segments, as a sub-block would bring.
        if ((request.Data[0] == 0xA3 || request.Data[0] == 0xA2) && byte() < 128) {
            const uint8_t first = byte() % 130, burst = byte() % 130, step = byte() % 3;
            for (uint8_t i = 0; i < burst; ++i) {
                DOV_Msg msg = frame_of(kResponseId, {static_cast<uint8_t>(first + i * step + i)});
                for (int b = 1; b < 8; ++b) msg.Data[b] = byte();
                msg.Dlc = byte() < 240 ? 8 : byte() % 9;
                put(msg);
            }
        }
    }

    State state_ = State::Idle;
    uint32_t offset_ = 0;
    uint8_t toggle_ = 0;
    uint8_t request_ = 0;
    uint32_t total_ = 0;
    uint8_t block_size_ = 127;
    uint8_t sequence_ = 0;
    uint32_t sub_block_start_ = 0;
    uint32_t sub_block_count_ = 0;
    bool sub_block_ended_ = false;
    uint8_t grant_ = 127;
    uint32_t in_order_ = 0;
    uint32_t client_sends_ = 0;
    bool saw_last_ = false;
    std::vector<uint8_t> pending_;
};

// The driver entries the master uses for an SDO exchange, in place of the
// bound driver's: the board is active, a frame sent goes to the server, the
// frames it answered are received.
Wire *wire = nullptr;
Server *server_of_wire = nullptr;
uint16_t ZANDREL_CALL board_is_active(uint8_t) { return 1; }
uint16_t ZANDREL_CALL send_msg(uint8_t, uint8_t, const void *msg) {
    server_of_wire->on_request(*static_cast<const DOV_Msg *>(msg));
    return 0;
}
uint16_t ZANDREL_CALL rx_msg_count(uint8_t, uint8_t) { return static_cast<uint16_t>(wire->size()); }
uint16_t ZANDREL_CALL receive_msg(uint8_t, uint8_t, void *msg) {
    return wire->pop(*static_cast<DOV_Msg *>(msg)) ? uint16_t{0} : uint16_t{ZANDREL_ERR_RX_EMPTY};
}

struct Target {
    Target() {
        // The table is bound as the library binds it; then the entries the
        // exchange uses are this target's (the table is the library's own
        // object, not a constant one).
        FUZZ_CHECK(BindDriver());
        DriverTable &table = const_cast<DriverTable &>(Driver());
        table.CAN_BoardIsActive = board_is_active;
        table.CAN_SendMsg = send_msg;
        table.CAN_RxMsgCount = rx_msg_count;
        table.CAN_ReceiveMsg = receive_msg;
        wire = &frames;
        server_of_wire = &server;
        server.wire = &frames;
        for (std::vector<uint8_t> *bytes : {&object, &server.object, &server.received}) bytes->reserve(2048);
        server.sent.reserve(1024);
        port.use_clock(&clock);
        // No receive thread: a wait with nothing new files what arrived.
        clock.idle = [this] { RunReceivePass(port); };
    }

    // A running master with nodes 5 and 6 known, and nothing waiting.
    void fresh_port(uint16_t sdo_timeout) {
        frames.clear();
        port.set_running(false);
        port.release_buffers();
        port.clear_lists();
        FUZZ_CHECK(port.create_buffers());
        {
            std::lock_guard lock(port.lists_mutex());
            FUZZ_CHECK(port.nodes().insert_sentinel());
            FUZZ_CHECK(port.registry().add(0, kKindSentinel, 0) == DOV_OK);
            for (uint8_t node : {kNode, kOtherNode}) {
                port.nodes().insert(node, 0x7F);
                port.nodes().bitmap().set(node);
                ResetSdoSession(port, node);
            }
        }
        port.set_sdo_timeout(sdo_timeout);
        port.set_running(true);
    }

    void end_input() {
        port.set_running(false);
        port.release_buffers();
        port.clear_lists();
        server.reset();
        frames.clear();
    }

    Port &port = PortOf(PortAddress{kBoard, kPortNumber});
    SteppingClock clock;
    Server server;
    Wire frames;
    std::vector<uint8_t> object;
};

// One exported call, measured on the target's clock.
class Call {
public:
    explicit Call(Target &target) : target_(target), start_(target.clock.now()) {}
    ~Call() {
        // Time moves only in a wait that nothing answers, and such a wait
        // ends the call: one SDO time-out, the 1 ms pauses and the grace
        // after an abort of the end request.
        const uint32_t bound = target_.port.sdo_timeout() + 1u + 1 + 501 + 1;
        FUZZ_CHECK(target_.clock.now() - start_ <= bound);
    }

private:
    Target &target_;
    uint32_t start_;
};

const uint8_t kPortAddress[2] = {kBoard, kPortNumber};
uint8_t *pa() { return const_cast<uint8_t *>(kPortAddress); }

// Raw mode: the bytes came in a frame the server sent, within its DLC.
bool sent_with(const Server &server, const uint8_t *bytes, unsigned from, unsigned count, const uint8_t *head,
               unsigned head_count) {
    for (const DOV_Msg &msg : server.sent) {
        if (data_length(msg) < from + count) continue;
        if (head_count && std::memcmp(msg.Data, head, head_count) != 0) continue;
        if (same_bytes(msg.Data + from, bytes, count)) return true;
    }
    return false;
}

// ---- The application: one transfer, step by step ---------------------------

void upload(Target &target, bool raw) {
    Server &server = target.server;
    Guarded<sizeof(DOV_Msg)> record(0x5A);
    Guarded<4> size_out(0x5A);
    uint16_t code;
    {
        Call call(target);
        code = DOV_SDOReadData(pa(), kNode, kIndex, kSubIndex, record.data(), size_out.as<uint32_t>(), 0);
    }
    FUZZ_CHECK(record.Intact() && size_out.Intact());
    const DOV_Msg &msg = *record.as<DOV_Msg>();
    const uint32_t size = *size_out.as<uint32_t>();
    if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) {
        FUZZ_CHECK(msg.Data[0] == 0x5A && size == 0x5A5A5A5Au);  // untouched on failure
        return;
    }
    if (code == DOV_OK) {
        if (msg.Data[0] == 0x80) return;
        FUZZ_CHECK(size >= 1 && size <= 4);
        for (unsigned i = 4 + size; i < 8; ++i) FUZZ_CHECK(msg.Data[i] == 0);
        if (raw) FUZZ_CHECK(sent_with(server, msg.Data + 4, 4, size, msg.Data, 4));
        else FUZZ_CHECK(size == server.object.size() && same_bytes(msg.Data + 4, server.object.data(), size));
        return;
    }
    if (!raw) FUZZ_CHECK(size == server.object.size());
    uint32_t got = 0;
    for (int step = 0; step < 600; ++step) {
        Guarded<sizeof(DOV_Msg)> segment;
        {
            Call call(target);
            code = DOV_SDOReadSegment(pa(), kNode, segment.data());
        }
        FUZZ_CHECK(segment.Intact());
        const DOV_Msg &answer = *segment.as<DOV_Msg>();
        if (code != DOV_OK && code != DOV_SEG_UPLOAD_OPEN) return;
        if (answer.Data[0] == 0x80) return;
        const bool last = code == DOV_OK;
        FUZZ_CHECK(last == ((answer.Data[0] & 1) != 0));
        const unsigned carried = last ? 7 - ((answer.Data[0] >> 1) & 7) : 7;
        for (unsigned i = 1 + carried; i < 8; ++i) FUZZ_CHECK(answer.Data[i] == 0);
        if (raw) {
            FUZZ_CHECK(sent_with(server, answer.Data + 1, 1, carried, answer.Data, 1));
        } else {
            FUZZ_CHECK(got + carried <= server.object.size());
            FUZZ_CHECK(same_bytes(answer.Data + 1, server.object.data() + got, carried));
        }
        got += carried;
        if (last) {
            if (!raw) FUZZ_CHECK(got == server.object.size());
            return;
        }
    }
}

void download(Target &target, const std::vector<uint8_t> &object, bool raw) {
    Server &server = target.server;
    const uint32_t size = static_cast<uint32_t>(object.size());
    Guarded<sizeof(DOV_Msg)> record;
    const std::vector<uint8_t> bytes = ExactCopy(object.data(), std::min<size_t>(size, 4));
    uint16_t code;
    {
        Call call(target);
        code = DOV_SDOWriteData(pa(), kNode, kIndex, kSubIndex, size, record.data(),
                                bytes.empty() ? nullptr : bytes.data(), 0);
    }
    FUZZ_CHECK(record.Intact());
    if (size == 0) {
        FUZZ_CHECK(code == DOV_ERR_NOTHING_TO_SEND);
        return;
    }
    const DOV_Msg &msg = *record.as<DOV_Msg>();
    if (code == DOV_OK) {
        if (msg.Data[0] == 0x80) return;  // the server aborted
        FUZZ_CHECK(size <= 4);
        FUZZ_CHECK(msg.Data[0] == 0x60);
        if (!raw) FUZZ_CHECK(server.download_complete && server.received == object);
        return;
    }
    if (code != DOV_SEG_DOWNLOAD_OPEN) return;
    FUZZ_CHECK(size > 4 && msg.Data[0] == 0x60);
    uint32_t offset = 0;
    for (int step = 0; step < 600; ++step) {
        const uint32_t chunk = std::min<uint32_t>(7, size - offset);
        const std::vector<uint8_t> segment = ExactCopy(object.data() + offset, chunk);
        Guarded<sizeof(DOV_Msg)> acknowledgement;
        {
            Call call(target);
            code = DOV_SDOWriteSegment(pa(), kNode, acknowledgement.data(), segment.data());
        }
        FUZZ_CHECK(acknowledgement.Intact());
        const DOV_Msg &answer = *acknowledgement.as<DOV_Msg>();
        if (code != DOV_OK && code != DOV_SEG_DOWNLOAD_OPEN) return;
        if (answer.Data[0] == 0x80) return;
        FUZZ_CHECK((answer.Data[0] & 0xEF) == 0x20);
        offset += chunk;
        if (code == DOV_OK) {
            FUZZ_CHECK(offset == size);
            if (!raw) FUZZ_CHECK(server.download_complete && server.received == object);
            return;
        }
    }
}

void block_upload(Target &target, bool raw) {
    Server &server = target.server;
    Guarded<sizeof(DOV_Msg)> record;
    uint32_t size = 0;
    uint16_t code;
    {
        Call call(target);
        code = DOV_SDOReadData(pa(), kNode, kIndex, kSubIndex, record.data(), &size, 1);
    }
    FUZZ_CHECK(record.Intact());
    if (code != DOV_BLOCK_UPLOAD_OPEN) return;
    if (!raw) FUZZ_CHECK(size == server.object.size());
    uint32_t got = 0;
    for (int step = 0; step < 64; ++step) {
        Guarded<kSubBlockBytes> buffer(0x5A);
        {
            Call call(target);
            code = DOV_SDOReadBlock(pa(), kNode, buffer.data());
        }
        FUZZ_CHECK(buffer.Intact());
        const bool delivered = code == DOV_BLOCK_UPLOAD_OPEN || (code == DOV_OK && step == 0);
        if (!delivered) {
            // Nothing written: a later 0, and every failure but 96, which
            // leaves a message record at the start: the node's abort frame,
            // or all 0.
            uint32_t untouched_from = 0;
            if (code == DOV_ERR_BLOCK_UPLOAD) {
                DOV_Msg left{};
                std::memcpy(&left, buffer.data(), sizeof left);
                const DOV_Msg none{};
                FUZZ_CHECK(std::memcmp(&left, &none, sizeof left) == 0 ||
                           (left.CobId == kResponseId && left.Data[0] == 0x80));
                untouched_from = sizeof left;
            }
            for (uint32_t i = untouched_from; i < kSubBlockBytes; ++i) FUZZ_CHECK(buffer.data()[i] == 0x5A);
            if (code == DOV_OK && !raw) FUZZ_CHECK(got == size);
            return;
        }
        const uint32_t count = std::min(kSubBlockBytes, size - got);
        if (raw) {
            for (uint32_t at = 0; at < count; at += 7)
                FUZZ_CHECK(sent_with(server, buffer.data() + at, 1, std::min<uint32_t>(7, count - at), nullptr, 0));
        } else {
            FUZZ_CHECK(same_bytes(buffer.data(), server.object.data() + got, count));
        }
        got += count;
        if (code == DOV_OK) {
            if (!raw) FUZZ_CHECK(got == size);
            return;
        }
    }
}

void block_download(Target &target, const std::vector<uint8_t> &object, bool raw) {
    Server &server = target.server;
    const uint32_t size = static_cast<uint32_t>(object.size());
    Guarded<sizeof(DOV_Msg)> record;
    uint16_t code;
    {
        Call call(target);
        code = DOV_SDOWriteData(pa(), kNode, kIndex, kSubIndex, size, record.data(), nullptr, 1);
    }
    FUZZ_CHECK(record.Intact());
    if (code != DOV_BLOCK_DOWNLOAD_OPEN) return;
    uint32_t offset = 0;
    for (int step = 0; step < 256; ++step) {
        // Exactly the bytes not yet acknowledged.
        std::vector<uint8_t> rest = ExactCopy(object.data() + offset, size - offset);
        if (rest.empty()) rest.resize(1);
        Guarded<1> ack_seq(0x5A);
        {
            Call call(target);
            code = DOV_SDOWriteBlock(pa(), kNode, ack_seq.data(), rest.data());
        }
        FUZZ_CHECK(ack_seq.Intact());
        const uint8_t acknowledged = *ack_seq.data();
        if (code == DOV_BLOCK_DOWNLOAD_OPEN || code == DOV_ERR_BLOCK_ACK_SEQ) {
            offset += acknowledged * 7u;
            FUZZ_CHECK(offset < size);
            if (raw) continue;
            FUZZ_CHECK(server.received.size() == offset);  // the server kept what it acknowledged
            FUZZ_CHECK(std::equal(server.received.begin(), server.received.end(), object.begin()));
            continue;
        }
        if (raw) return;
        if (code == DOV_OK) FUZZ_CHECK(server.download_complete && server.received == object);
        if (code == DOV_ERR_BLOCK_DOWNLOAD && server.over_acknowledged) {
            FUZZ_CHECK(acknowledged == 0);
            FUZZ_CHECK(!server.aborts_received.empty());
            const DOV_Msg &abort = server.aborts_received.back();
            FUZZ_CHECK(ReadLe32(abort.Data + 4) == 0x05040003 && abort.Data[1] == 0x00 && abort.Data[2] == 0x20);
        }
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Target *target = new Target;
    FuzzedDataProvider fuzz(data, size);
    const uint8_t mode = fuzz.ConsumeIntegral<uint8_t>();
    const uint16_t timeout = fuzz.ConsumeIntegralInRange<uint16_t>(0, 1000);
    target->clock.set(fuzz.ConsumeIntegral<uint32_t>());
    target->fresh_port(timeout);

    Server &server = target->server;
    server.reset();
    server.fuzz = &fuzz;
    server.raw = (mode & 0x08) != 0;
    // Sizes around the expedited limit, within a sub-block, or over several
    // (889 bytes each).
    static constexpr uint16_t kLargest[] = {8, 200, 900, 1800};
    const uint16_t object_size = fuzz.ConsumeIntegralInRange<uint16_t>(0, kLargest[(mode >> 4) & 3]);
    std::vector<uint8_t> &object = target->object;
    object.resize(object_size);
    const uint8_t seed = fuzz.ConsumeIntegral<uint8_t>();
    for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<uint8_t>(seed + i * 13 + i / 7);
    server.object = object;

    switch (mode & 0x03) {
    case 0: upload(*target, server.raw); break;
    case 1: download(*target, object, server.raw); break;
    case 2: block_upload(*target, server.raw); break;
    case 3: block_download(*target, object, server.raw); break;
    }
    server.fuzz = nullptr;
    // What the input allocated goes with it (so that the fuzzer's leak check
    // has nothing to look for).
    target->end_input();
    return 0;
}

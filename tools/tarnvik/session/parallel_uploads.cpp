#include "session/parallel_uploads.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "decoding/canopen_ids.h"
#include "session/driver_port.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Exchange {
    NodeUploads *uploads = nullptr;
    size_t job = 0;
    bool segmented = false;
    uint8_t toggle = 0;
    uint32_t size = 0;  // announced by a segmented upload (0: not given)
    Clock::time_point deadline{};
    bool finished = false;
};

uint32_t value32(const DOV_Msg &frame) {
    return frame.Data[4] | (frame.Data[5] << 8) | (frame.Data[6] << 16) | (static_cast<uint32_t>(frame.Data[7]) << 24);
}

bool same_object(const DOV_Msg &frame, const UploadJob &job) {
    return (frame.Data[1] | (frame.Data[2] << 8)) == job.index && frame.Data[3] == job.sub;
}

class Uploads {
public:
    Uploads(DriverPort &port, std::vector<NodeUploads> &nodes, uint32_t timeout_ms,
            const std::function<void()> &progress)
        : port_(port), timeout_(std::chrono::milliseconds(timeout_ms)), progress_(progress) {
        by_node_.fill(nullptr);
        exchanges_.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            exchanges_[i].uploads = &nodes[i];
            by_node_[nodes[i].node & 0x7F] = &exchanges_[i];
        }
    }

    void start() {
        for (Exchange &exchange : exchanges_) begin_job(exchange);
    }

    bool done() const {
        return std::all_of(exchanges_.begin(), exchanges_.end(), [](const Exchange &e) { return e.finished; });
    }

    // Milliseconds until the earliest deadline.
    uint32_t wait_ms() const {
        const auto now = Clock::now();
        auto earliest = now + std::chrono::seconds(1);
        for (const Exchange &exchange : exchanges_)
            if (!exchange.finished) earliest = std::min(earliest, exchange.deadline);
        if (earliest <= now) return 0;
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count() + 1);
    }

    void expire() {
        const auto now = Clock::now();
        for (Exchange &exchange : exchanges_) {
            if (exchange.finished || now < exchange.deadline) continue;
            if (exchange.segmented) send_abort(exchange, canopen::kAbortGeneral);
            // A node that does not answer one request is not asked again.
            exchange.finished = true;
            if (progress_) progress_();
        }
    }

    // True when the frame was an SDO response of one of the nodes.
    bool take(const DOV_Msg &frame) {
        if (frame.Format != 0 || frame.Rtr || frame.CobId <= canopen::kSdoResponseBase ||
            frame.CobId > canopen::kSdoResponseBase + 127)
            return false;
        Exchange *exchange = by_node_[frame.CobId - canopen::kSdoResponseBase];
        if (!exchange || exchange->finished) return false;
        UploadJob &job = exchange->uploads->jobs[exchange->job];
        const uint8_t command = frame.Data[0];
        if (command == canopen::kAbort) {
            if (!exchange->segmented && !same_object(frame, job)) return true;
            job.answered = true;
            job.abort = value32(frame);
            next_job(*exchange);
        } else if (!exchange->segmented) {
            if ((command & 0xE0) != 0x40 || !same_object(frame, job)) return true;  // not ours
            job.answered = true;
            if (command & 0x02) {  // expedited
                const unsigned size = command & 0x01 ? 4 - ((command >> 2) & 0x03) : 4;
                job.data.assign(frame.Data + 4, frame.Data + 4 + size);
                next_job(*exchange);
            } else {
                exchange->segmented = true;
                exchange->toggle = 0;
                exchange->size = command & 0x01 ? value32(frame) : 0;
                request_segment(*exchange);
            }
        } else {
            if ((command & 0xE0) != 0x00) return true;
            if (((command >> 4) & 1) != exchange->toggle) {
                send_abort(*exchange, canopen::kAbortToggle);
                job.data.clear();
                job.abort = canopen::kAbortToggle;
                next_job(*exchange);
                return true;
            }
            const unsigned count = 7 - ((command >> 1) & 0x07);
            job.data.insert(job.data.end(), frame.Data + 1, frame.Data + 1 + count);
            if (command & 0x01 || job.data.size() > 0x10000) {
                if (exchange->size && job.data.size() > exchange->size) job.data.resize(exchange->size);
                next_job(*exchange);
            } else {
                exchange->toggle ^= 1;
                request_segment(*exchange);
            }
        }
        return true;
    }

private:
    void send(Exchange &exchange, const uint8_t (&data)[8]) {
        const DOV_Msg frame = MakeFrame(canopen::kSdoRequestBase + exchange.uploads->node, data, 8);
        const uint16_t code = port_.Send(frame, 1000);
        if (code != 0) Check(code, "sending an SDO request");
        exchange.deadline = Clock::now() + timeout_;
    }

    void begin_job(Exchange &exchange) {
        if (exchange.job >= exchange.uploads->jobs.size()) {
            exchange.finished = true;
            return;
        }
        const UploadJob &job = exchange.uploads->jobs[exchange.job];
        exchange.segmented = false;
        const uint8_t request[8] = {canopen::kUploadRequest, static_cast<uint8_t>(job.index & 0xFF),
                                    static_cast<uint8_t>(job.index >> 8), job.sub, 0, 0, 0, 0};
        send(exchange, request);
    }

    void request_segment(Exchange &exchange) {
        const uint8_t request[8] = {static_cast<uint8_t>(canopen::kUploadSegmentRequest | (exchange.toggle << 4))};
        send(exchange, request);
    }

    void send_abort(Exchange &exchange, uint32_t code) {
        const UploadJob &job = exchange.uploads->jobs[exchange.job];
        const uint8_t request[8] = {canopen::kAbort,
                                    static_cast<uint8_t>(job.index & 0xFF),
                                    static_cast<uint8_t>(job.index >> 8),
                                    job.sub,
                                    static_cast<uint8_t>(code),
                                    static_cast<uint8_t>(code >> 8),
                                    static_cast<uint8_t>(code >> 16),
                                    static_cast<uint8_t>(code >> 24)};
        const DOV_Msg frame = MakeFrame(canopen::kSdoRequestBase + exchange.uploads->node, request, 8);
        port_.Send(frame, 100);
    }

    void next_job(Exchange &exchange) {
        ++exchange.job;
        if (progress_) progress_();
        begin_job(exchange);
    }

    DriverPort &port_;
    Clock::duration timeout_;
    const std::function<void()> &progress_;
    std::vector<Exchange> exchanges_;
    std::array<Exchange *, 128> by_node_{};
};

} // namespace

void RunParallelUploads(DriverPort &port, std::vector<NodeUploads> &nodes, uint32_t timeout_ms,
                        const std::function<void(const DOV_Msg &)> &other, const std::function<void()> &progress) {
    Uploads uploads(port, nodes, timeout_ms, progress);
    uploads.start();
    while (!uploads.done() && !Interrupted()) {
        DOV_Msg frame{};
        if (port.Receive(frame, std::min<uint32_t>(uploads.wait_ms(), 100))) {
            if (!uploads.take(frame) && other) other(frame);
        }
        uploads.expire();
    }
}

} // namespace cli

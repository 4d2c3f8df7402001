#include "session/parallel_uploads.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "canopen/frame.h"
#include "canopen/sdo.h"
#include "canopen/sdo_aborts.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "session/driver_port.h"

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

namespace sdo = canopen::sdo;

// Data bytes a received frame carries (a DLC above 8 still carries 8).
unsigned data_length(const DOV_Msg &frame) { return std::min<unsigned>(frame.Dlc, canopen::kMaxDlc); }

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
            if (exchange.segmented) send_abort(exchange, canopen::abort::kGeneralError);
            // A node that does not answer one request is not asked again.
            exchange.finished = true;
            if (progress_) progress_();
        }
    }

    // True when the frame was an SDO response of one of the nodes.
    bool take(const DOV_Msg &frame) {
        if (frame.Format != 0 || frame.Rtr || frame.Dlc == 0 || frame.CobId <= canopen::kSdoResponseBase ||
            frame.CobId > canopen::kSdoResponseBase + canopen::kMaxNodeId)
            return false;
        Exchange *exchange = by_node_[frame.CobId - canopen::kSdoResponseBase];
        if (!exchange || exchange->finished) return false;
        UploadJob &job = exchange->uploads->jobs[exchange->job];
        const uint8_t command = frame.Data[0];
        if (command == sdo::kAbort) {
            if (!exchange->segmented && !sdo::Addresses(frame.Data, job.index, job.sub)) return true;
            job.answered = true;
            job.abort = sdo::ValueOf(frame.Data);
            next_job(*exchange);
        } else if (!exchange->segmented) {
            // An upload initiate answer to this job, with the bytes it announces.
            if (sdo::CommandSpecifier(command) != sdo::kScsUploadInitiate ||
                !sdo::Addresses(frame.Data, job.index, job.sub) ||
                !sdo::FitsUploadInitiate(frame.Data, data_length(frame), false))
                return true;  // not ours
            job.answered = true;
            if (command & sdo::kExpeditedBit) {
                job.data.assign(frame.Data + 4, frame.Data + 4 + sdo::ExpeditedSize(command));
                next_job(*exchange);
            } else {
                exchange->segmented = true;
                exchange->toggle = 0;
                exchange->size = command & sdo::kSizeIndicatedBit ? sdo::ValueOf(frame.Data) : 0;
                request_segment(*exchange);
            }
        } else {
            if (sdo::CommandSpecifier(command) != sdo::kScsUploadSegment ||
                !sdo::CarriesUploadSegment(frame.Data, data_length(frame)))
                return true;
            if (((command & sdo::kToggleBit) != 0) != (exchange->toggle != 0)) {
                send_abort(*exchange, canopen::abort::kToggleNotAlternated);
                job.data.clear();
                job.abort = canopen::abort::kToggleNotAlternated;
                next_job(*exchange);
                return true;
            }
            const unsigned count = sdo::kSegmentBytes - sdo::SegmentUnused(command);
            job.data.insert(job.data.end(), frame.Data + 1, frame.Data + 1 + count);
            if (command & sdo::kLastSegmentBit || job.data.size() > 0x10000) {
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
    void send(Exchange &exchange, const canopen::FrameData &data) {
        const DOV_Msg frame = MakeFrame(canopen::kSdoRequestBase + exchange.uploads->node, data.data(), 8);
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
        send(exchange, sdo::Multiplexed(sdo::kUploadInitiate, job.index, job.sub));
    }

    void request_segment(Exchange &exchange) { send(exchange, sdo::UploadSegmentRequest(exchange.toggle != 0)); }

    void send_abort(Exchange &exchange, uint32_t code) {
        const UploadJob &job = exchange.uploads->jobs[exchange.job];
        const DOV_Msg frame = MakeFrame(canopen::kSdoRequestBase + exchange.uploads->node,
                                        sdo::AbortFrame(job.index, job.sub, code).data(), 8);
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

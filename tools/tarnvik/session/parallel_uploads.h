// SDO uploads from many nodes at once over raw frames (the port without a
// master): each node answers its own requests, so one request per node can
// be on the bus at a time and none waits for another node. The scan uses it
// to ask every id at once; the master's services serve one node at a time.
// Its frames are composed and read with the SDO codec the master and the
// simulated devices use (canopen/sdo.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tarnvik/tarnvik.h"

namespace cli {

class DriverPort;

struct UploadJob {
    UploadJob(uint16_t index, uint8_t sub) : index(index), sub(sub) {}
    uint16_t index;
    uint8_t sub;
    // Results.
    bool answered = false;          // the node answered (data or abort)
    std::optional<uint32_t> abort;  // the abort code, when it aborted
    std::vector<uint8_t> data;
};

struct NodeUploads {
    uint8_t node;
    std::vector<UploadJob> jobs;  // run in order; after one without answer the rest is skipped
};

// Runs every node's jobs, all nodes in parallel, each exchange waiting up to
// `timeout_ms`. Frames that are not SDO responses of these nodes go to
// `other` (guarding replies, heartbeats). `progress` is called after every
// finished job. Ends early on Ctrl-C.
void RunParallelUploads(DriverPort &port, std::vector<NodeUploads> &nodes, uint32_t timeout_ms,
                        const std::function<void(const DOV_Msg &)> &other,
                        const std::function<void()> &progress = nullptr);

} // namespace cli

// scan: every id asked at once (a guarding request and an upload of the
// device type), then the nodes that answered asked for their identity and
// name, all in parallel, over raw frames.
#include <array>
#include <optional>

#include "canopen/objects.h"
#include "canopen/frame.h"
#include "commands/commands.h"
#include "session/driver_port.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "session/parallel_uploads.h"
#include "command_line/progress.h"
#include "session/session.h"
#include "canopen/nmt.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

struct Found {
    uint8_t id = 0;
    bool present = false;
    std::optional<uint8_t> state;
};

// Guarding replies, heartbeats and boot-up messages of the probed ids.
void note_error_control(std::array<Found, 128> &found, const DOV_Msg &frame) {
    if (frame.Format != 0 || frame.Rtr || frame.Dlc < 1) return;
    if (frame.CobId <= canopen::kNodeGuardBase || frame.CobId > canopen::kNodeGuardBase + canopen::kMaxNodeId) return;
    Found &node = found[frame.CobId - canopen::kNodeGuardBase];
    if (node.id == 0) return;  // not probed
    node.present = true;
    const uint8_t state = frame.Data[0] & ~canopen::nmt::kGuardToggleBit;
    // After its boot-up message a node is pre-operational.
    node.state = state == canopen::nmt::state::kBootUp ? canopen::nmt::state::kPreOperational : state;
}

void send_guarding_requests(DriverPort &port, const std::vector<uint8_t> &ids) {
    for (uint8_t id : ids) {
        const DOV_Msg request = MakeFrame(canopen::kNodeGuardBase + id, nullptr, 1, true);
        Check(port.Send(request, 1000), "sending a guarding request");
    }
}

struct ScanRow {
    uint8_t id;
    std::optional<uint8_t> state;
    std::vector<UploadJob> jobs;  // 0x1000, 0x1018.1..4, 0x1008
};

// At most this many frames of other kinds are kept from a probe.
constexpr size_t kKeptLimit = 4096;

std::vector<ScanRow> probe(Session &session, const std::vector<uint8_t> &ids, bool identity,
                           std::vector<DOV_Msg> *kept = nullptr) {
    DriverPort &port = session.RawPort();
    port.Drop();
    std::array<Found, 128> found{};
    for (uint8_t id : ids) found[id].id = id;

    std::vector<NodeUploads> uploads;
    for (uint8_t id : ids) {
        NodeUploads node{id, {UploadJob(canopen::object::kDeviceType, 0)}};
        if (identity) {
            for (uint8_t sub = 1; sub <= 4; ++sub) node.jobs.emplace_back(canopen::object::kIdentity, sub);
            node.jobs.emplace_back(canopen::object::kDeviceName, 0);
        }
        uploads.push_back(node);
    }
    size_t answered = 0;
    Progress progress(session.out(), session.show_progress(), "scanning: answers", 0, "");
    send_guarding_requests(port, ids);
    RunParallelUploads(
        port, uploads, session.options().timeout_ms,
        [&](const DOV_Msg &frame) {
            note_error_control(found, frame);
            if (kept && kept->size() < kKeptLimit) kept->push_back(frame);
        },
        [&] { progress.Update(++answered); });
    progress.Finish();
    // What came after the last answer, before a master takes the port.
    DOV_Msg frame{};
    while (kept && kept->size() < kKeptLimit && port.Receive(frame, 0)) kept->push_back(frame);
    if (Interrupted()) Fail(Exit::Interrupted, "scan interrupted");

    std::vector<ScanRow> rows;
    for (NodeUploads &node : uploads) {
        const bool sdo = node.jobs.front().answered;
        if (!sdo && !found[node.node].present) continue;
        rows.push_back({node.node, found[node.node].state, std::move(node.jobs)});
    }
    return rows;
}

std::optional<uint32_t> number_of(const UploadJob &job) {
    if (!job.answered || job.abort || job.data.empty() || job.data.size() > 4) return std::nullopt;
    return static_cast<uint32_t>(LittleEndian(job.data.data(), job.data.size()));
}

std::optional<std::string> text_of(const UploadJob &job) {
    if (!job.answered || job.abort) return std::nullopt;
    std::string text(job.data.begin(), job.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string cell(const std::optional<uint32_t> &value) { return value ? Hex(*value, 8) : "-"; }

} // namespace

std::vector<uint8_t> DiscoverNodes(Session &session, const std::vector<uint8_t> &ids, std::vector<DOV_Msg> *kept) {
    std::vector<uint8_t> present;
    for (const ScanRow &row : probe(session, ids, false, kept)) present.push_back(row.id);
    return present;
}

void RunScan(Context &context) {
    ExpectWords(context, 0, 0);
    std::vector<uint8_t> ids;
    if (auto list = context.args.value("ids")) ids = ParseNodeList(*list, "--ids");
    else
        for (uint8_t id = 1; id <= 127; ++id) ids.push_back(id);

    const std::vector<ScanRow> rows = probe(context.session(), ids, true);
    Output &out = context.out;
    if (rows.empty()) {
        // On standard error: a script reading the table sees an empty one.
        out.Note("no node answered");
        return;
    }
    out.TextLine("node  state            device type  vendor      product     revision    serial      name");
    for (const ScanRow &row : rows) {
        const char *state = row.state ? canopen::NmtStateName(*row.state) : nullptr;
        const std::string state_text = row.state ? (state ? state : Hex(*row.state, 2)) : "-";
        const auto type = number_of(row.jobs[0]);
        std::optional<uint32_t> identity[4];
        std::optional<std::string> name;
        if (row.jobs.size() >= 6) {
            for (int i = 0; i < 4; ++i) identity[i] = number_of(row.jobs[1 + i]);
            name = text_of(row.jobs[5]);
        }
        char line[256];
        std::snprintf(line, sizeof line, "%4u  %-15s  %-11s  %-10s  %-10s  %-10s  %-10s  %s", row.id,
                      state_text.c_str(), cell(type).c_str(), cell(identity[0]).c_str(), cell(identity[1]).c_str(),
                      cell(identity[2]).c_str(), cell(identity[3]).c_str(), name ? name->c_str() : "-");
        JsonObject object;
        object.Number("node", row.id);
        object.Add("state", row.state && state ? JsonString(state) : "null");
        object.Add("device_type", type ? std::to_string(*type) : "null");
        static const char *kIdentityNames[4] = {"vendor", "product", "revision", "serial"};
        for (int i = 0; i < 4; ++i) object.Add(kIdentityNames[i], identity[i] ? std::to_string(*identity[i]) : "null");
        object.Add("name", name ? JsonString(*name) : "null");
        object.Bool("sdo", row.jobs[0].answered);
        out.Record(line, object);
    }
}

} // namespace cli

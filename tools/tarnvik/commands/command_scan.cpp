// scan: every id asked at once by the master library's node scan
// (DOV_ScanNodes: a guarding request and an upload of the device type), then
// the nodes that answered asked for their identity and name, all in
// parallel, over raw frames.
#include <algorithm>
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
#include "tarnvik/tarnvik.h"

namespace cli {
namespace {

struct ScanRow {
    uint8_t id;
    std::optional<uint8_t> state;        // of its last guarding reply, heartbeat or boot-up
    bool sdo = false;                    // it answered the upload of its device type
    std::optional<uint32_t> device_type; // when that answer carried it
    std::vector<UploadJob> jobs;         // 0x1018.1..4, 0x1008
};

// At most this many other frames are kept from a scan.
constexpr size_t kKeptLimit = 4096;

// The ids that answer, as the master library finds them, with the master
// running (so that it files what comes meanwhile as always); `kept` (may be
// null) gets the frames the port received during the scan.
std::vector<ScanRow> find(Session &session, std::vector<uint8_t> ids, std::vector<DOV_Msg> *kept) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());  // at most 127, each once
    session.StartMaster();
    uint8_t *pa = session.pa();
    const std::string where = "scanning on " + session.PortName();
    if (kept) Check(DOV_ListenFrames(pa, 1), where);
    std::array<uint8_t, DOV_SCAN_RECORDS * DOV_SCAN_RECORD_SIZE> records{};
    Progress progress(session.out(), session.show_progress(), "scanning", 0, "");
    const auto timeout = static_cast<uint16_t>(std::min<uint32_t>(session.options().timeout_ms, 0xFFFF));
    const uint16_t code = DOV_ScanNodes(pa, ids.data(), static_cast<uint8_t>(ids.size()), timeout, records.data());
    progress.Finish();
    if (kept) {
        DOV_Msg frame{};
        while (kept->size() < kKeptLimit && DOV_ReceiveFrame(pa, &frame, 0, nullptr) == DOV_OK) kept->push_back(frame);
        DOV_ListenFrames(pa, 0);
    }
    Check(code, where);
    if (Interrupted()) Fail(Exit::Interrupted, "scan interrupted");

    std::vector<ScanRow> rows;
    for (uint8_t id : ids) {
        const uint8_t *record = records.data() + id * DOV_SCAN_RECORD_SIZE;
        if (record[0] == 0) continue;
        ScanRow row{id, std::nullopt, (record[0] & DOV_SCAN_SDO) != 0, std::nullopt, {}};
        if (record[1] != 0xFF) row.state = record[1];
        if (row.sdo && !(record[0] & DOV_SCAN_SDO_ABORT)) row.device_type = LittleEndian(record + 4, 4);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The identity and name of the nodes found, all in parallel.
void read_identities(Session &session, std::vector<ScanRow> &rows) {
    std::vector<NodeUploads> uploads;
    for (const ScanRow &row : rows) {
        NodeUploads node{row.id, {}};
        for (uint8_t sub = 1; sub <= 4; ++sub) node.jobs.emplace_back(canopen::object::kIdentity, sub);
        node.jobs.emplace_back(canopen::object::kDeviceName, 0);
        uploads.push_back(node);
    }
    if (uploads.empty()) return;
    DriverPort &port = session.RawPort();
    port.Drop();
    size_t answered = 0;
    Progress progress(session.out(), session.show_progress(), "reading identities", 0, "");
    RunParallelUploads(port, uploads, session.options().timeout_ms, [](const DOV_Msg &) {},
                       [&] { progress.Update(++answered); });
    progress.Finish();
    if (Interrupted()) Fail(Exit::Interrupted, "scan interrupted");
    for (size_t i = 0; i < rows.size(); ++i) rows[i].jobs = std::move(uploads[i].jobs);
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
    for (const ScanRow &row : find(session, ids, kept)) present.push_back(row.id);
    return present;
}

void RunScan(Context &context) {
    ExpectWords(context, 0, 0);
    std::vector<uint8_t> ids;
    if (auto list = context.args.value("ids")) ids = ParseNodeList(*list, "--ids");
    else
        for (uint8_t id = 1; id <= 127; ++id) ids.push_back(id);

    std::vector<ScanRow> rows = find(context.session(), ids, nullptr);
    read_identities(context.session(), rows);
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
        const std::optional<uint32_t> type = row.device_type;
        std::optional<uint32_t> identity[4];
        std::optional<std::string> name;
        if (row.jobs.size() >= 5) {
            for (int i = 0; i < 4; ++i) identity[i] = number_of(row.jobs[i]);
            name = text_of(row.jobs[4]);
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
        object.Bool("sdo", row.sdo);
        out.Record(line, object);
    }
}

} // namespace cli

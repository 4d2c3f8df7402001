#include "serve/api.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <type_traits>

#include "canopen/nmt.h"
#include "command_line/arguments.h"
#include "command_line/entry_type.h"
#include "command_line/exit_status.h"
#include "command_line/value_types.h"
#include "commands/commands.h"
#include "service/shared_session.h"
#include "session/data_sheets.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "serve/event_hub.h"
#include "serve/network_view.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim_device.h"

namespace cli::serve {
namespace {

using nlohmann::json;

HttpResponse json_response(const json &body, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

// Runs `job` on the session service and waits for it: its result, or its
// failure thrown anew on this thread.
template <typename Job>
auto on_session(SharedSession &service, Job job) -> std::invoke_result_t<Job, Session &> {
    using Result = std::invoke_result_t<Job, Session &>;
    if constexpr (std::is_void_v<Result>) {
        service.Run([&job](Session &session) { job(session); });
    } else {
        std::optional<Result> result;  // set by the job before the service hands back its outcome
        service.Run([&job, &result](Session &session) { result.emplace(job(session)); });
        return std::move(*result);
    }
}

// A failure of the tool as an HTTP answer: the message, and for an SDO
// abort its code and text.
HttpResponse failure_response(const Failure &failure) {
    int status = 502;
    switch (failure.status()) {
    case Exit::Usage: status = 400; break;
    case Exit::NoAnswer: status = 504; break;
    case Exit::Abort: status = 409; break;
    case Exit::Interrupted: status = 503; break;
    default: status = 502; break;
    }
    json body = {{"error", failure.what()}};
    const std::string message = failure.what();
    const std::string marker = "SDO abort 0x";
    const size_t at = message.find(marker);
    if (at != std::string::npos && message.size() >= at + marker.size() + 9) {
        body["abort_code"] = message.substr(at + marker.size() - 2, 10);
        body["abort_text"] = message.substr(at + marker.size() + 9);
    }
    return json_response(body, status);
}

std::string join(const std::vector<std::string> &segments, size_t first) {
    std::string text;
    for (size_t i = first; i < segments.size(); ++i) text += (i > first ? "/" : "") + segments[i];
    return text;
}

// What a request addresses: an entry, its type (the data sheet's, or the
// one the request gives) and its data sheet description.
struct Target {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::optional<EntryType> type;
    std::string name;
    const eds::SubObject *entry = nullptr;
};

Target resolve(const eds::DataSheet *sheet, uint8_t node, const std::string &reference,
               const std::optional<std::string> &type_token) {
    Target target;
    std::string problem;
    if (sheet) {
        if (auto found = sheet->lookup(reference, problem)) {
            if (!found->entry)
                UsageError("'" + reference + "' is an " + std::string(eds::object_type_name(found->object->type)) +
                           ": name one of its entries");
            target.index = found->entry->index;
            target.sub = found->entry->sub;
            target.entry = found->entry;
            target.name = found->entry->name;
            target.type.emplace(*found->entry->type);
        }
    }
    if (!target.entry) {
        if (reference.empty() || !std::isdigit(static_cast<unsigned char>(reference[0]))) {
            if (sheet) Fail(Exit::Usage, "node " + std::to_string(node) + ": " + problem);
            UsageError("node " + std::to_string(node) + " has no data sheet: name objects by index (0x1017, "
                       "0x1018.4) or give the node's data sheet with --eds " + std::to_string(node) + "=FILE");
        }
        // INDEX, INDEX.SUB, INDEX:SUB or INDEXsubSUB; each number decimal or 0x hex.
        size_t split = reference.find_first_of(".:");
        size_t skip = 1;
        if (const size_t word = reference.find("sub"); word != std::string::npos && word < split) {
            split = word;
            skip = 3;
        }
        target.index = ParseIndex(reference.substr(0, split));
        target.sub = split == std::string::npos ? 0 : ParseSubIndex(reference.substr(split + skip));
        if (sheet)
            if (const eds::SubObject *entry = sheet->entry(target.index, target.sub)) {
                target.entry = entry;
                target.name = entry->name;
                target.type.emplace(*entry->type);
            }
    }
    if (type_token) {
        const auto token = FindType(*type_token);
        if (!token) UsageError("bad type '" + *type_token + "': b, u8..u64, i8..i64, r32, r64, vs, os or d");
        target.type.emplace(*token);
    }
    return target;
}

json target_json(uint8_t node, const Target &target) {
    return {{"node", node},
            {"index", target.index},
            {"sub", target.sub},
            {"entry", EntryText(target.index, target.sub)},
            {"name", target.name},
            {"type", target.type ? json(target.type->name()) : json(nullptr)}};
}

std::string limit_text(const eds::Value &value) { return value.text(); }

// The sheet's access and limits for a value about to be written.
void check_write(const Target &target, uint8_t node, const std::vector<uint8_t> &data) {
    if (!target.entry) return;
    const eds::SubObject &entry = *target.entry;
    const std::string what = "node " + std::to_string(node) + " " + EntryText(target.index, target.sub) +
                             (entry.name.empty() ? "" : " \"" + entry.name + "\"");
    if (!eds::writable(entry.access))
        UsageError(what + " is not writable (" + std::string(eds::access_name(entry.access)) + ")");
    if (entry.type->kind != eds::TypeKind::boolean && !entry.type->numeric()) return;
    if (target.type && target.type->size() != entry.type->size) return;  // another type asked for: the node judges
    if (entry.low_limit)
        if (auto order = eds::compare_values(*entry.type, data, entry.low_limit->bytes(node)); order && *order < 0)
            UsageError(what + ": the value is below its low limit " + limit_text(*entry.low_limit));
    if (entry.high_limit)
        if (auto order = eds::compare_values(*entry.type, data, entry.high_limit->bytes(node)); order && *order > 0)
            UsageError(what + ": the value is above its high limit " + limit_text(*entry.high_limit));
}

std::string value_text(const json &value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_float()) return value.dump();
    UsageError("bad \"value\": a number, a string or true/false");
}

json parse_body(const HttpRequest &request) {
    const auto type = request.header("content-type");
    if (!type || type->rfind("application/json", 0) != 0)
        Fail(Exit::Usage, "the request body must be JSON (Content-Type: application/json)");
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) UsageError("malformed JSON in the request body");
    if (!body.is_object()) UsageError("the request body must be a JSON object");
    return body;
}

std::optional<std::string> string_field(const json &body, const char *name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) UsageError(std::string("bad \"") + name + "\": a string");
    return found->get<std::string>();
}

// The NMT command byte of a command name ("stop"), from the one table of
// command names.
uint8_t nmt_command(const std::string &name) {
    namespace nmt = canopen::nmt::command;
    for (uint8_t command : {nmt::kStart, nmt::kStop, nmt::kEnterPreOperational, nmt::kResetNode, nmt::kResetCommunication})
        if (const char *known = canopen::NmtCommandName(command); known && name == known) return command;
    UsageError("bad NMT command '" + name + "': start, stop, preop, reset or reset-comm");
}

bool valid_transfer_id(const std::string &id) {
    return !id.empty() && id.size() <= 64 && id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
}

// Progress of one transfer on the stream, at most every 50 ms and at the end.
class ProgressReport {
public:
    ProgressReport(Session &session, EventHub &hub, std::string id, std::string direction)
        : session_(session), hub_(hub), id_(std::move(id)), direction_(std::move(direction)) {
        if (id_.empty()) return;
        session_.SetProgressHook([this](uint64_t done, uint64_t total) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_ < std::chrono::milliseconds(50) && done != total) return;
            last_ = now;
            publish(done, total, "running");
        });
    }
    ~ProgressReport() { session_.SetProgressHook(nullptr); }
    void Done(uint64_t bytes) {
        if (!id_.empty()) publish(bytes, bytes, "done");
    }
    void Failed(const std::string &error) {
        if (!id_.empty())
            hub_.Publish(json{{"type", "progress"}, {"transfer", id_}, {"direction", direction_}, {"state", "failed"},
                              {"error", error}}.dump(),
                         false);
    }

private:
    void publish(uint64_t done, uint64_t total, const char *state) {
        hub_.Publish(json{{"type", "progress"}, {"transfer", id_}, {"direction", direction_}, {"state", state},
                          {"done", done}, {"total", total}}.dump(),
                     false);
    }
    Session &session_;
    EventHub &hub_;
    std::string id_, direction_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

Api::Api(SharedSession &service, NetworkView &view, EventHub &hub, const DataSheets &sheets, json info,
         std::function<void(Session &, uint8_t)> refresh, std::function<void(Session &)> scan)
    : service_(service), view_(view), hub_(hub), sheets_(sheets), info_(std::move(info)), refresh_(std::move(refresh)),
      scan_(std::move(scan)) {}

HttpResponse Api::Handle(const HttpRequest &request) {
    try {
        return route(request);
    } catch (const Failure &failure) {
        return failure_response(failure);
    }
}

HttpResponse Api::route(const HttpRequest &request) {
    const std::vector<std::string> &path = request.path;  // path[0] == "api"
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    const auto wrong_method = [&](const char *allowed) {
        HttpResponse response = ErrorResponse(405, request.method + " is not served here (" + allowed + ")");
        response.headers.emplace_back("Allow", allowed);
        return response;
    };
    if (path.size() == 1) return json_response({{"endpoints", "see the README's network page section"}, {"info", info_}});
    const std::string &what = path[1];
    if (what == "info" && path.size() == 2) return get ? json_response(info_) : wrong_method("GET");
    if (what == "nodes" && path.size() == 2) return get ? json_response(view_.NodesJson()) : wrong_method("GET");
    if (what == "scan" && path.size() == 2) {
        if (!post) return wrong_method("POST");
        on_session(service_, [this](Session &session) { scan_(session); });
        return json_response(view_.NodesJson());
    }
    if (what == "boot" && path.size() == 2) return get ? json_response(view_.BootJson()) : wrong_method("GET");
    if (what == "pdos" && path.size() == 2) return get ? json_response(view_.PdosJson()) : wrong_method("GET");
    if (what == "emergencies" && path.size() == 2)
        return get ? json_response(view_.EmergenciesJson()) : wrong_method("GET");
    if (what == "trace.log" && path.size() == 2) {
        if (!get) return wrong_method("GET");
        HttpResponse response;
        response.content_type = "text/plain; charset=utf-8";
        response.body = view_.CandumpLog();
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"tarnvik-trace.log\"");
        return response;
    }
    if (what == "nodes" && path.size() >= 3) {
        if (path[2] == "all") {
            if (path.size() == 4 && path[3] == "nmt") return post ? nmt(request, "all") : wrong_method("POST");
            return ErrorResponse(404, "no such endpoint: /" + join(path, 0));
        }
        const uint8_t node = ParseNodeId(path[2]);
        if (!view_.Knows(node))
            return ErrorResponse(404, "node " + std::to_string(node) + " is not on the bus (POST /api/scan looks again)");
        return node_route(request, node);
    }
    return ErrorResponse(404, "no such endpoint: /" + join(path, 0));
}

HttpResponse Api::node_route(const HttpRequest &request, uint8_t node) {
    const std::vector<std::string> &path = request.path;
    const std::string &method = request.method;
    const bool get = method == "GET" || method == "HEAD";
    if (path.size() == 3) {
        if (!get) return ErrorResponse(405, method + " is not served here (GET)");
        return json_response(*view_.NodeJson(node));
    }
    const std::string &what = path[3];
    if (what == "nmt" && path.size() == 4) {
        if (method != "POST") return ErrorResponse(405, method + " is not served here (POST)");
        return nmt(request, std::to_string(node));
    }
    if (what == "sim" && path.size() == 4) {
        if (method != "POST") return ErrorResponse(405, method + " is not served here (POST)");
        return simulate(request, node);
    }
    if (what == "objects" && path.size() == 4) {
        if (!get) return ErrorResponse(405, method + " is not served here (GET)");
        return dictionary(node);
    }
    if ((what == "objects" || what == "files") && path.size() >= 5) {
        const std::string reference = join(path, 4);
        const bool file = what == "files";
        if (get) return file ? read_file(request, node, reference) : read_object(request, node, reference);
        if (method == "PUT") return file ? write_file(request, node, reference) : write_object(request, node, reference);
        return ErrorResponse(405, method + " is not served here (GET, PUT)");
    }
    return ErrorResponse(404, "no such endpoint: /" + join(path, 0));
}

HttpResponse Api::nmt(const HttpRequest &request, const std::string &target) {
    const json body = parse_body(request);
    const auto name = string_field(body, "command");
    if (!name) UsageError("missing \"command\": start, stop, preop, reset or reset-comm");
    const uint8_t command = nmt_command(*name);
    const bool all = target == "all";
    const uint8_t node = all ? 0 : static_cast<uint8_t>(std::stoi(target));
    const std::vector<uint8_t> nodes = all ? view_.NodeIds() : std::vector<uint8_t>{node};
    on_session(service_, [&](Session &session) {
        session.StartMaster();
        if (!all) session.AddNode(node, true);
        Check(DOV_NMTChangeState(session.pa(), node, command), "NMT " + *name + (all ? " to all nodes" : " to node " + target));
        for (uint8_t id : nodes) {
            view_.SetCommandedState(id, NetworkView::StateAfterCommand(command));
            if (command == canopen::nmt::command::kResetNode || command == canopen::nmt::command::kResetCommunication) {
                // The master forgot the node; it is added again, and read
                // anew, once it booted (right away when no tap sees its boot-up).
                session.ForgetNode(id);
                if (!session.tap()) refresh_(session, id);
            }
        }
    });
    json answer = {{"command", *name}, {"nodes", nodes}};
    return json_response(answer);
}

HttpResponse Api::dictionary(uint8_t node) {
    const eds::DataSheet *sheet = sheets_.Of(node);
    json body = {{"node", node}, {"sheet", sheet ? json(sheet->file()) : json(nullptr)}, {"objects", json::array()}};
    if (!sheet) return json_response(body);
    for (const eds::Object &object : sheet->objects()) {
        json entries = json::array();
        for (const eds::SubObject &entry : object.subs) {
            const auto text = [](const std::optional<eds::Value> &value) {
                return value ? json(value->text()) : json(nullptr);
            };
            entries.push_back({{"sub", entry.sub},
                               {"entry", EntryText(entry.index, entry.sub)},
                               {"name", entry.name},
                               {"type", std::string(entry.type->name)},
                               {"access", std::string(eds::access_name(entry.access))},
                               {"pdo_mapping", entry.pdo_mapping},
                               {"default", text(entry.default_value)},
                               {"value", text(entry.parameter_value)},
                               {"low", text(entry.low_limit)},
                               {"high", text(entry.high_limit)},
                               {"file", entry.type->variable_size() && entry.type->kind != eds::TypeKind::visible_string}});
        }
        body["objects"].push_back({{"index", object.index},
                                   {"name", object.name},
                                   {"object_type", std::string(eds::object_type_name(object.type))},
                                   {"entries", entries}});
    }
    return json_response(body);
}

HttpResponse Api::read_object(const HttpRequest &request, uint8_t node, const std::string &reference) {
    const Target target = resolve(sheets_.Of(node), node, reference, request.query("type"));
    if (target.entry && !eds::readable(target.entry->access))
        UsageError("node " + std::to_string(node) + " " + EntryText(target.index, target.sub) + " is write only");
    const std::vector<uint8_t> data = on_session(service_, [&](Session &session) {
        session.AddNode(node, true);
        ReadAs as;
        if (target.type) as = {target.type->size(), target.type->name()};
        return UploadObject(session, node, target.index, target.sub, BlockUse::Auto,
                            target.type && target.type->domain(), target.name, as);
    });
    json body = target_json(node, target);
    body["size"] = data.size();
    body["data"] = HexString(data);
    if (target.type && target.type->fits(data.size())) {
        body["value"] = json::parse(target.type->Json(data), nullptr, false);
        body["text"] = target.type->Format(data);
    } else {
        body["value"] = nullptr;
        body["text"] = FormatValue(std::nullopt, data);
    }
    return json_response(body);
}

HttpResponse Api::write_object(const HttpRequest &request, uint8_t node, const std::string &reference) {
    const json body = parse_body(request);
    const Target target = resolve(sheets_.Of(node), node, reference, string_field(body, "type"));
    if (!body.contains("value")) UsageError("missing \"value\"");
    if (!target.type) UsageError("the type of " + EntryText(target.index, target.sub) + " is unknown: give \"type\" (u8, i16, vs, ...)");
    const std::vector<uint8_t> data = target.type->Parse(value_text(body["value"]), node);
    if (!target.type->fits(data.size())) UsageError("the value does not fit " + target.type->name());
    check_write(target, node, data);
    on_session(service_, [&](Session &session) {
        session.AddNode(node, true);
        DownloadObject(session, node, target.index, target.sub, data, BlockUse::Auto, target.name);
    });
    json answer = target_json(node, target);
    answer["data"] = HexString(data);
    answer["text"] = target.type->Format(data);
    return json_response(answer);
}

HttpResponse Api::read_file(const HttpRequest &request, uint8_t node, const std::string &reference) {
    const Target target = resolve(sheets_.Of(node), node, reference, request.query("type"));
    if (target.entry && !eds::readable(target.entry->access))
        UsageError("node " + std::to_string(node) + " " + EntryText(target.index, target.sub) + " is write only");
    const std::string transfer = request.query("transfer").value_or("");
    if (!transfer.empty() && !valid_transfer_id(transfer)) UsageError("bad transfer id: up to 64 letters, digits, - and _");
    const std::vector<uint8_t> data = on_session(service_, [&](Session &session) {
        ProgressReport progress(session, hub_, transfer, "read");
        try {
            session.AddNode(node, true);
            auto bytes = UploadObject(session, node, target.index, target.sub, BlockUse::Auto,
                                      !target.type || target.type->domain(), target.name);
            progress.Done(bytes.size());
            return bytes;
        } catch (const Failure &failure) {
            progress.Failed(failure.what());
            throw;
        }
    });
    HttpResponse response;
    response.content_type = "application/octet-stream";
    response.body.assign(data.begin(), data.end());
    char name[64];
    std::snprintf(name, sizeof name, "node%u-%04X-%02X.bin", node, target.index, target.sub);
    response.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
    return response;
}

HttpResponse Api::write_file(const HttpRequest &request, uint8_t node, const std::string &reference) {
    const Target target = resolve(sheets_.Of(node), node, reference, request.query("type"));
    const auto type = request.header("content-type");
    if (!type || type->rfind("application/octet-stream", 0) != 0)
        UsageError("a file is sent as application/octet-stream");
    if (request.body.empty()) UsageError("the file is empty: nothing to write");
    const std::vector<uint8_t> data(request.body.begin(), request.body.end());
    if (target.type && !target.type->fits(data.size()))
        UsageError("the file has " + std::to_string(data.size()) + " bytes; " + target.type->name() + " holds " +
                   std::to_string(target.type->size()));
    check_write(target, node, data);
    const std::string transfer = request.query("transfer").value_or("");
    if (!transfer.empty() && !valid_transfer_id(transfer)) UsageError("bad transfer id: up to 64 letters, digits, - and _");
    on_session(service_, [&](Session &session) {
        ProgressReport progress(session, hub_, transfer, "write");
        try {
            session.AddNode(node, true);
            DownloadObject(session, node, target.index, target.sub, data, BlockUse::Auto, target.name);
            progress.Done(data.size());
        } catch (const Failure &failure) {
            progress.Failed(failure.what());
            throw;
        }
    });
    json answer = target_json(node, target);
    answer["size"] = data.size();
    return json_response(answer);
}

HttpResponse Api::simulate(const HttpRequest &request, uint8_t node) {
    const json body = parse_body(request);
    const auto action = string_field(body, "action");
    if (!action) UsageError("missing \"action\": emcy, unplug, plug, reboot, heartbeat-off or heartbeat-on");
    const auto number = [&](const char *name, uint64_t max, uint64_t fallback) -> uint64_t {
        const auto found = body.find(name);
        if (found == body.end() || found->is_null()) return fallback;
        if (found->is_number_unsigned() && found->get<uint64_t>() <= max) return found->get<uint64_t>();
        if (found->is_string()) return ParseUnsigned(found->get<std::string>(), max, name);
        UsageError(std::string("bad \"") + name + "\": a number 0.." + std::to_string(max));
    };
    on_session(service_, [&](Session &session) {
        SimDevices *devices = session.sim_devices();
        if (!devices) UsageError("the simulation needs a simulated port");
        const uint32_t device = devices->DeviceOf(node);
        if (!device) UsageError("node " + std::to_string(node) + " is not a simulated device");
        uint32_t code = 0;
        if (*action == "emcy") {
            const auto error = static_cast<uint16_t>(number("code", 0xFFFF, 0x1000));
            const auto reg = static_cast<uint8_t>(number("register", 0xFF, error ? 0x01 : 0x00));
            code = ZSim_DeviceSendEmcy(device, error, reg, nullptr);
        } else if (*action == "unplug" || *action == "plug") {
            code = ZSim_DeviceSetConnected(device, *action == "plug" ? 1 : 0);
        } else if (*action == "reboot") {
            code = ZSim_DeviceReboot(device);
        } else if (*action == "heartbeat-off" || *action == "heartbeat-on") {
            code = ZSim_DeviceSilenceHeartbeat(device, *action == "heartbeat-off" ? 1 : 0);
        } else {
            UsageError("bad \"action\" '" + *action + "': emcy, unplug, plug, reboot, heartbeat-off or heartbeat-on");
        }
        if (code != 0) Fail(Exit::Failed, "the simulation refused: code " + std::to_string(code));
    });
    return json_response({{"node", node}, {"action", *action}});
}

} // namespace cli::serve

// serve: the network page. One session (the master on the port, the
// simulated devices), its nodes found and watched, and the page with its
// JSON API served on the loopback interface unless --listen names another.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "command_line/output.h"
#include "commands/commands.h"
#include "commands/pdo_parameters.h"
#include "session/data_sheets.h"
#include "session/sdo_transfer.h"
#include "session/session.h"
#include "session/sim_network.h"
#include "serve/api.h"
#include "serve/event_hub.h"
#include "serve/http_server.h"
#include "serve/listen_address.h"
#include "serve/network_view.h"
#include "serve/page_assets.h"
#include "service/shared_session.h"
#include "tarnvik/tarnvik.h"

#ifndef TARNVIK_TOOL_VERSION
#define TARNVIK_TOOL_VERSION "0.0"
#endif

namespace cli {
namespace {

using serve::NetworkView;
using Clock = std::chrono::steady_clock;

// How often a node without a heartbeat is asked for its state, and after
// how long without one a heartbeat counts as gone.
constexpr auto kPollPeriod = std::chrono::milliseconds(1000);
constexpr auto kSilentPollPeriod = std::chrono::milliseconds(5000);  // a node that did not answer
constexpr auto kHeartbeatWindow = std::chrono::milliseconds(2500);

std::string new_token() {
    std::random_device random;  // the system's random source
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += digits[random() & 0x0F];
    return token;
}

std::string checked_token(const std::string &token) {
    if (token.size() < 16 || token.size() > 128 ||
        token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~") != std::string::npos)
        UsageError("bad --token: 16 to 128 letters, digits, '-', '_', '.' or '~'");
    return token;
}

std::optional<uint32_t> read_number(Session &session, uint8_t node, uint16_t index, uint8_t sub) {
    try {
        uint32_t abort_code = 0;
        const uint32_t value = ReadNumber(session, node, index, sub, &abort_code);
        if (abort_code != 0) return std::nullopt;
        return value;
    } catch (const Failure &) {
        return std::nullopt;
    }
}

bool described_by_boot(Session &session, uint8_t node) {
    uint8_t state = 0;
    return DOV_BootNodeState(session.pa(), node, &state, nullptr, 0) == DOV_OK;
}

// What the page shows of a node that only SDO tells: identity, name, EMCY
// identifier and PDOs. A job of the session service. A node of the port's
// boot is the boot's to put into the node table (and to take out): it is
// only read, once the boot has it ready.
void refresh_node(Session &session, NetworkView &view, uint8_t node) {
    if (!described_by_boot(session, node)) {
        try {
            session.ForgetNode(node);
            session.AddNode(node, true);
        } catch (const Failure &) {
            view.SetGuardResult(node, std::nullopt);
            return;
        }
    }
    serve::NodeFacts facts;
    facts.id = node;
    facts.device_type = read_number(session, node, 0x1000, 0);
    if (auto vendor = read_number(session, node, 0x1018, 1)) {
        std::array<uint32_t, 4> identity{*vendor, 0, 0, 0};
        for (uint8_t sub = 2; sub <= 4; ++sub) identity[sub - 1] = read_number(session, node, 0x1018, sub).value_or(0);
        facts.identity = identity;
    }
    try {
        const std::vector<uint8_t> name = UploadObject(session, node, 0x1008, 0, BlockUse::Never, false);
        facts.name.assign(name.begin(), std::find(name.begin(), name.end(), uint8_t{0}));
    } catch (const Failure &) {
        // no name object
    }
    facts.emcy_cob_id = read_number(session, node, 0x1014, 0);
    view.SetFacts(facts);
    try {
        std::vector<PdoParameters> pdos = ReadPdos(session, node, true, false);
        for (PdoParameters &pdo : ReadPdos(session, node, false, false)) pdos.push_back(pdo);
        view.SetPdos(node, pdos);
    } catch (const Failure &) {
        // a stopped node: read once it runs again
    }
}

void scan_bus(Session &session, NetworkView &view) {
    std::vector<uint8_t> ids;
    for (uint8_t id = 1; id <= 127; ++id) ids.push_back(id);
    const std::vector<uint8_t> found = DiscoverNodes(session, ids);
    session.StartMaster();
    view.SetNodes(found);
    for (uint8_t node : found) refresh_node(session, view, node);
}

// Off a simulated port no tap sees the bus: the frames the master files
// for the application (PDOs, SYNC, TIME, emergencies) are what the page sees.
// Process-data calls run beside the service's jobs (they never wait for
// one).
class MasterQueues {
public:
    MasterQueues(std::array<uint8_t, 2> pa, NetworkView &view) : pa_(pa), view_(view), thread_([this] { run(); }) {}
    ~MasterQueues() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run() {
        const auto start = Clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            for (bool emergencies : {false, true}) {
                for (;;) {
                    SeenFrame frame{};
                    const uint16_t code = emergencies ? DOV_ReadEMCY(pa_.data(), &frame.msg)
                                                      : DOV_ResponsePDO(pa_.data(), &frame.msg);
                    if (code != DOV_OK) break;
                    frame.wall_seconds =
                        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                    frame.since_start = std::chrono::duration<double>(Clock::now() - start).count();
                    view_.OnFrame(frame);
                }
            }
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        }
    }

    std::array<uint8_t, 2> pa_;
    NetworkView &view_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// What the port's boot says of its nodes and of itself; empty while no boot
// ran on the port.
std::map<uint8_t, serve::BootRow> boot_states(const std::array<uint8_t, 2> &pa) {
    std::map<uint8_t, serve::BootRow> rows;
    std::array<uint8_t, 2> address = pa;
    char text[DOV_BOOT_TEXT_SIZE];
    for (unsigned id = 0; id <= 127; ++id) {
        uint8_t state = 0;
        if (DOV_BootNodeState(address.data(), static_cast<uint8_t>(id), &state, text, sizeof text) == DOV_OK)
            rows[static_cast<uint8_t>(id)] = {state, text};
        else if (id == 0)
            break;  // no boot: no node is described either
    }
    return rows;
}

bool configured(uint8_t boot_state) {
    return boot_state == DOV_BOOT_NODE_READY || boot_state == DOV_BOOT_NODE_OPERATIONAL;
}

} // namespace

void RunServe(Context &context) {
    ExpectWords(context, 0, 0);
    const serve::ListenAddress listen =
        serve::ParseListenAddress(context.args.value("listen").value_or(serve::kDefaultListen));
    const std::string token = context.args.has("token") ? checked_token(*context.args.value("token")) : new_token();
    // Off the loopback interface anyone on the network reaches the page:
    // writes then need the token. A token given asks for it anyway.
    const bool token_required = !listen.loopback() || context.args.has("token");
    Session &session = context.session();
    const DataSheets &sheets = context.sheets;

    serve::EventHub hub;
    NetworkView view(hub, session.PortName(), [&sheets](uint8_t node) { return sheets.Of(node); });
    // Polls of nodes whose heartbeat is not heard; one at a time per node.
    std::mutex poll_mutex;
    std::map<uint8_t, Clock::time_point> next_poll;
    std::map<uint8_t, bool> polling;

    const auto refresh = [&view](Session &s, uint8_t node) { refresh_node(s, view, node); };
    const auto scan = [&view](Session &s) { scan_bus(s, view); };
    const auto poll = [&](Session &s, uint8_t node) {
        uint8_t state = 0;
        const uint16_t code = DOV_NMTGetState(s.pa(), node, &state);
        if (code == DOV_OK) view.SetGuardResult(node, state);
        else if (code == DOV_ERR_TIMEOUT || code == DOV_ERR_NODE_NO_ANSWER) view.SetGuardResult(node, std::nullopt);
        else if (code == DOV_ERR_NODE_UNKNOWN && view.Knows(node)) refresh_node(s, view, node);
        std::lock_guard<std::mutex> lock(poll_mutex);
        polling[node] = false;
        next_poll[node] = Clock::now() + (code == DOV_OK ? kPollPeriod : kSilentPollPeriod);
    };
    // What the page shows of the port, read before the session is handed on.
    const std::string port_name = session.PortName();
    const bool simulated = session.simulated();
    const bool show_progress = session.show_progress();
    const std::array<uint8_t, 2> pa = {session.pa()[0], session.pa()[1]};
    // From here on the session is the service's: every request to the bus
    // (the page's, the polls, reading a node anew) is one of its jobs, run one
    // at a time in the order they come. Declared after what the jobs use, so
    // that it stops (its running job done) before they go. In the shell it is
    // the shell's session, which stays as the page left it.
    SharedSession service(session, sheets, context.out);
    service.Run(scan);
    if (const auto boot = context.args.value("boot"))
        service.Run([file = *boot](Session &s) { StartBoot(s, file); });

    // Background work: nobody waits for its outcome (it reports through the view).
    view.OnNodeAppeared([&service, refresh](uint8_t node) {
        (void)service.Submit([refresh, node](Session &s) { refresh(s, node); });
    });
    int frame_subscription = 0;
    std::unique_ptr<MasterQueues> queues;
    if (service.sees_frames())
        frame_subscription = service.SubscribeFrames([&view](const SeenFrame &frame) { view.OnFrame(frame); });
    else
        queues = std::make_unique<MasterQueues>(pa, view);
    // Before the service stops: no frame reaches the view, no node appears.
    struct StopWatching {
        std::function<void()> stop;
        ~StopWatching() { stop(); }
    } stop_watching{[&] {
        service.UnsubscribeFrames(frame_subscription);
        queues.reset();
        view.OnNodeAppeared(nullptr);
    }};

    nlohmann::json info = {{"version", TARNVIK_TOOL_VERSION},
                           {"port", port_name},
                           {"simulated", simulated},
                           {"trace", service.sees_frames() ? "every frame on the bus"
                                                   : "the frames the master receives for the application (PDOs, "
                                                     "SYNC, TIME, emergencies)"},
                           {"writes_need_token", token_required},
                           {"plot_library", serve::PlotLibraryBundled()}};
    serve::Api api(service, view, hub, sheets, info, refresh, scan);
    serve::HttpServer::Options options;
    options.listen = listen;
    options.token = token;
    options.token_required = token_required;
    {
        serve::HttpServer server(
            options, [&api](const serve::HttpRequest &request) { return api.Handle(request); }, hub,
            [&info] { return nlohmann::json{{"type", "hello"}, {"info", info}}.dump(); });

        const std::string host = listen.host == "0.0.0.0" ? "127.0.0.1" : listen.host;
        const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
        const size_t nodes = view.NodeIds().size();
        std::string line = "network page of " + port_name + " (" + std::to_string(nodes) + " node" +
                           (nodes == 1 ? "" : "s") + ") on " + url;
        JsonObject record;
        record.Text("url", url).Number("port", server.port()).Number("nodes", nodes);
        if (token_required) {
            line += "\nwrites need the token " + token + ": open " + url + "#token=" + token;
            record.Text("token", token);
        }
        if (!serve::PlotLibraryBundled())
            context.out.Note("this build has no plotting library (npm was missing when it was built): "
                             "the page shows values without their plot");
        context.out.Record(line + (show_progress ? "\nCtrl-C stops" : ""), record);
        context.out.Flush();

        std::map<uint8_t, serve::BootRow> last_boot;
        while (!Interrupted()) {
            // A node the boot has made ready is read anew: its name, identity and PDOs.
            std::map<uint8_t, serve::BootRow> boot = boot_states(pa);
            for (const auto &[node, row] : boot) {
                const auto before = last_boot.find(node);
                const bool was_configured = before != last_boot.end() && configured(before->second.state);
                if (node != 0 && configured(row.state) && !was_configured)
                    (void)service.Submit([refresh, node = node](Session &s) { refresh(s, node); });
            }
            view.SetBootStates(boot);
            last_boot = std::move(boot);
            const auto now = Clock::now();
            for (uint8_t node : view.NodeIds()) {
                if (view.HeartbeatWithin(node, kHeartbeatWindow)) continue;
                std::lock_guard<std::mutex> lock(poll_mutex);
                if (polling[node] || now < next_poll[node]) continue;
                polling[node] = true;
                (void)service.Submit([&poll, node](Session &s) { poll(s, node); });
            }
            SleepUnlessInterrupted(100);
        }
    }  // the server stops first: no request waits on the service any more
}

} // namespace cli

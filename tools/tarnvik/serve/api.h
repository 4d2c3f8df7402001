// The JSON API under the network page (the page uses nothing else; the
// README lists every endpoint): nodes, NMT, object dictionaries and
// objects by index or name, domains as files, PDO values, emergencies, the
// trace as a candump log, and the simulated devices' events. Everything
// that talks to the bus runs as a job of the session service; what was seen
// comes from the network view.
//
// Threads: Handle may run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "serve/http_server.h"

namespace cli {
class DataSheets;
class Session;
class SharedSession;
}

namespace cli::serve {

class EventHub;
class NetworkView;

class Api {
public:
    // `info` is the answer of GET /api/info. `refresh(node)` reads a node's
    // identity, name and PDOs anew (a job of the service); `scan()` looks for
    // the nodes on the bus again.
    Api(SharedSession &service, NetworkView &view, EventHub &hub, const DataSheets &sheets, nlohmann::json info,
        std::function<void(Session &, uint8_t)> refresh, std::function<void(Session &)> scan);

    HttpResponse Handle(const HttpRequest &request);

private:
    HttpResponse route(const HttpRequest &request);
    HttpResponse node_route(const HttpRequest &request, uint8_t node);
    HttpResponse nmt(const HttpRequest &request, const std::string &target);
    HttpResponse dictionary(uint8_t node);
    HttpResponse read_object(const HttpRequest &request, uint8_t node, const std::string &reference);
    HttpResponse write_object(const HttpRequest &request, uint8_t node, const std::string &reference);
    HttpResponse read_file(const HttpRequest &request, uint8_t node, const std::string &reference);
    HttpResponse write_file(const HttpRequest &request, uint8_t node, const std::string &reference);
    HttpResponse simulate(const HttpRequest &request, uint8_t node);

    SharedSession &service_;
    NetworkView &view_;
    EventHub &hub_;
    const DataSheets &sheets_;
    nlohmann::json info_;
    std::function<void(Session &, uint8_t)> refresh_;
    std::function<void(Session &)> scan_;
};

} // namespace cli::serve

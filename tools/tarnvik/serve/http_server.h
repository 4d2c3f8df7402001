// The page's HTTP and WebSocket server (CivetWeb): requests checked before
// any handler sees them (Host, Origin, token, method, body size), the page's
// files from the program itself, the JSON API through one handler, and the
// event stream on /api/stream as a WebSocket fed by the event hub.
//
// Checks: on the loopback interface the Host header must name a loopback
// address or "localhost" (a page of another site that rebinds its name to
// 127.0.0.1 is refused); a request that changes state (anything but GET and
// HEAD) and the stream's upgrade are refused when they come from a page of
// another origin (Origin, Sec-Fetch-Site); off the loopback interface (or
// when asked) every state-changing request needs the token
// ("Authorization: Bearer TOKEN").
//
// Threads: the server's own worker threads run the handlers, several at
// once; the API handler must be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serve/listen_address.h"

struct mg_connection;
struct mg_context;

namespace cli::serve {

class EventHub;

struct HttpRequest {
    std::string method;
    std::vector<std::string> path;  // the URL path's segments, decoded ("api", "nodes", "5")
    std::string raw_query;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::optional<std::string> query(const std::string &name) const;
    std::optional<std::string> header(const std::string &name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpServer {
public:
    struct Options {
        ListenAddress listen;
        std::string token;
        bool token_required = false;  // writes need the token (off the loopback interface, or asked for)
        size_t max_body = 1u << 20;   // bytes of a request body
        unsigned threads = 32;        // requests and streams served at once
    };
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    // Starts listening; a usage failure when the address cannot be taken.
    // `api` answers every /api/ request but the stream; `hello` is the first
    // message of every stream.
    HttpServer(const Options &options, Handler api, EventHub &hub, std::function<std::string()> hello);
    // Stops: waits for the handlers that run, closes the streams.
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    uint16_t port() const { return port_; }

private:
    static int on_request(mg_connection *conn, void *self);
    static int on_stream_connect(const mg_connection *conn, void *self);
    static void on_stream_ready(mg_connection *conn, void *self);
    static int on_stream_data(mg_connection *conn, int bits, char *data, size_t size, void *self);
    static void on_stream_close(const mg_connection *conn, void *self);

    int request(mg_connection *conn);
    // Why a request is refused, or nothing.
    std::optional<HttpResponse> refusal(const mg_connection *conn, bool changes_state) const;
    bool host_allowed(const std::string &host) const;

    Options options_;
    Handler api_;
    EventHub &hub_;
    std::function<std::string()> hello_;
    mg_context *context_ = nullptr;
    uint16_t port_ = 0;
    std::mutex streams_mutex_;
    std::map<const mg_connection *, int> streams_;
};

// A JSON error response: {"error": message}.
HttpResponse ErrorResponse(int status, const std::string &message);

} // namespace cli::serve

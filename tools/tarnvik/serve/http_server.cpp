#include "serve/http_server.h"

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "command_line/exit_status.h"
#include "serve/event_hub.h"
#include "serve/page_assets.h"

namespace cli::serve {
namespace {

constexpr const char *kStreamPath = "/api/stream";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const char *reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Token comparison that takes as long whatever the mismatch.
bool same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void send(mg_connection *conn, const HttpResponse &response, bool head, bool close) {
    std::string header = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    header += "Content-Type: " + response.content_type + "\r\n";
    header += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    header += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    header += "X-Frame-Options: DENY\r\n";
    header +=
        "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
        "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";
    for (const auto &[name, value] : response.headers) header += name + ": " + value + "\r\n";
    if (close) header += "Connection: close\r\n";
    header += "\r\n";
    mg_write(conn, header.data(), header.size());
    if (!head && !response.body.empty()) mg_write(conn, response.body.data(), response.body.size());
}

std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!segments.empty() && segments.back().empty()) segments.pop_back();  // a trailing slash
    return segments;
}

std::map<std::string, std::string> headers_of(const mg_request_info *info) {
    std::map<std::string, std::string> headers;
    for (int i = 0; i < info->num_headers; ++i)
        headers[lower(info->http_headers[i].name)] = info->http_headers[i].value ? info->http_headers[i].value : "";
    return headers;
}

} // namespace

std::optional<std::string> HttpRequest::query(const std::string &name) const {
    if (raw_query.empty()) return std::nullopt;
    std::vector<char> value(raw_query.size() + 1);
    const int length = mg_get_var(raw_query.data(), raw_query.size(), name.c_str(), value.data(), value.size());
    if (length < 0) return std::nullopt;
    return std::string(value.data(), static_cast<size_t>(length));
}

std::optional<std::string> HttpRequest::header(const std::string &name) const {
    const auto found = headers.find(lower(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

HttpResponse ErrorResponse(int status, const std::string &message) {
    HttpResponse response;
    response.status = status;
    response.body = nlohmann::json{{"error", message}}.dump();
    return response;
}

HttpServer::HttpServer(const Options &options, Handler api, EventHub &hub, std::function<std::string()> hello)
    : options_(options), api_(std::move(api)), hub_(hub), hello_(std::move(hello)) {
    mg_init_library(0);
    const std::string ports = options.listen.host + ":" + std::to_string(options.listen.port);
    const std::string threads = std::to_string(options.threads);
    // No document root: the server serves no file of the disk, only what
    // the handlers give. Streams are pinged, so that a vanished browser is
    // noticed and its stream closed.
    const char *config[] = {"listening_ports", ports.c_str(),
                            "num_threads", threads.c_str(),
                            "request_timeout_ms", "30000",
                            "enable_keep_alive", "yes",
                            "keep_alive_timeout_ms", "5000",
                            "websocket_timeout_ms", "5000",
                            "enable_websocket_ping_pong", "yes",
                            "max_request_size", "16384",
                            nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = [](const mg_connection *, const char *) { return 1; };  // errors are answered, not logged
    unsigned code = 0;
    char text[256] = {};
    mg_error_data error{&code, text, sizeof text};
    mg_init_data init{&callbacks, this, config};
    context_ = mg_start2(&init, &error);
    if (!context_) {
        mg_exit_library();
        Fail(Exit::Usage, "cannot listen on " + ports + ": " + (text[0] ? std::string(text) : "the server did not start"));
    }
    mg_server_port server_ports[4] = {};
    if (mg_get_server_ports(context_, 4, server_ports) > 0) port_ = static_cast<uint16_t>(server_ports[0].port);
    mg_set_websocket_handler(context_, kStreamPath, on_stream_connect, on_stream_ready, on_stream_data, on_stream_close,
                             this);
    mg_set_request_handler(context_, "/", on_request, this);
}

HttpServer::~HttpServer() {
    mg_stop(context_);
    mg_exit_library();
}

bool HttpServer::host_allowed(const std::string &host) const {
    if (!options_.listen.loopback()) return true;  // reached by names we cannot know; the token guards writes
    const std::string port = ":" + std::to_string(port_);
    const std::string name = lower(host);
    if (name.size() <= port.size() || name.compare(name.size() - port.size(), port.size(), port) != 0) return false;
    const std::string bare = name.substr(0, name.size() - port.size());
    if (bare == "localhost" || bare == "[::1]") return true;
    if (bare.rfind("127.", 0) != 0) return false;
    return bare.find_first_not_of("0123456789.") == std::string::npos;
}

std::optional<HttpResponse> HttpServer::refusal(const mg_connection *conn, bool changes_state) const {
    const char *host = mg_get_header(conn, "Host");
    if (!host || !host_allowed(host))
        return ErrorResponse(421, "this server answers only to its own address (the Host header names another)");
    const char *site = mg_get_header(conn, "Sec-Fetch-Site");
    const char *origin = mg_get_header(conn, "Origin");
    if (changes_state) {
        if (site && std::strcmp(site, "same-origin") != 0 && std::strcmp(site, "none") != 0)
            return ErrorResponse(403, "refused: the request comes from a page of another origin");
        if (origin && lower(origin) != "http://" + lower(host))
            return ErrorResponse(403, std::string("refused: the request comes from another origin (") + origin + ")");
    }
    return std::nullopt;
}

int HttpServer::on_request(mg_connection *conn, void *self) { return static_cast<HttpServer *>(self)->request(conn); }

int HttpServer::request(mg_connection *conn) {
    const mg_request_info *info = mg_get_request_info(conn);
    const std::string method = info->request_method ? info->request_method : "";
    const bool head = method == "HEAD";
    const std::string path = info->local_uri_raw ? info->local_uri_raw : "";
    const auto answer = [&](const HttpResponse &response, bool close = false) {
        send(conn, response, head, close);
        return response.status;
    };
    if (method != "GET" && method != "HEAD" && method != "PUT" && method != "POST")
        return answer(ErrorResponse(405, "method " + method + " is not served here (GET, HEAD, PUT, POST)"));
    const bool changes_state = method == "PUT" || method == "POST";
    if (auto refused = refusal(conn, changes_state)) return answer(*refused);
    if (path.empty() || path[0] != '/') return answer(ErrorResponse(400, "bad path"));

    const std::vector<std::string> segments = split_path(path);
    for (const std::string &segment : segments)
        if (segment.empty() || segment == "." || segment == "..")
            return answer(ErrorResponse(400, "bad path '" + path + "': empty, '.' and '..' segments are refused"));

    if (segments.empty() || segments[0] != "api") {
        if (changes_state) return answer(ErrorResponse(405, "the page's files are only read"));
        const PageAsset *asset = FindPageAsset(path == "/" ? "/index.html" : path);
        if (!asset) return answer(ErrorResponse(404, "no such page: " + path));
        HttpResponse response;
        response.content_type = asset->content_type;
        response.body.assign(reinterpret_cast<const char *>(asset->data), asset->size);
        return answer(response);
    }
    if (path == kStreamPath) return answer(ErrorResponse(400, "/api/stream is a WebSocket: open it with an upgrade"));

    if (changes_state && options_.token_required) {
        const char *authorization = mg_get_header(conn, "Authorization");
        const std::string expected = "Bearer " + options_.token;
        if (!authorization || !same_secret(authorization, expected))
            return answer(ErrorResponse(403, "writes need the token the server printed at start "
                                             "(Authorization: Bearer TOKEN)"));
    }

    HttpRequest request;
    request.method = method;
    request.path = segments;
    request.raw_query = info->query_string ? info->query_string : "";
    request.headers = headers_of(info);
    if (changes_state || info->content_length > 0) {
        if (info->content_length > static_cast<long long>(options_.max_body))
            return answer(ErrorResponse(413, "the request body is larger than " + std::to_string(options_.max_body) +
                                                 " bytes"),
                          true);
        char buffer[8192];
        for (;;) {
            const int got = mg_read(conn, buffer, sizeof buffer);
            if (got <= 0) break;
            request.body.append(buffer, static_cast<size_t>(got));
            if (request.body.size() > options_.max_body)
                return answer(ErrorResponse(413, "the request body is larger than " +
                                                     std::to_string(options_.max_body) + " bytes"),
                              true);
        }
        if (info->content_length >= 0 && request.body.size() != static_cast<size_t>(info->content_length))
            return answer(ErrorResponse(400, "the request body ended early"), true);
    }
    try {
        return answer(api_(request));
    } catch (const std::exception &error) {
        return answer(ErrorResponse(500, std::string("internal error: ") + error.what()));
    }
}

int HttpServer::on_stream_connect(const mg_connection *conn, void *self) {
    // 0 accepts the upgrade; anything else closes the connection.
    return static_cast<HttpServer *>(self)->refusal(conn, true) ? 1 : 0;
}

void HttpServer::on_stream_ready(mg_connection *conn, void *self) {
    auto *server = static_cast<HttpServer *>(self);
    const int id = server->hub_.Add(
        [conn](const std::string &message) {
            return mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, message.data(), message.size()) > 0;
        },
        server->hello_());
    std::lock_guard<std::mutex> lock(server->streams_mutex_);
    server->streams_[conn] = id;
}

int HttpServer::on_stream_data(mg_connection *, int bits, char *, size_t, void *) {
    // The stream only speaks from the server; a close ends it.
    return (bits & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
}

void HttpServer::on_stream_close(const mg_connection *conn, void *self) {
    auto *server = static_cast<HttpServer *>(self);
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(server->streams_mutex_);
        const auto found = server->streams_.find(conn);
        if (found == server->streams_.end()) return;
        id = found->second;
        server->streams_.erase(found);
    }
    server->hub_.Remove(id);
}

} // namespace cli::serve

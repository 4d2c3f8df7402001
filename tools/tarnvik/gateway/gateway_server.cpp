#include "gateway/gateway_server.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "command_line/arguments.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "gateway/ascii_client.h"
#include "platform/console/console.h"
#include "platform/tcp_socket.h"

namespace cli::gateway {
namespace {

constexpr uint32_t kWriteTimeoutMs = 30000;  // a client that takes no answer for this long is dropped
constexpr uint32_t kLookMs = 100;            // how often waits look at Ctrl-C

// Cuts a byte stream into lines and answers each. `write` takes an answer
// with its CR LF; false when the client is gone.
class LineAnswerer {
public:
    LineAnswerer(SharedSession &service, std::function<bool(const std::string &)> write)
        : client_(service), write_(std::move(write)) {}

    // False once the client is gone.
    bool feed(const uint8_t *data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c == '\n') {
                const bool was_skipping = skipping_;
                skipping_ = false;
                if (!was_skipping && !answer(line_)) return false;
                line_.clear();
                continue;
            }
            if (skipping_) continue;
            if (line_.size() >= kMaxLine) {
                // Too long: answered once, the rest up to the line's end skipped.
                line_.clear();
                skipping_ = true;
                if (!write_("ERROR: 101 #Syntax error (line too long)\r\n")) return false;
                continue;
            }
            line_ += c;
        }
        return true;
    }

    // The end of the stream: a last line without its end counts.
    void finish() {
        if (!skipping_ && !line_.empty()) answer(line_);
        line_.clear();
    }

private:
    bool answer(const std::string &line) {
        const std::string text = client_.Answer(line);
        return text.empty() || write_(text + "\r\n");
    }

    AsciiClient client_;
    std::function<bool(const std::string &)> write_;
    std::string line_;
    bool skipping_ = false;
};

struct TcpClient {
    std::unique_ptr<platform::TcpStream> stream;
    std::thread thread;
    std::atomic<bool> finished{false};
};

void serve_tcp_client(SharedSession &service, TcpClient &client) {
    platform::TcpStream &stream = *client.stream;
    LineAnswerer answerer(service, [&stream](const std::string &text) {
        const auto put = stream.write(reinterpret_cast<const uint8_t *>(text.data()), text.size(), kWriteTimeoutMs);
        return put.status == platform::IoStatus::Done;
    });
    uint8_t buffer[4096];
    for (;;) {
        const platform::IoResult got = stream.read(buffer, sizeof buffer, platform::kWaitForever);
        if (got.status == platform::IoStatus::Done) {
            if (!answerer.feed(buffer, got.count)) break;
            continue;
        }
        if (got.status == platform::IoStatus::Lost) answerer.finish();  // the client closed its side
        break;
    }
    client.finished = true;
}

} // namespace

Endpoint ParseEndpoint(const std::string &text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        UsageError("bad --listen '" + text + "': ADDRESS:PORT, e.g. 127.0.0.1:60000");
    Endpoint endpoint;
    endpoint.address = text.substr(0, colon);
    if (endpoint.address.size() >= 2 && endpoint.address.front() == '[' && endpoint.address.back() == ']')
        endpoint.address = endpoint.address.substr(1, endpoint.address.size() - 2);
    endpoint.port = static_cast<uint16_t>(ParseUnsigned(text.substr(colon + 1), 65535, "--listen port"));
    return endpoint;
}

void ServeGateway(SharedSession &service, const GatewayOptions &options) {
    Output &out = service.out();
    std::unique_ptr<platform::TcpListener> listener;
    if (options.listen) {
        std::string error;
        listener = platform::TcpListener::open(options.listen->address, options.listen->port, error);
        if (!listener)
            UsageError("cannot listen on " + options.listen->address + ":" + std::to_string(options.listen->port) +
                       ": " + error);
        const std::string &address = options.listen->address;
        const bool loopback = address.rfind("127.", 0) == 0 || address == "::1";
        const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        out.Note("gateway on " + shown + ":" + std::to_string(listener->port()) + " (net " +
                 std::to_string(NetOfPort(service.options().board, service.options().port)) + " is port " +
                 std::to_string(service.options().board) + "." + std::to_string(service.options().port) +
                 "), Ctrl-C stops");
        if (!loopback)
            out.Note("listening beyond the loopback interface: whoever reaches " + shown +
                     " can command the bus");
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool console_done = !options.console;

    // Standard input and output: one more client.
    platform::StandardInput input;
    std::thread console;
    if (options.console) {
        platform::set_binary(stdout);  // answers end with CR LF as they are
        console = std::thread([&] {
            LineAnswerer answerer(service, [](const std::string &text) {
                std::fwrite(text.data(), 1, text.size(), stdout);
                return std::fflush(stdout) == 0;
            });
            uint8_t buffer[4096];
            for (;;) {
                const platform::IoResult got = input.read(buffer, sizeof buffer);
                if (got.status != platform::IoStatus::Done) {
                    if (got.status == platform::IoStatus::Lost) answerer.finish();
                    break;
                }
                if (!answerer.feed(buffer, got.count)) break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            console_done = true;
            changed.notify_all();
        });
    }

    std::list<TcpClient> clients;
    const auto reap = [&clients] {
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->finished) {
                it->thread.join();
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (;;) {
        if (Interrupted()) break;
        if (!listener) {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, std::chrono::milliseconds(kLookMs), [&] { return console_done; })) break;
            continue;
        }
        platform::IoStatus status;
        auto stream = listener->accept(kLookMs, status);
        reap();
        if (!stream) {
            if (status == platform::IoStatus::Lost) Fail(Exit::Failed, "the gateway's listening socket failed");
            continue;
        }
        if (clients.size() >= options.max_clients) {
            out.Note("gateway: " + stream->peer() + " turned away: " + std::to_string(options.max_clients) +
                     " clients are connected");
            const std::string refusal = "ERROR: 102 #Request not processed due to internal state (too many clients)\r\n";
            stream->write(reinterpret_cast<const uint8_t *>(refusal.data()), refusal.size(), 1000);
            continue;
        }
        clients.emplace_back();
        TcpClient &client = clients.back();
        client.stream = std::move(stream);
        client.thread = std::thread([&service, &client] { serve_tcp_client(service, client); });
    }

    // Ctrl-C (or the end of the only client): every client stops waiting;
    // commands still queued fail, the running one ends.
    if (listener) listener->interrupt();
    input.interrupt();
    for (TcpClient &client : clients) client.stream->interrupt();
    service.Close();
    for (TcpClient &client : clients) client.thread.join();
    if (console.joinable()) console.join();
}

} // namespace cli::gateway

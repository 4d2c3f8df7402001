// monitor (dump) and send: every frame on the bus, decoded, and one raw
// frame sent.
#include <atomic>
#include <fstream>
#include <memory>

#include "decoding/candump_format.h"
#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "decoding/frame_decoder.h"
#include "command_line/output.h"
#include "session/session.h"
#include "command_line/value_types.h"

namespace cli {
namespace {

// Prints frames as they come; counts them against --count.
class FramePrinter {
public:
    FramePrinter(Output &out, uint64_t limit) : out_(out), limit_(limit) {}

    void Print(const SeenFrame &frame, const std::string &interface) {
        if (done()) return;
        const std::string decoded = decoder_.Decode(frame.msg);
        const DOV_Msg &msg = frame.msg;
        // A frame's length code can exceed 8 though it carries at most 8 data bytes. With 12 the
        // record shows dlc 12 and 8 bytes of data.
        const uint8_t dlc = msg.Dlc > 8 ? 8 : msg.Dlc;
        JsonObject object;
        object.Real("time", frame.since_start).Real("wall_time", frame.wall_seconds).Text("port", interface);
        object.Number("id", msg.CobId).Bool("extended", msg.Format != 0).Bool("remote", msg.Rtr != 0);
        // A remote frame asks for data and carries none, so its data is left empty whatever its
        // dlc says.
        object.Number("dlc", msg.Dlc).Text("data", msg.Rtr ? "" : HexString(msg.Data, dlc)).Text("decoded", decoded);
        std::string line = ScreenLine(frame, interface);
        if (!decoded.empty()) line += "  " + decoded;
        else while (!line.empty() && line.back() == ' ') line.pop_back();
        out_.Record(line, object);
        // Raised after the record is out, so once done() holds, the last counted frame has been
        // printed.
        ++count_;
    }
    // A limit of 0 means no limit.
    bool done() const { return limit_ != 0 && count_.load() >= limit_; }

private:
    Output &out_;
    uint64_t limit_;
    // Atomic because the tap's callback raises it while the loop in RunMonitor reads it through
    // done().
    std::atomic<uint64_t> count_{0};
    FrameDecoder decoder_;
};

// Frames of a candump log, decoded.
void decode_log(Context &context, FramePrinter &printer, const std::string &path) {
    std::ifstream file(path);
    if (!file) UsageError("cannot read the file '" + path + "'");
    std::string line;
    size_t number = 0;
    // Negative until the first frame is read.
    double first = -1;
    while (std::getline(file, line) && !printer.done() && !Interrupted()) {
        // Blank and comment lines are counted too, so the number in the message is the line's
        // place in the file.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        std::string interface;
        auto frame = ParseLogLine(line, &interface);
        if (!frame) UsageError(path + ":" + std::to_string(number) + ": not a candump log line");
        if (first < 0) first = frame->wall_seconds;
        // Times run from the log's first frame: stamps of 100.5 and 102.0 become 0 and 1.5
        // seconds.
        frame->since_start = frame->wall_seconds - first;
        printer.Print(*frame, interface);
    }
    (void)context;
}

} // namespace

void RunMonitor(Context &context) {
    ExpectWords(context, 0, 0);
    FramePrinter printer(context.out, CountLimit(context));
    // Decoding a log returns before the session is asked for. It has an end of its own, so --for
    // is refused.
    if (auto input = context.args.value("input")) {
        if (context.args.has("for")) UsageError("--for does not apply to --input");
        return decode_log(context, printer, *input);
    }
    const Deadline deadline = ForDeadline(context);
    Session &session = context.session();
    const std::string interface = session.PortName();
    if (session.show_progress()) context.out.Error(std::string("frames on ") + interface + ", Ctrl-C stops\n");
    // Ctrl-C is an ordinary end here: the loops below stop and the command returns without an
    // error.
    const auto running = [&] { return !printer.done() && !deadline.passed() && !Interrupted(); };

    // The log this monitor writes: a shell line's own --log; on a port
    // without a tap the session's (a simulated port's session logs itself).
    std::string log_path;
    if (context.in_shell) log_path = context.args.value("log").value_or("");
    else if (!session.tap()) log_path = session.options().log_file;
    // Tells a --log without a name from no --log at all, as both leave the path empty.
    if (context.in_shell && context.args.has("log") && log_path.empty()) UsageError("--log needs a file name");
    // Closes the file on every way out, and does nothing when no log was opened.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> log(nullptr, std::fclose);
    if (!log_path.empty()) {
        // Mode "w" empties an existing file.
        log.reset(std::fopen(log_path.c_str(), "w"));
        if (!log) UsageError("cannot write the log file '" + log_path + "'");
    }
    std::FILE *log_file = log.get();

    if (BusTap *tap = session.tap()) {
        // A simulated port: the tap sees every frame, the master's own among them.
        const int id = tap->Subscribe(
            [&](const SeenFrame &frame) {
                // Frames may still arrive between the last counted one and Unsubscribe. Testing
                // here keeps them out of the log as well, so it holds the same frames as the
                // output.
                if (printer.done()) return;
                if (log_file) std::fputs((LogLine(frame, interface) + "\n").c_str(), log_file);
                printer.Print(frame, interface);
            },
            true);
        while (running()) SleepUnlessInterrupted(deadline.left_ms(20));
        // Has to happen before the return, because the callback refers to the printer, the log and
        // other locals of this function.
        tap->Unsubscribe(id);
        return;
    }
    // Another port: read it directly, with no master on it.
    DriverPort *port = &session.RawPort();
    // Elapsed times count from here, not from the first frame as they do for a log file.
    const auto start = std::chrono::steady_clock::now();
    while (running()) {
        SeenFrame frame{};
        // The wait is bounded so that running() is tested again on a quiet bus.
        if (!port->Receive(frame.msg, deadline.left_ms(100))) {
            // Quiet: is the adapter still there? Lost, it ends the monitor,
            // or with --reconnect is awaited.
            if (session.RecoverAdapter(deadline)) port = &session.RawPort();
            continue;
        }
        frame.wall_seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // The steady clock keeps elapsed times right when the system clock is set during the run;
        // the wall time above follows the system clock.
        frame.since_start = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (log_file) std::fputs((LogLine(frame, interface) + "\n").c_str(), log_file);
        printer.Print(frame, interface);
    }
}

void RunSend(Context &context) {
    ExpectWords(context, 1, 1);
    // Parsed before the session is used, so a malformed frame ends the command with nothing sent.
    const DOV_Msg frame = ParseFrameArgument(context.words[0]);
    context.session().SendRaw(frame);
    // In text mode a sent frame prints nothing.
    if (context.out.json()) {
        JsonObject object;
        object.Number("id", frame.CobId).Bool("extended", frame.Format != 0).Bool("remote", frame.Rtr != 0);
        object.Number("dlc", frame.Dlc).Text("data", frame.Rtr ? "" : HexString(frame.Data, frame.Dlc));
        context.out.Record("", object);
    }
}

} // namespace cli

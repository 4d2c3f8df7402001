// boot: the network boot of the master library. The master checks,
// configures, starts and watches every node of a network description (a
// master DCF or its YAML form) by itself; the command shows what happens.
#include <map>
#include <string>

#include "codes/boot_states.h"
#include "command_line/exit_status.h"
#include "command_line/interrupt.h"
#include "command_line/output.h"
#include "commands/commands.h"
#include "platform/console/console.h"
#include "session/session.h"
#include "tarnvik/tarnvik.h"

namespace cli {
namespace {

// Starts, stops and shows the boot that the master library runs by itself. A BootView takes a
// snapshot of the boot and its nodes, then Follow reads events one by one, updates the matching
// row and shows it, until a condition, a limit or Ctrl-C ends it. Starting, watching, waiting and
// the status table share that view, while stop goes straight to the library. The boot must have
// been started before a view is made, as the snapshot is taken in the constructor.
const char *NodeStateName(uint8_t state) { return codes::BootNodeStateWord(state); }
const char *BootStateName(uint8_t state) { return codes::BootStateWord(state); }

// Tries each state code from waiting to missing against the word it is printed as, so input and
// output share one table. This needs the codes to be consecutive; the list in the message is kept
// by hand and has to follow them.
uint8_t ParseNodeState(const std::string &word) {
    for (uint8_t state = DOV_BOOT_NODE_WAITING; state <= DOV_BOOT_NODE_MISSING; ++state)
        if (word == NodeStateName(state)) return state;
    UsageError("bad node state '" + word +
               "': waiting, checking, configuring, ready, operational, wrong-identity, failed, lost or missing");
}

// What a view of the boot knows of it: each node's state and last words.
struct Row {
    // For the boot as a whole, 0 is what RunBoot takes as no boot on the port.
    uint8_t state = 0;
    std::string text;
};

// Keeps references to the context and the session, so both must outlive the view. Id 0 stands for
// the boot as a whole and is held in boot_, apart from the node rows.
class BootView {
public:
    BootView(Context &context, Session &session) : context_(context), session_(session) {
        // A live table only where someone looks at it.
        live_ = !context.out.json() && platform::is_terminal(context.out.out());
        uint8_t state = 0;
        char error[DOV_BOOT_TEXT_SIZE];
        // Only ids the library answers for get a row, which is what described() later tests.
        for (unsigned id = 1; id <= 127; ++id)
            if (DOV_BootNodeState(session.pa(), static_cast<uint8_t>(id), &state, error, sizeof error) == DOV_OK)
                rows_[static_cast<uint8_t>(id)] = {state, error};
        // When this call fails, boot_ keeps state 0.
        if (DOV_BootNodeState(session.pa(), 0, &state, error, sizeof error) == DOV_OK) boot_ = {state, error};
    }

    // Shows the events that come until `done()` holds, the deadline passes,
    // `count` events were shown (0: no limit) or Ctrl-C. True when `done()`
    // ended it.
    template <typename Done>
    bool Follow(const Deadline &deadline, uint64_t count, Done &&done) {
        uint64_t shown = 0;
        // The snapshot is drawn at once, so the table is there before the first event comes.
        if (live_) draw();
        for (;;) {
            // Tested before the limits, so a condition that already holds, or that the last event
            // fulfilled, counts as success even when the deadline has passed.
            if (done()) return true;
            if (Interrupted()) Fail(Exit::Interrupted, "interrupted");
            if (deadline.passed() || (count != 0 && shown >= count)) return false;
            DOV_BootEvent event{};
            const uint16_t code = DOV_BootReadEvent(session_.pa(), deadline.left_ms(200), &event);
            // A quiet bus is no error. The wait is kept short so that the loop comes back to test
            // Ctrl-C and the deadline.
            if (code == DOV_ERR_TIMEOUT) continue;
            Check(code, "boot");
            Row &row = event.NodeID == 0 ? boot_ : rows_[event.NodeID];
            // The row is updated before show(), because the live table is drawn from the rows, and
            // done() reads them on the next turn.
            row = {event.State, event.Text};
            ++shown;
            show(event);
        }
    }

    void Table() {
        for (const auto &[id, row] : rows_) {
            JsonObject object;
            object.Number("node", id).Text("state", NodeStateName(row.state)).Text("text", row.text);
            context_.out.Record(line(id, row), object);
        }
        JsonObject object;
        object.Text("boot", BootStateName(boot_.state)).Text("text", boot_.text);
        context_.out.Record("boot " + std::string(BootStateName(boot_.state)) + (boot_.text.empty() ? "" : ": " + boot_.text),
                            object);
    }

    uint8_t boot_state() const { return boot_.state; }
    // Gives 0 for a node without a row, without adding one as operator[] would.
    uint8_t node_state(uint8_t id) const {
        const auto found = rows_.find(id);
        return found == rows_.end() ? 0 : found->second.state;
    }
    bool described(uint8_t id) const { return rows_.count(id) != 0; }

private:
    static std::string line(uint8_t id, const Row &row) {
        std::string state = NodeStateName(row.state);
        // The longest state word, "wrong-identity", has 14 letters, so 15 columns leave a blank
        // before the text.
        state.resize(15, ' ');
        std::string number = std::to_string(id);
        // Right-aligns the id in four columns: 5 gets three blanks, 127 one. An id has at most
        // three digits, so the subtraction cannot wrap.
        number.insert(0, 4 - number.size(), ' ');
        std::string text = number + "  " + state + row.text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }

    void show(const DOV_BootEvent &event) {
        // A live view redraws the whole table instead of adding a record. It is never live with
        // JSON output, so there each event gives its own record.
        if (live_) {
            draw();
            return;
        }
        JsonObject object;
        object.Number("node", event.NodeID).Number("tick", event.Tick);
        if (event.NodeID == 0) object.Text("boot", BootStateName(event.State));
        else object.Text("state", NodeStateName(event.State));
        object.Text("text", event.Text);
        const std::string text = event.NodeID == 0
                                     ? "boot " + std::string(BootStateName(event.State)) + ": " + event.Text
                                     : line(event.NodeID, {event.State, event.Text});
        context_.out.Record(text, object);
    }

    // The table again in place of the last one.
    void draw() {
        std::string text;
        // ESC[nF moves the cursor up n lines to the first column, and ESC[2K clears each line so
        // that a shorter text leaves no remains. The first draw has nothing to go back over.
        if (drawn_lines_ != 0) text += "\x1b[" + std::to_string(drawn_lines_) + "F";
        for (const auto &[id, row] : rows_) text += "\x1b[2K" + line(id, row) + "\n";
        text += "\x1b[2Kboot " + std::string(BootStateName(boot_.state)) + (boot_.text.empty() ? "" : ": " + boot_.text) + "\n";
        // Must equal the newlines just written: three nodes and the boot line make 4, so the next
        // draw goes up 4 lines.
        drawn_lines_ = static_cast<unsigned>(rows_.size()) + 1;
        std::fputs(text.c_str(), context_.out.out());
        std::fflush(context_.out.out());
    }

    Context &context_;
    Session &session_;
    bool live_ = false;
    unsigned drawn_lines_ = 0;
    // Ordered by id, which gives the table its order.
    std::map<uint8_t, Row> rows_;
    Row boot_;
};

// Start() returns at these states unless --watch or --for was given.
bool Settled(uint8_t boot_state) { return boot_state == DOV_BOOT_DONE || boot_state == DOV_BOOT_FAILED || boot_state == DOV_BOOT_STOPPED; }

void Start(Context &context, const std::string &file) {
    Session &session = context.session();
    StartBoot(session, file);
    BootView view(context, session);
    const Deadline deadline = ForDeadline(context);
    const bool watch = context.args.has("watch") || context.args.has("for");
    // With --watch or --for the condition never holds, so a settled boot is still followed. The
    // result is not needed, since the state itself is tested next.
    view.Follow(deadline, 0, [&] { return !watch && Settled(view.boot_state()); });
    if (view.boot_state() == DOV_BOOT_FAILED) Fail(Exit::NoAnswer, "the boot failed (it goes on trying while the session lasts)");
}

} // namespace

void StartBoot(Session &session, const std::string &file) {
    session.StartMaster();
    const uint16_t code = DOV_BootStart(session.pa(), file.c_str(), 0);
    if (code == DOV_ERR_BOOT_DESCRIPTION) {
        // The reason for a rejected description is kept as the text of id 0, the boot itself, so
        // it is fetched from there for the message.
        uint8_t state = 0;
        char error[DOV_BOOT_TEXT_SIZE] = {};
        DOV_BootNodeState(session.pa(), 0, &state, error, sizeof error);
        DataSheetError(error);
    }
    Check(code, "boot " + file);
}

// Each subcommand matches only with its exact number of words. What is left must be a single word,
// taken as the description file, so a file named status has to be given with a path, as ./status.
void RunBoot(Context &context) {
    ExpectWords(context, 1, 3);
    const std::string &first = context.words[0];
    if (first == "status" && context.words.size() == 1) {
        Session &session = context.session();
        BootView view(context, session);
        if (view.boot_state() == 0) Fail(Exit::Failed, "no boot on the port");
        view.Table();
        return;
    }
    if (first == "stop" && context.words.size() == 1) {
        Check(DOV_BootStop(context.session().pa()), "boot stop");
        return;
    }
    if (first == "watch" && context.words.size() == 1) {
        const Deadline deadline = ForDeadline(context);
        Session &session = context.session();
        BootView view(context, session);
        if (view.boot_state() == 0) Fail(Exit::Failed, "no boot on the port");
        // The condition never holds, so only the deadline, the event limit or Ctrl-C ends the
        // watch.
        view.Follow(deadline, CountLimit(context), [] { return false; });
        return;
    }
    if (first == "wait" && context.words.size() == 3) {
        const uint8_t node = ParseNodeId(context.words[1]);
        const uint8_t state = ParseNodeState(context.words[2]);
        const Deadline deadline = ForDeadline(context);
        Session &session = context.session();
        BootView view(context, session);
        // A node without a row is refused at once instead of being waited for.
        if (!view.described(node)) Fail(Exit::Failed, "node " + std::to_string(node) + " is not in the boot's description");
        // The state must match exactly: waiting for ready does not end on a node already
        // operational. The test runs after every event, so a node that only passes through the
        // state is still caught.
        if (!view.Follow(deadline, 0, [&] { return view.node_state(node) == state; }))
            Fail(Exit::NoAnswer, "node " + std::to_string(node) + " is not " + context.words[2] + " (it is " +
                                     NodeStateName(view.node_state(node)) + ")");
        return;
    }
    ExpectWords(context, 1, 1);
    Start(context, first);
}

} // namespace cli

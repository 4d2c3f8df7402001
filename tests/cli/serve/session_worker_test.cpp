// The page's session worker: a job's result, or what it threw, reaches the
// thread that called it as a value and is thrown anew there (the same
// status, message and usage hint; anything but a Failure stays an internal
// error), so no exception object is shared between the threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "serve/session_worker.h"
#include "session/session.h"

namespace {

using cli::Exit;
using cli::Failure;
using cli::Session;

TEST(SessionWorker, HandsTheResultOrTheFailureToItsCaller) {
    cli::Output out(stdout, stderr, cli::Format::Text);
    Session session(cli::SessionOptions{}, out);
    cli::serve::SessionWorker worker(session);
    const std::thread::id caller = std::this_thread::get_id();

    EXPECT_EQ(worker.Call([&](Session &s) {
        EXPECT_EQ(&s, &session);
        EXPECT_NE(std::this_thread::get_id(), caller);
        return std::string("value");
    }), "value");

    struct Case {
        Exit status;
        std::string message;
        bool usage_hint;
    };
    for (const Case &thrown : {Case{Exit::Usage, "bad type 'u99'", true}, Case{Exit::Usage, "no such name", false},
                               Case{Exit::Abort, "node 2 0x1234: SDO abort 0x06020000 object does not exist", true},
                               Case{Exit::NoAnswer, "node 9 does not answer", true}}) {
        SCOPED_TRACE(thrown.message);
        try {
            worker.Call([&](Session &) -> int { throw Failure(thrown.status, thrown.message, thrown.usage_hint); });
            ADD_FAILURE() << "no failure";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.status(), thrown.status);
            EXPECT_EQ(failure.what(), thrown.message);
            EXPECT_EQ(failure.usage_hint(), thrown.usage_hint && thrown.status == Exit::Usage);
        }
    }
    // Not a failure of the tool: the server answers it as an internal error.
    try {
        worker.Call([](Session &) { throw std::logic_error("broken"); });
        ADD_FAILURE() << "no failure";
    } catch (const Failure &) {
        ADD_FAILURE() << "an internal error became a Failure";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "broken");
    }
    // The worker goes on after every one of them.
    EXPECT_EQ(worker.Call([](Session &) { return 7; }), 7);
}

} // namespace

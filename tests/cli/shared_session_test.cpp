// The session service on the simulated board: jobs of many clients run one
// at a time in the order handed in, on one session (nodes stay added), their
// failures reach their own clients, and closing fails what had not started.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_line/exit_status.h"
#include "service/shared_session.h"
#include "session/sdo_transfer.h"
#include "zandrel/sim.h"

namespace cli {
namespace {

// Drives SharedSession on the simulator through its two ways in: Submit, which hands back a future
// of a JobResult, and Run, which the tests use when the work must be over before the next line.
// The jobs receive the Session and work on it directly, while the test thread judges the results,
// the recorded order or the frames that subscribers saw. Options are set before a service or
// session is built from them. What the jobs and sinks capture by reference lives on the test's
// stack, so each test waits for its jobs or unsubscribes before returning.
class SharedSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZSim_Reset();
        options_.sim_nodes = {2, 3};
        options_.progress = false;
    }

    SessionOptions options_;
    DataSheets sheets_;
    Output out_{stdout, stderr, Format::Text};
};

TEST_F(SharedSessionTest, JobsOfManyClientsRunOneAtATimeInOrderOnOneSession) {
    SharedSession service(options_, sheets_, out_);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // written by jobs only, one at a time
    constexpr int kClients = 4, kJobsEach = 25;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&, client] {
            std::vector<std::future<JobResult>> done;
            for (int i = 0; i < kJobsEach; ++i)
                done.push_back(service.Submit([&, client, i](Session &session) {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another job is between its add and its subtract.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    // Clients 0 and 2 ask for node 2, clients 1 and 3 for node 3, so adding a node
                    // that is already there must not fail the job.
                    session.AddNode(static_cast<uint8_t>(2 + client % 2));
                    // Client 2's job 7 is recorded as 2007: dividing by 1000 gives the client
                    // back, the remainder the job. This holds for up to 1000 jobs a client.
                    order.push_back(client * 1000 + i);
                    running.fetch_sub(1);
                }));
            for (auto &future : done) EXPECT_FALSE(future.get().failed);
        });
    for (auto &client : clients) client.join();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<size_t>(kClients * kJobsEach));
    // Each client's jobs ran in the order it handed them in.
    std::vector<int> next(kClients, 0);
    // Clients may interleave freely; only the job numbers within one client must count up from 0.
    for (int entry : order) EXPECT_EQ(entry % 1000, next[entry / 1000]++);
    // One session: both nodes were added once and are still known.
    service.Run([](Session &session) { EXPECT_EQ(session.added_nodes(), (std::set<uint8_t>{2, 3})); });
}

TEST_F(SharedSessionTest, AFailureReachesItsOwnClientOnly) {
    SharedSession service(options_, sheets_, out_);
    auto failing = service.Submit([](Session &session) {
        session.AddNode(2);
        UploadObject(session, 2, 0x2345, 0, BlockUse::Never, false);
    });
    auto fine = service.Submit([](Session &session) {
        session.AddNode(2);
        EXPECT_EQ(ReadNumber(session, 2, 0x1000, 0), 0x000F0191u);
    });
    const JobResult failed = failing.get();
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.status, Exit::Abort);
    EXPECT_EQ(failed.abort_code, 0x06020000u);
    try {
        failed.Rethrow();
        FAIL() << "no failure thrown";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.abort_code(), 0x06020000u);
        EXPECT_NE(std::string(failure.what()).find("SDO abort 0x06020000"), std::string::npos);
    }
    EXPECT_FALSE(fine.get().failed);
}

TEST_F(SharedSessionTest, ClosingFailsWhatHasNotStartedAndLetsTheRunningJobEnd) {
    SharedSession service(options_, sheets_, out_);
    std::promise<void> started, release;
    auto running = service.Submit([&](Session &) {
        started.set_value();
        release.get_future().wait();
    });
    // Without this wait, Close could find the first job not yet started and fail it like the
    // queued one.
    started.get_future().wait();
    auto queued = service.Submit([](Session &) { ADD_FAILURE() << "a queued job ran after Close"; });
    // The running job is still blocked on `release`, so Close has to return without waiting for
    // it, or the test would hang here.
    service.Close();
    auto late = service.Submit([](Session &) { ADD_FAILURE() << "a job ran after Close"; });
    for (auto *future : {&queued, &late}) {
        const JobResult result = future->get();
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.status, Exit::Interrupted);
    }
    release.set_value();
    EXPECT_FALSE(running.get().failed);
}

TEST_F(SharedSessionTest, FramesOfTheBusReachEverySubscriber) {
    SharedSession service(options_, sheets_, out_);
    ASSERT_TRUE(service.sees_frames());
    std::mutex mutex;
    std::condition_variable seen;
    int responses[2] = {0, 0};
    auto sink = [&](int which) {
        return [&, which](const SeenFrame &frame) {
            // 0x582 is 0x580 plus node 2, the identifier of that node's SDO responses.
            if (frame.msg.CobId != 0x582) return;
            std::lock_guard<std::mutex> lock(mutex);
            ++responses[which];
            seen.notify_all();
        };
    };
    const int first = service.SubscribeFrames(sink(0)), second = service.SubscribeFrames(sink(1));
    ASSERT_NE(first, 0);
    service.Run([](Session &session) {
        session.AddNode(2);
        ReadNumber(session, 2, 0x1000, 0);
    });
    std::unique_lock<std::mutex> lock(mutex);
    // Frames may reach the sinks after Run has returned, hence a wait with a limit.
    EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(30), [&] { return responses[0] > 0 && responses[1] > 0; }));
    // The sinks take this mutex too, so it is not held while unsubscribing.
    lock.unlock();
    service.UnsubscribeFrames(first);
    service.UnsubscribeFrames(second);
}

TEST_F(SharedSessionTest, ASessionLentToTheServiceStaysWithItsOwner) {
    options_.watch_from_start = true;
    Session session(options_, out_);
    session.AddNode(2);
    {
        SharedSession service(session, sheets_, out_);
        EXPECT_TRUE(service.sees_frames());
        service.Run([&](Session &served) {
            // The same address shows that jobs work on the owner's session itself, not on a second
            // one.
            EXPECT_EQ(&served, &session);
            EXPECT_EQ(served.added_nodes(), (std::set<uint8_t>{2}));  // what the owner set up
            served.AddNode(3);
        });
    }
    // The service is gone, the session is open, with what its jobs did.
    EXPECT_EQ(session.added_nodes(), (std::set<uint8_t>{2, 3}));
    EXPECT_EQ(ReadNumber(session, 3, 0x1000, 0), 0x000F0191u);
}

TEST_F(SharedSessionTest, AFailureToOpenComesOutOfTheConstructor) {
    options_.board = 7;
    options_.port = 1;
    options_.sim_nodes.clear();
    SessionOptions bad = options_;
    bad.sim_files.push_back({5, "/nonexistent/device.eds"});
    EXPECT_THROW(SharedSession(bad, sheets_, out_), Failure);
}

} // namespace
} // namespace cli

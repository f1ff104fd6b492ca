// Fibers: suspending and resuming, starting again once returned, resuming on
// another thread, and giving back unused stack while suspended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "weft/fiber.h"

namespace {

struct Trace {
    weft::Fiber* fiber = nullptr;
    std::string steps;
};

void twoSteps(void* arg) {
    auto& t = *static_cast<Trace*>(arg);
    t.steps += "a";
    t.fiber->suspend();
    t.steps += "b";
    t.fiber->suspend();
    t.steps += "c";
}

TEST(Fiber, SuspendsResumesAndStartsAgain) {
    std::unique_ptr<weft::Fiber> f(weft::Fiber::create(weft::requestStackSize()));
    ASSERT_TRUE(f);
    Trace t{f.get(), ""};
    for (int round = 0; round < 3; ++round) {
        f->start(&twoSteps, &t);
        EXPECT_FALSE(f->resume());
        EXPECT_FALSE(f->resume());
        EXPECT_TRUE(f->resume());
    }
    EXPECT_EQ(t.steps, "abcabcabc");
}

TEST(Fiber, ResumedOnOtherThreads) {
    std::unique_ptr<weft::Fiber> f(weft::Fiber::create(weft::requestStackSize()));
    ASSERT_TRUE(f);
    Trace t{f.get(), ""};
    f->start(&twoSteps, &t);
    bool done = false;
    std::thread([&] { EXPECT_FALSE(f->resume()); }).join();
    std::thread([&] { EXPECT_FALSE(f->resume()); }).join();
    std::thread([&] { done = f->resume(); }).join();
    EXPECT_TRUE(done);
    EXPECT_EQ(t.steps, "abc");
}

// Deep frames used once, then a shallow wait: the pages of the deep ones
// go back, and what the suspended frames hold is kept.
struct Deep {
    weft::Fiber* fiber;
    bool intact = false;
};

[[gnu::noinline]] void touchDeeply(int depth) {
    volatile char frame[8192];
    std::memset(const_cast<char*>(frame), depth, sizeof frame);
    if (depth > 0) touchDeeply(depth - 1);
}

void deepThenWait(void* arg) {
    auto& d = *static_cast<Deep*>(arg);
    touchDeeply(8);
    char kept[3000];
    std::memset(kept, 0x5a, sizeof kept);
    d.fiber->suspend();
    d.intact = true;
    for (char c : kept) d.intact = d.intact && c == 0x5a;
}

TEST(Fiber, UnusedStackGoesBackWhileSuspended) {
    std::unique_ptr<weft::Fiber> f(weft::Fiber::create(weft::requestStackSize()));
    ASSERT_TRUE(f);
    Deep d{f.get()};
    f->start(&deepThenWait, &d);
    ASSERT_FALSE(f->resume());
    f->releaseUnusedStack();
    EXPECT_TRUE(f->resume());
    EXPECT_TRUE(d.intact);
}

}  // namespace

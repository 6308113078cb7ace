/*
 * Checks that guarded returns the callable's value or, on any throw, the handler's result for a
 * CaughtException, that guardedOr substitutes its fallback, and that guardedVoid swallows the
 * throw after the body ran.
 */
#include "common/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using common::CaughtException;
using common::guarded;

namespace {

// Maps out-of-memory to -2 and every other failure to -1, keeping the message so the test can
// check it.
int reported(const CaughtException& caught, std::string& what) {
    what = caught.what;
    return caught.outOfMemory ? -2 : -1;
}

}  // namespace

TEST(ExportGuard, EveryThrowBecomesTheErrorReturn) {
    std::string what;
    EXPECT_EQ(
        guarded([] { return 7; }, [&](const CaughtException& c) { return reported(c, what); }), 7);
    EXPECT_EQ(guarded([]() -> int { throw std::bad_alloc(); },
                      [&](const CaughtException& c) { return reported(c, what); }),
              -2);
    EXPECT_EQ(guarded([]() -> int { throw std::runtime_error("disk gone"); },
                      [&](const CaughtException& c) { return reported(c, what); }),
              -1);
    EXPECT_EQ(what, "disk gone");
    EXPECT_EQ(guarded([]() -> int { throw 42; },
                      [&](const CaughtException& c) { return reported(c, what); }),
              -1);
    // Even a thrown int, which carries no message, still yields a non-empty what.
    EXPECT_FALSE(what.empty());

    EXPECT_EQ(common::guardedOr(-5, []() -> int { throw std::logic_error("x"); }), -5);
    EXPECT_EQ(common::guardedOr(-5, [] { return 3; }), 3);
    bool ran = false;
    common::guardedVoid([&] {
        ran = true;
        throw std::runtime_error("ignored");
    });
    EXPECT_TRUE(ran);
}

/*
 * Tests a per-thread COM initialisation guard through its result codes: the first guard on a
 * thread gets kOk, a nested guard of the same model kFalse, one of the other model kChangedMode
 * without initialising, and an unknown mode throws. Guards are scoped so each one undoes its own
 * part when it ends.
 */
#include "utils/ComInitializer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using utils::ComInitializer;

TEST(ComInitializer, ModesAndNesting) {
    // Modes 0 and 1 both give the apartment model, as the next case shows, and 2 the multithreaded
    // one; each round starting with kOk proves the previous round's guards undid everything.
    for (int mode : {0, 1, 2}) {
        ComInitializer first(mode);
        EXPECT_TRUE(first.isInitialized());
        EXPECT_EQ(ComInitializer::kOk, first.result());
        {
            ComInitializer second(mode);
            EXPECT_TRUE(second.isInitialized());
            EXPECT_EQ(ComInitializer::kFalse, second.result());
        }
        // Still initialised by the first guard.
        ComInitializer third(mode);
        EXPECT_EQ(ComInitializer::kFalse, third.result());
    }
    // Every guard above undid its own part.
    ComInitializer fresh(2);
    EXPECT_EQ(ComInitializer::kOk, fresh.result());
}

TEST(ComInitializer, OtherModelOnTheSameThreadIsAcceptedWithoutEffect) {
    ComInitializer apartment(1);
    {
        ComInitializer multi(2);
        EXPECT_FALSE(multi.isInitialized());
        EXPECT_EQ(ComInitializer::kChangedMode, multi.result());
        ComInitializer plain(0);  // CoInitialize is the apartment model
        EXPECT_EQ(ComInitializer::kFalse, plain.result());
    }
    // A new thread starts uninitialised, so the multithreaded model succeeds there despite the
    // apartment guard on this one.
    std::thread([] {
        ComInitializer other(2);  // each thread has its own apartment
        EXPECT_EQ(ComInitializer::kOk, other.result());
    }).join();
}

TEST(ComInitializer, UnknownModeThrows) {
    for (int mode : {-1, 3, 42}) {
        try {
            ComInitializer guard(mode);
            ADD_FAILURE() << "mode " << mode << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("Unable to initialize COM library", error.what());
        }
    }
}

}  // namespace

/*
 * Checks that the root test accepts uid 0, refuses an ordinary account and reports a uid it cannot
 * look up.
 */
#include "common/account.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

namespace {

// Looks for a uid that has no entry in the account database.
uid_t UnusedUid() {
    for (uid_t uid = 4000000000u; uid > 3999990000u; --uid)
        if (getpwuid(uid) == nullptr) return uid;
    // Zero is root's own uid, so it can stand for "none found"; the caller asserts against it.
    return 0;
}

TEST(AccountRequireRoot, ChecksTheAccountName) {
    EXPECT_TRUE(common::RequireRootFor(0)) << "uid 0 is root";
    // Without such an account this half is skipped.
    if (const passwd* nobody = getpwnam("nobody")) {
        auto st = common::RequireRootFor(nobody->pw_uid);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "must be run as root");
    }
}

TEST(AccountRequireRoot, LookupFailureIsWrapped) {
    uid_t uid = UnusedUid();
    ASSERT_NE(uid, 0u);
    auto st = common::RequireRootFor(uid);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "could not obtain uid: unknown user id " + std::to_string(uid));
}

}  // namespace

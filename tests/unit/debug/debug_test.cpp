// The debug trace prefix (qualified caller, file base name, line) and its
// silence while the switch is off.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "debug/debug.hpp"

namespace debugtest {

struct Probe {
    std::source_location Where() { return std::source_location::current(); }
};

common::Status Check(std::source_location* where) {
    *where = std::source_location::current();
    return common::Ok();
}

}  // namespace debugtest

namespace {

// Collects what is written to standard output while it lives.
class StdoutCapture {
public:
    // Descriptor 1 is saved before the pipe takes its place. Nothing reads the pipe until
    // Finish(), so a test must write less than the pipe holds or the write blocks.
    StdoutCapture() {
        EXPECT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(1);
        ::dup2(fds_[1], 1);
    }
    // To be called once, as it puts standard output back. Descriptor 1 and fds_[1] are both write
    // ends: while either is open, the read loop never meets the end of the data.
    std::string Finish() {
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(fds_[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(fds_[0]);
        return out;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(DebugPrefix, MethodQualifiedByNamespaceAndType) {
    auto loc = debugtest::Probe().Where();
    EXPECT_EQ(debug::detail::Prefix(loc),
              "DEBUG [debugtest::Probe::Where()/debug_test.cpp:" + std::to_string(loc.line()) + "]: ");
    // This is the line of Where() in this very file, so a line added above it changes the number
    // expected here.
    EXPECT_EQ(loc.line(), 14u);
}

TEST(DebugPrefix, FreeFunctionWithTemplateReturnType) {
    std::source_location loc;
    ASSERT_TRUE(debugtest::Check(&loc));
    // 18 is the line in Check() that takes the location. The return type and the parameter are
    // left out of the name.
    EXPECT_EQ(debug::detail::Prefix(loc), "DEBUG [debugtest::Check()/debug_test.cpp:18]: ");
}

TEST(DebugPrefix, EmitWritesOneFormattedLine) {
    auto loc = debugtest::Probe().Where();
    StdoutCapture cap;
    debug::detail::Emit(&loc, "got %s and %d\n", debug::detail::Arg(std::string("text")), 42);
    EXPECT_EQ(cap.Finish(), debug::detail::Prefix(loc) + "got text and 42\n");
}

TEST(DebugSwitch, OffWritesNothing) {
    if (debug::Enabled()) GTEST_SKIP() << "trace switched on by an earlier test";
    StdoutCapture cap;
    debug::Init(false);
    debug::Printf("hidden %s %d\n", std::string("x"), 1);
    EXPECT_EQ(cap.Finish(), "");
    EXPECT_FALSE(debug::Enabled());
}

}  // namespace

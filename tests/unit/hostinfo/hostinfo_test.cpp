/*
 * Checks how the operating system's ID and version are read from os-release text and how a build
 * architecture name becomes the one reported. Most checks write a file into a temporary directory,
 * pass its path to GetHostInfo and compare the fields that come back. The parsing table also feeds
 * the same text straight to ParseOSRelease, so file reading and text parsing have to agree. Other
 * tests cover the size limits, unknown architectures and paths that cannot be read.
 */
#include <gtest/gtest.h>

#include "hostinfo/hostinfo.hpp"
#include "testutil/tempdir.hpp"

namespace {

using testutil::TempDir;
using testutil::WriteFile;

struct OsReleaseCase {
    const char* name;
    std::string content;
    std::string wantID;
    std::string wantVersion;
};

TEST(HostInfo, ParsesOsRelease) {
    const std::string longLine(70000, 'x');
    const std::string fitting(65535, 'x');  // with its line feed exactly 64 KiB
    // The value is cut at its next = before outer quotes are stripped: VERSION_ID="9.4=x" first
    // becomes "9.4 with one leading quote, then 9.4. Quotes inside the value survive, so "a"b"
    // gives a"b. A later ID= line replaces an earlier one, but a bare ID without = leaves the
    // earlier value alone.
    const OsReleaseCase cases[] = {
        {"typical", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.4\"\n", "rocky",
         "9.4"},
        {"unquoted", "ID=abc\nVERSION_ID=9.4\n", "abc", "9.4"},
        {"single quotes stay", "ID='abc'\nVERSION_ID='9.4'\n", "'abc'", "'9.4'"},
        {"every outer double quote goes", "ID=\"\"abc\"\"\nVERSION_ID=\"a\"b\"\n", "abc", "a\"b"},
        {"empty value", "ID=\nVERSION_ID=\"\"\n", "", ""},
        {"last one wins", "ID=first\nVERSION_ID=1\nID=second\n", "second", "1"},
        {"spaces around = make another key", "ID =abc\nVERSION_ID = 9\n ID=x\n", "", ""},
        {"keys are case-sensitive", "id=abc\nVersion_ID=9\n", "", ""},
        {"value cut at its first =", "ID=a=b\nVERSION_ID=\"9.4=x\"\n", "a", "9.4"},
        {"comments and blank lines ignored", "# ID=commented\n\nID=real\n#VERSION_ID=1\n", "real", ""},
        {"no VERSION_ID", "ID=abc\n", "abc", ""},
        {"bare key has no value", "ID=abc\nID\nVERSION_ID\n", "abc", ""},
        {"carriage returns dropped", "ID=\"rhel\"\r\nVERSION_ID=8\r\n", "rhel", "8"},
        {"last line without line feed", "ID=abc\nVERSION_ID=9", "abc", "9"},
        {"empty file", "", "", ""},
        {"line of 64 KiB still read", "ID=before\n" + fitting + "\nID=after\n", "after", ""},
        {"over-long line ends reading", "ID=before\n" + longLine + "\nID=after\nVERSION_ID=1\n", "before", ""},
        {"over-long last line", "ID=before\n" + longLine, "before", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each row, so no row sees the text of the one before.
        const std::string path = dir / "os-release";
        WriteFile(path, c.content);
        auto host = hostinfo::GetHostInfo(path, "amd64");
        ASSERT_TRUE(host) << host.error().Message();
        EXPECT_EQ(host->OSID, c.wantID);
        EXPECT_EQ(host->OSVersion, c.wantVersion);
        EXPECT_EQ(host->Arch, "x86_64");
        // These four fields are not filled from os-release and must come back empty.
        EXPECT_EQ(host->Hostname, "");
        EXPECT_EQ(host->Token, "");
        EXPECT_EQ(host->Owner, "");
        EXPECT_EQ(host->Organization, "");
        // The file reader adds nothing to the text's reading below 1 MiB.
        const hostinfo::HostData parsed = hostinfo::ParseOSRelease(c.content);
        EXPECT_EQ(parsed.OSID, c.wantID);
        EXPECT_EQ(parsed.OSVersion, c.wantVersion);
    }
}

TEST(HostInfo, FilePastOneMiBKeepsItsCompleteLines) {
    // The VERSION_ID line straddles the 1 MiB mark: it is cut, and nothing
    // after it is read.
    std::string content = "ID=a\n";
    while (content.size() + 1000 <= 1048570) content += std::string(999, 'x') + "\n";
    // The loop stops at 1048005 bytes, so this line adds the remaining 565: 564 fillers and a line
    // feed. All filler lines stay far below 64 KiB, which keeps the line limit from ending the
    // read first.
    content += std::string(1048570 - content.size() - 1, 'x') + "\n";
    // 1 MiB is 1048576 bytes, so just six bytes, "VERSIO", of the next line fall below the mark.
    ASSERT_EQ(content.size(), 1048570u);
    content += "VERSION_ID=1\nID=late\n";
    TempDir dir;
    WriteFile(dir / "os-release", content);
    auto host = hostinfo::GetHostInfo(dir / "os-release", "amd64");
    ASSERT_TRUE(host) << host.error().Message();
    EXPECT_EQ(host->OSID, "a");
    EXPECT_EQ(host->OSVersion, "");
}

TEST(HostInfo, ArchitectureFromBuild) {
    TempDir dir;
    WriteFile(dir / "os-release", "ID=abc\n");
    EXPECT_EQ(hostinfo::GetHostInfo(dir / "os-release", "amd64")->Arch, "x86_64");
    EXPECT_EQ(hostinfo::GetHostInfo(dir / "os-release", "arm64")->Arch, "aarch64");
    // The file is readable here, so the error can come only from the architecture name.
    auto other = hostinfo::GetHostInfo(dir / "os-release", "riscv64");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "not supported os arch: riscv64");
}

TEST(HostInfo, UnreadableFile) {
    TempDir dir;
    const std::string missing = dir / "os-release";
    auto host = hostinfo::GetHostInfo(missing, "amd64");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().Message(),
              "could not open " + missing + ": open " + missing + ": no such file or directory");

    // A directory opens but cannot be read: reading just stops.
    auto fromDir = hostinfo::GetHostInfo(dir.path(), "amd64");
    // Unlike a missing file, this is a success with empty fields.
    ASSERT_TRUE(fromDir);
    EXPECT_EQ(fromDir->OSID, "");
}

TEST(HostInfo, ThisBuildReportsItsOwnArchitecture) {
#if defined(__x86_64__) || defined(__aarch64__)
    // Without a second argument the architecture is that of the build itself, hence the choice of
    // expected value by compiler macro.
    auto host = hostinfo::GetHostInfo("/etc/os-release");
    if (!host) GTEST_SKIP() << host.error().Message();  // no /etc/os-release here
#if defined(__x86_64__)
    EXPECT_EQ(host->Arch, "x86_64");
#else
    EXPECT_EQ(host->Arch, "aarch64");
#endif
#else
    GTEST_SKIP() << "architecture outside the service's table";
#endif
}

}  // namespace

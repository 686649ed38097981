// The cloud-init based provider detection, with fake cloud-init programs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <string>

#include "enable/cloudprovider.hpp"
#include "testutil/tempdir.hpp"

namespace {

// PATH replaced for the lifetime of the object.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) {
        // The value is copied because setenv may invalidate the pointer from getenv. hadOld_ keeps
        // an unset PATH apart from an empty one.
        if (const char* old = std::getenv("PATH")) old_ = old, hadOld_ = true;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() {
        if (hadOld_)
            ::setenv("PATH", old_.c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    // A copy would restore PATH a second time, and possibly too early.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};

void WriteScript(const std::string& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run. The absolute /bin/sh is found whatever PATH holds.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

TEST(CloudDetect, MapsTheNameCloudInitReports) {
    struct Case {
        const char* name;
        const char* script;  // nullptr: no cloud-init on PATH
        const char* want;    // nullptr: "cloud provider not found"
    };
    // The fake answers only to the exact arguments of the real query.
    const std::string ifQuery = R"([ "$*" = "query cloud_name" ] || exit 2; )";
    // echo, printf and [ are built into the shell, so the scripts work with nothing else on PATH.
    // A known name does not count if the program fails or prints it to stderr.
    const Case cases[] = {
        {"aws", "echo aws", "aws-marketplace"},
        {"azure with a trailing newline", "printf 'azure\\n\\n'", "azure-cloud"},
        {"surrounding blanks", "printf '  aws \\t'", "aws-marketplace"},
        {"a cloud without a provider", "echo gcp", nullptr},
        {"a name in other case", "echo AWS", nullptr},
        {"failing cloud-init", "echo aws; exit 1", nullptr},
        {"output on stderr only", "echo aws >&2", nullptr},
        {"no cloud-init", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        testutil::TempDir bin;
        if (c.script != nullptr) WriteScript(bin.path() + "/cloud-init", ifQuery + c.script);
        // PATH now holds only this case's directory, which is empty when there is no script, so an
        // installed cloud-init cannot answer. Declared after bin, it is restored before the
        // directory goes.
        ScopedPath path(bin.path());
        auto got = enable::RealCloudProvider{}.Get();
        if (c.want != nullptr) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name << ": got " << *got;
            EXPECT_EQ(got.error().Message(), "cloud provider not found") << c.name;
        }
    }
}

TEST(CloudDetect, TriesTheCommandLinesInOrder) {
    testutil::TempDir bin;
    WriteScript(bin.path() + "/says-gcp", "echo gcp");
    WriteScript(bin.path() + "/says-azure", "echo azure");
    WriteScript(bin.path() + "/says-aws", "echo aws");
    ScopedPath path(bin.path());
    // The first program does not exist and the second names a cloud without a provider; both are
    // passed over. Azure then wins because it comes before aws.
    auto got = enable::DetectCloudProvider({{"missing"}, {"says-gcp"}, {"says-azure"}, {"says-aws"}});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, "azure-cloud");
}

}  // namespace

// Whether a path lies within a directory, as the choice between a build's
// own module and connectors and the installed ones takes it, and that this
// test, run from its build tree, is found to be so; where an installed
// program finds its files from its own directory.
#include "host/build_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// One path and directory with the expected answer. The name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct WithinCase {
    const char* name;
    const char* path;
    const char* directory;
    bool within;
};

// gtest finds this by the argument's type and prints the case's name in its output instead of the
// bytes of the struct.
void PrintTo(const WithinCase& row, std::ostream* out) { *out << row.name; }

class IsWithin : public ::testing::TestWithParam<WithinCase> {};

TEST_P(IsWithin, TakesWholeNamesOfAbsolutePaths) {
    const WithinCase& row = GetParam();
    EXPECT_EQ(zxhost::isWithin(row.path, row.directory), row.within) << row.path << " in " << row.directory;
}

// The answer must not depend on the paths existing. "/no/such/build-release" begins with the text
// "/no/such/build" but is another name, so a plain prefix comparison would fail;
// "/no/such/build/../zxrun" comes down to "/no/such/zxrun", outside the directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, IsWithin,
    ::testing::Values(WithinCase{"FileBelow", "/no/such/build/tools/zxrun", "/no/such/build", true},
                      WithinCase{"DirectoryWithATrailingSeparator", "/no/such/build/zxrun", "/no/such/build/", true},
                      WithinCase{"NameThatOnlyStartsAlike", "/no/such/build-release/zxrun", "/no/such/build", false},
                      WithinCase{"TheDirectoryItself", "/no/such/build", "/no/such/build", false},
                      WithinCase{"OutOfItThroughDotDot", "/no/such/build/../zxrun", "/no/such/build", false},
                      WithinCase{"DirectoryAbove", "/no/such", "/no/such/build", false},
                      WithinCase{"NoPath", "", "/no/such/build", false},
                      WithinCase{"NoDirectory", "/no/such/build/zxrun", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// "linked" points to "real", so either spelling of the program resolves to real/tools/zxrun. The
// link itself resolves to "real", and a directory is not within itself.
TEST(IsWithinLinks, ResolvesLinksOnBothSides) {
    zxtest::TempDirectory scratch;
    fs::create_directories(scratch.path("real/tools"));
    scratch.write("real/tools/zxrun", "");
    fs::create_directory_symlink(scratch.path("real"), scratch.path("linked"));
    EXPECT_TRUE(zxhost::isWithin(scratch.path("linked/tools/zxrun"), scratch.path("real")));
    EXPECT_TRUE(zxhost::isWithin(scratch.path("real/tools/zxrun"), scratch.path("linked")));
    EXPECT_FALSE(zxhost::isWithin(scratch.path("linked"), scratch.path("real"))) << "the link is the directory";
}

// Holds only for the test program in its build tree; a copy run from elsewhere would fail here.
TEST(BuildTree, ThisTestRunsFromIt) { EXPECT_TRUE(zxhost::runsFromBuildTree()); }

// A program's path, a path relative to its directory, and the path expected from the two.
struct BesideCase {
    const char* name;
    const char* program;
    const char* relative;
    const char* path;
};

void PrintTo(const BesideCase& row, std::ostream* out) { *out << row.name; }

class BesideProgram : public ::testing::TestWithParam<BesideCase> {};

TEST_P(BesideProgram, StartsFromTheProgramsDirectory) {
    const BesideCase& row = GetParam();
    EXPECT_EQ(zxhost::besideProgram(row.program, row.relative), row.path) << row.relative << " from " << row.program;
}

// From "/opt/zxsrv/bin/zxrun" the file name is dropped and ".." then takes away "bin", so
// "../lib/zxsrv" gives "/opt/zxsrv/lib/zxsrv". An absolute path stands unchanged, and if either
// part is empty the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, BesideProgram,
    ::testing::Values(BesideCase{"Connectors", "/opt/zxsrv/bin/zxrun", "../lib/zxsrv", "/opt/zxsrv/lib/zxsrv"},
                      BesideCase{"Module", "/opt/zxsrv/bin/zxrun", "../lib/libzxsrv.so", "/opt/zxsrv/lib/libzxsrv.so"},
                      BesideCase{"MultiarchLibraryDirectory", "/usr/bin/zxrun", "../lib/x86_64-linux-gnu/zxsrv",
                                 "/usr/lib/x86_64-linux-gnu/zxsrv"},
                      BesideCase{"TheProgramsOwnDirectory", "/opt/zxsrv/bin/zxrun", ".", "/opt/zxsrv/bin"},
                      BesideCase{"AnAbsolutePathAsItIs", "/opt/zxsrv/bin/zxrun", "/usr/lib64/zxsrv", "/usr/lib64/zxsrv"},
                      BesideCase{"NoRelativePath", "/opt/zxsrv/bin/zxrun", "", ""},
                      BesideCase{"NoProgram", "", "../lib/zxsrv", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks for the test's own file name beside itself, which must lead back to the full path that
// Linux gives for the running program.
TEST(BesideRunningProgram, StartsFromThisTestsDirectory) {
    std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(zxhost::besideRunningProgram(fs::path(program).filename().string()), program);
}

}  // namespace

// Which module zxrun loads when --module names none: the one of its build
// when it runs from the build tree, else the installed one, each only when
// it is there.
#include "tools/module_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/temp_directory.h"

namespace {

// Each case creates some of two module files in a scratch directory and checks which path
// defaultPath picks from them. The flag builtFirst sets the order tried, and the last test asks
// the same of the real locations of this build.
struct LocationCase {
    const char* name;
    bool builtFirst;
    bool installedThere;
    bool builtThere;
    bool installedTaken;
};

// Must stay in the namespace of LocationCase, where GoogleTest finds it by argument-dependent
// lookup; without it a failure would show the raw bytes of the struct.
void PrintTo(const LocationCase& row, std::ostream* out) { *out << row.name; }

class DefaultModule : public ::testing::TestWithParam<LocationCase> {};

TEST_P(DefaultModule, IsTheFirstThereInTheProgramsOrder) {
    const LocationCase& row = GetParam();
    zxtest::TempDirectory scratch;
    zxrun::ModuleLocations locations{scratch.path("installed.so"), scratch.path("built.so"), row.builtFirst};
    if (row.installedThere) scratch.write("installed.so", "");
    if (row.builtThere) scratch.write("built.so", "");
    // A path comes back even when neither file exists: the last case tries the installed one
    // first, finds nothing and still expects built.
    EXPECT_EQ(zxrun::ModuleLibrary::defaultPath(locations), row.installedTaken ? locations.installed : locations.built);
}

// The names become parts of the test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Locations, DefaultModule,
    ::testing::Values(LocationCase{"FromTheBuildTreeTheBuildsOwn", true, true, true, false},
                      LocationCase{"FromTheBuildTreeTheInstalledWhenTheBuildsIsGone", true, true, false, true},
                      LocationCase{"InstalledTheInstalledOne", false, true, true, true},
                      LocationCase{"InstalledTheBuildsWhenNothingIsInstalled", false, false, true, false},
                      LocationCase{"NeitherThereNamesTheBuildsOwn", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultModuleOfThisBuild, IsTheBuiltOneFirstForAProgramOfTheBuildTree) {
    zxrun::ModuleLocations locations = zxrun::ModuleLocations::ofThisBuild();
    EXPECT_TRUE(locations.builtFirst) << "this test runs from the build tree";
    EXPECT_EQ(locations.built, ZXRUN_MODULE);
    EXPECT_EQ(zxrun::ModuleLibrary::defaultPath(), ZXRUN_MODULE);
}

}  // namespace

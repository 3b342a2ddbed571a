// The stand-in host's loading of connector libraries by name: registered
// factories first, then lib<name>.so from ZXSRV_EXTENSION_PATH, then the
// build directory and the install directory (the build's first for a
// program of the build tree), and a clear host line when nothing can be
// loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "connectors/service_connector.h"
#include "host/host.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for a test's life, and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The connector of the name, as the module asks the host for it.
Connector* loadThrough(zxhost::Host& host, const std::u32string& name) {
    std::vector<uint32_t> units(name.begin(), name.end());
    units.push_back(0);
    HostKernelHandle* kernel = host.gcb()->kernel;
    auto loadExtension = reinterpret_cast<LoadExtensionFunction>(kernel->operations[kernelLoadExtensionSlot]);
    return loadExtension(kernel, units.data(), static_cast<int64_t>(name.size()), kernel->extensionContext);
}

class ExtensionLoadingTest : public ::testing::Test {
protected:
    ExtensionLoadingTest() : host(zxhost::HostSettings{.loadExtensionLibraries = true}) {}

    void SetUp() override {
        scratch = fs::temp_directory_path() / ("zxsrv-extensions-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }

    Connector* load(const std::u32string& name) { return loadThrough(host, name); }

    std::vector<std::string> hostLines() {
        std::vector<std::string> lines;
        for (const zxhost::LogEntry& entry : host.log().entries()) {
            if (!entry.numbered) lines.push_back(entry.line);
        }
        return lines;
    }

    ScopedEnvironment noPath{"ZXSRV_EXTENSION_PATH", std::nullopt};
    zxhost::Host host;
    fs::path scratch;
};

TEST_F(ExtensionLoadingTest, LoadsEachConnectorFromTheBuildDirectoryByName) {
    for (const char* name : {"jwcnx", "jwcnxssl", "jwcnxwln"}) {
        std::string text(name);
        zxtest::ConnectorPointer connector(load(std::u32string(text.begin(), text.end())));
        ASSERT_NE(connector, nullptr) << name << ": " << host.extensions().lastFailure();
        EXPECT_EQ(host.extensions().loads().back().library, std::string(ZXTEST_CONNECTOR_DIR) + "/lib" + text + ".so");
        // A working connector: it tries the network and says why it failed.
        std::string url = "127.0.0.1:" + std::to_string(zxtest::unusedPort());
        EXPECT_EQ(connector->infoOpen(connector.get(), url.c_str(), 0), 21) << name;
        EXPECT_EQ(zxtest::infoErrorOf(connector.get()).message, "The server cannot be reached");
    }
    EXPECT_TRUE(hostLines().empty());
}

// A host that goes unloads the connector libraries it loaded, while
// libcurl, which is process-wide, keeps what the first connector to start
// it gave it. Whatever uses libcurl after that (another host's connectors,
// or this program's own) must still find it there.
TEST(ExtensionReloading, ConnectorsWorkAfterTheHostThatLoadedOneWent) {
    auto unreachable = [] { return "127.0.0.1:" + std::to_string(zxtest::unusedPort()); };
    {
        zxhost::Host host(zxhost::HostSettings{.loadExtensionLibraries = true});
        zxtest::ConnectorPointer loaded(loadThrough(host, U"jwcnx"));
        ASSERT_NE(loaded, nullptr) << host.extensions().lastFailure();
        EXPECT_EQ(loaded->infoOpen(loaded.get(), unreachable().c_str(), 0), 21);
    }
    zxtest::ConnectorPointer own(zxconnectors::createConnector(zxconnectors::ConnectorKind::plain, nullptr));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->infoOpen(own.get(), unreachable().c_str(), 0), 21);
}

TEST_F(ExtensionLoadingTest, ExtensionPathComesFirst) {
    fs::path empty = scratch / "empty";
    fs::path chosen = scratch / "chosen";
    fs::create_directories(empty);
    fs::create_directories(chosen);
    // The wireline library under the plain connector's name: whichever is loaded shows where it came from.
    fs::copy_file(fs::path(ZXTEST_CONNECTOR_DIR) / "libjwcnxwln.so", chosen / "libjwcnx.so");
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", "::" + empty.string() + ":" + chosen.string() + ":");

    zxtest::ConnectorPointer connector(load(U"jwcnx"));
    ASSERT_NE(connector, nullptr) << host.extensions().lastFailure();
    EXPECT_EQ(host.extensions().loads().back().library, (chosen / "libjwcnx.so").string());
    EXPECT_EQ(connector->useIntegratedAuth(connector.get()), 24) << "the wireline connector was loaded";
}

// An install that left other connectors behind, in a scratch directory
// that stands for the install directory: it holds the wireline library
// under the plain connector's name, so the connector loaded shows where it
// came from.
struct InstallCase {
    const char* name;
    std::optional<bool> buildFirst;  // nothing: as this build finds it for the running program
    bool installedTaken;
};

void PrintTo(const InstallCase& row, std::ostream* out) { *out << row.name; }

class BesideAnInstall : public ExtensionLoadingTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(BesideAnInstall, TheProgramsOwnConnectorIsLoaded) {
    const InstallCase& row = GetParam();
    fs::path installed = scratch / "lib" / "zxsrv";
    fs::create_directories(installed);
    fs::copy_file(fs::path(ZXTEST_CONNECTOR_DIR) / "libjwcnxwln.so", installed / "libjwcnx.so");
    zxhost::HostSettings settings{.loadExtensionLibraries = true};
    settings.extensionDirectories.install = installed.string();
    if (row.buildFirst) settings.extensionDirectories.buildFirst = *row.buildFirst;
    zxhost::Host beside(settings);

    zxtest::ConnectorPointer connector(loadThrough(beside, U"jwcnx"));
    ASSERT_NE(connector, nullptr) << beside.extensions().lastFailure();
    fs::path library = row.installedTaken ? installed : fs::path(ZXTEST_CONNECTOR_DIR);
    EXPECT_EQ(beside.extensions().loads().back().library, (library / "libjwcnx.so").string());
    EXPECT_EQ(connector->useIntegratedAuth(connector.get()) == connectorNoIntegratedAuth,
              row.installedTaken)
        << "only the wireline connector has no integrated authentication";
}

INSTANTIATE_TEST_SUITE_P(
    Directories, BesideAnInstall,
    ::testing::Values(InstallCase{"ThisTestRunsFromTheBuildTreeAndTakesTheBuildsOwn", std::nullopt, false},
                      InstallCase{"AnInstalledProgramTakesTheInstalledOne", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtensionLoadingTest, RegisteredFactoryComesBeforeAnyLibrary) {
    static Connector scripted{};
    host.extensions().registerFactory(U"jwcnx", [](void*) { return &scripted; });
    EXPECT_EQ(load(U"jwcnx"), &scripted);
    EXPECT_EQ(host.extensions().loads().back().library, "");
}

TEST_F(ExtensionLoadingTest, NothingToLoadIsNullWithAHostLineSayingWhere) {
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", scratch.string());
    EXPECT_EQ(load(U"jwcnxnone"), nullptr);
    std::vector<std::string> lines = hostLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_NE(line.find("extension jwcnxnone could not be loaded: no libjwcnxnone.so in " + scratch.string() + ", "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(ZXTEST_CONNECTOR_DIR), std::string::npos) << "the build directory is named too: " << line;
    EXPECT_FALSE(host.extensions().loads().back().loaded);
}

TEST_F(ExtensionLoadingTest, LibraryWithoutTheFactoryIsNamed) {
    fs::copy_file(ZXSRV_MODULE_PATH, scratch / "libnotaconnector.so");
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", scratch.string());
    EXPECT_EQ(load(U"notaconnector"), nullptr);
    ASSERT_EQ(hostLines().size(), 1u);
    EXPECT_NE(hostLines()[0].find((scratch / "libnotaconnector.so").string() + " has no zxConnectorCreate"),
              std::string::npos)
        << hostLines()[0];
}

TEST_F(ExtensionLoadingTest, NamesThatAreNoFileNamesAreNotLookedFor) {
    EXPECT_EQ(load(U"../jwcnx"), nullptr);
    ASSERT_EQ(hostLines().size(), 1u);
    EXPECT_NE(hostLines()[0].find("the name is not a library name"), std::string::npos);
}

// ---- Opening a library ahead of its load ----

bool isOpen(const fs::path& library) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// A library opened ahead is the one the load then takes: the same file and
// connector as a load without it, and the preload itself records no load.
TEST_F(ExtensionLoadingTest, APreloadedLibraryIsTheOneTheLoadTakes) {
    // A copy under a name of this test's own, so that nothing else has opened it.
    fs::path ahead = scratch / "libjwcnxahead.so";
    fs::copy_file(fs::path(ZXTEST_CONNECTOR_DIR) / "libjwcnxwln.so", ahead);
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", scratch.string());
    ASSERT_FALSE(isOpen(ahead));
    host.extensions().preload("jwcnxahead");
    EXPECT_TRUE(isOpen(ahead)) << "the preload opened the library";
    EXPECT_TRUE(host.extensions().loads().empty());

    for (const char* name : {"jwcnxahead", "jwcnx", "jwcnxssl", "jwcnxwln"}) {
        std::string text(name);
        std::u32string wide(text.begin(), text.end());
        zxhost::Host plain(zxhost::HostSettings{.loadExtensionLibraries = true});
        zxtest::ConnectorPointer expected(loadThrough(plain, wide));
        ASSERT_NE(expected, nullptr) << name << ": " << plain.extensions().lastFailure();

        host.extensions().preload(text);
        zxtest::ConnectorPointer connector(load(wide));
        ASSERT_NE(connector, nullptr) << name << ": " << host.extensions().lastFailure();
        EXPECT_EQ(host.extensions().loads().back().library, plain.extensions().loads().back().library) << name;
        EXPECT_EQ(connector->useIntegratedAuth(connector.get()), expected->useIntegratedAuth(expected.get())) << name;
        std::string url = "127.0.0.1:" + std::to_string(zxtest::unusedPort());
        EXPECT_EQ(connector->infoOpen(connector.get(), url.c_str(), 0), 21) << name << ": a working connector";
    }
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnxahead", "jwcnx", "jwcnxssl", "jwcnxwln"}))
        << "one record for each load, none for a preload";
    EXPECT_TRUE(hostLines().empty());
}

struct UnopenableCase {
    const char* name;
    const char* why;  // in the load's host line
};

// What cannot be opened, the preload passes over in silence; the load that
// follows fails and says why, as it does without a preload.
TEST_F(ExtensionLoadingTest, APreloadThatFailsIsSilentAndTheLoadSaysWhy) {
    std::ofstream(scratch / "libjwcnxbroken.so") << "not a shared library\n";
    fs::copy_file(ZXSRV_MODULE_PATH, scratch / "libnotaconnector.so");
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", scratch.string());
    const std::vector<UnopenableCase> cases = {
        {"jwcnxnone", "no libjwcnxnone.so in "},
        {"../jwcnx", "the name is not a library name"},
        {"jwcnxbroken", "libjwcnxbroken.so: "},
        {"notaconnector", "libnotaconnector.so has no zxConnectorCreate"},
    };
    for (const UnopenableCase& test : cases) {
        host.log().clear();
        const std::string earlierFailure = host.extensions().lastFailure();
        host.extensions().preload(test.name);
        EXPECT_TRUE(hostLines().empty()) << test.name;
        EXPECT_EQ(host.extensions().lastFailure(), earlierFailure) << test.name << ": the preload is no load";

        std::string text(test.name);
        EXPECT_EQ(load(std::u32string(text.begin(), text.end())), nullptr) << test.name;
        std::vector<std::string> lines = hostLines();
        ASSERT_EQ(lines.size(), 1u) << test.name;
        EXPECT_NE(lines[0].find(std::string("extension ") + test.name + " could not be loaded: "), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(test.why), std::string::npos) << lines[0];
    }
    EXPECT_EQ(host.extensions().loads().size(), cases.size());
}

TEST(ExtensionLoadingOff, APreloadOpensNoLibraryUnlessLibrariesAreOn) {
    fs::path scratch = fs::temp_directory_path() / ("zxsrv-preload-off-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    fs::path library = scratch / "libjwcnxoff.so";
    fs::copy_file(fs::path(ZXTEST_CONNECTOR_DIR) / "libjwcnx.so", library);
    ScopedEnvironment path("ZXSRV_EXTENSION_PATH", scratch.string());
    zxhost::Host host;
    host.extensions().preload("jwcnxoff");
    EXPECT_FALSE(isOpen(library));
    EXPECT_TRUE(host.log().entries().empty());
    fs::remove_all(scratch);
}

TEST(ExtensionLoadingOff, HostLoadsNoLibraryUnlessToldTo) {
    zxhost::Host host;
    std::vector<uint32_t> name{'j', 'w', 'c', 'n', 'x', 0};
    HostKernelHandle* kernel = host.gcb()->kernel;
    auto loadExtension = reinterpret_cast<LoadExtensionFunction>(kernel->operations[kernelLoadExtensionSlot]);
    EXPECT_EQ(loadExtension(kernel, name.data(), 5, nullptr), nullptr);
    EXPECT_TRUE(host.log().entries().empty());
}

}  // namespace

// zxsrvLoadExt, zxsrvCheckAndLoadIWA and zxsrvUnloadExt with the stand-in
// host's extension loader and scripted connectors.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace {

using Names = std::vector<std::string>;

// Base of all the fixtures below. Connectors listed in `loaded` are released in TearDown, so a
// test that makes one itself adds it there, and a test that releases one itself must take it out
// again to avoid a second release.
class ConnectorLoadingTest : public zxtest::ModuleTest {
protected:
    // The context that the kernel handle carries, which the tests compare with the one passed to
    // the extension loader and to the connector factory.
    void* extensionContext() { return host.gcb()->kernel->extensionContext; }

    // The connector that zxsrvLoadExt hands out, released at the end of the test.
    Connector* load(int16_t useTls) {
        // Starts out non-null, so finding null afterwards proves that zxsrvLoadExt wrote to it,
        // even when no connector was loaded.
        ConnectorExtras* extras = bogusExtras();
        Connector* connector = zxsrvLoadExt(&extras, useTls);
        EXPECT_EQ(extras, nullptr) << "extras are always handed back as null";
        // A failed load adds a null pointer here, which TearDown skips.
        loaded.push_back(connector);
        return connector;
    }

    void TearDown() override {
        // The connectors go before the base class takes down the host they were loaded with.
        for (Connector* connector : loaded) {
            if (connector != nullptr) connector->release(connector);
        }
        ModuleTest::TearDown();
    }

    // A non-null value that zxsrvLoadExt must overwrite.
    ConnectorExtras* bogusExtras() { return reinterpret_cast<ConnectorExtras*>(&extrasSentinel); }

    zxtest::ConnectorScript script;
    std::vector<Connector*> loaded;
    ConnectorExtras extrasSentinel{};
};

// ---- Which connector is loaded ------------------------------------------------

struct SelectionCase {
    std::optional<std::string> options;  // nullopt: "ZXOPTIONS" never set
    int16_t useTls;
    Names registered;  // connectors the host can load
    // Includes names whose load failed: with soap and just "jwcnx" registered, both "jwcnxssl" and
    // "jwcnx" are listed.
    Names tried;       // the names loadExtension receives, in order
    bool loads;        // whether a connector comes back
    // Whether the option string must also cause one messageOptionMalformed entry; false by
    // default, so only the malformed cases name it.
    bool malformed = false;
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << (c.options ? "options \"" + *c.options + "\"" : std::string("no option")) << ", useTls " << c.useTls
         << ", " << c.registered.size() << " registered";
}

const Names allConnectors{"jwcnx", "jwcnxssl", "jwcnxwln"};

// Widens each char by itself, which is enough for the plain ASCII names used here.
std::u32string wide(const std::string& name) { return std::u32string(name.begin(), name.end()); }

class ConnectorSelectionTest : public ConnectorLoadingTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ConnectorSelectionTest, TriesTheNamesOfTheTable) {
    const SelectionCase& param = GetParam();
    // Without a value the option is left unset, which is a case apart from setting it to an empty
    // string.
    if (param.options) setOptionString(*param.options);
    // All names share one script, so its `made` count covers whichever connector was built.
    for (const std::string& name : param.registered) registerConnectors(script, {wide(name)});

    Connector* connector = load(param.useTls);

    EXPECT_EQ(host.extensions().loadedNames(), param.tried);
    for (const zxhost::ExtensionLoad& extension : host.extensions().loads()) {
        // The wireline connector is loaded with a null context, the others with the kernel's. The
        // check covers failed attempts too, so a fallback has to pass the right context both
        // times.
        void* expected = extension.name == U"jwcnxwln" ? nullptr : extensionContext();
        EXPECT_EQ(extension.context, expected) << "context of the load of a " << extension.name.size()
                                               << "-character name";
    }
    EXPECT_EQ(connector != nullptr, param.loads);
    // One even after a fallback, since an attempt at an unregistered name makes no connector.
    EXPECT_EQ(script.made, param.loads ? 1 : 0);
    EXPECT_EQ(host.log().withNumber(messageOptionMalformed).size(), param.malformed ? 1u : 0u);
    EXPECT_TRUE(script.calls.empty()) << "loading calls no connector operation";
}

// The useTls values 2 and -1 show that, without a protocol, exactly 1 selects the TLS connector
// and any other tested value the basic one. In the malformed cases the protocol text contradicts
// useTls, so the result shows which of them was followed: "zxsrvprotocol=soap" with 0 loads
// "jwcnx", whereas a valid soap setting would have tried "jwcnxssl" first.
INSTANTIATE_TEST_SUITE_P(
    ProtocolAndTls, ConnectorSelectionTest,
    ::testing::Values(
        // No protocol key: the URL scheme decides, with no second attempt.
        SelectionCase{std::nullopt, 1, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{std::nullopt, 0, allConnectors, {"jwcnx"}, true},
        SelectionCase{std::nullopt, 2, allConnectors, {"jwcnx"}, true},
        SelectionCase{std::nullopt, -1, allConnectors, {"jwcnx"}, true},
        SelectionCase{std::nullopt, 1, {"jwcnx", "jwcnxwln"}, {"jwcnxssl"}, false},
        SelectionCase{std::nullopt, 0, {"jwcnxssl", "jwcnxwln"}, {"jwcnx"}, false},
        SelectionCase{"", 1, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{"(transcode=warn)", 1, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{"(transcode=warn)", 0, allConnectors, {"jwcnx"}, true},
        // A malformed protocol setting counts as absent.
        SelectionCase{"zxsrvprotocol=soap", 0, allConnectors, {"jwcnx"}, true, true},
        SelectionCase{"zxsrvprotocol=wireline", 1, allConnectors, {"jwcnxssl"}, true, true},
        // soap: TLS first whatever the scheme, the basic connector only when TLS yields nothing.
        SelectionCase{"(zxsrvprotocol=soap)", 1, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{"(zxsrvprotocol=soap)", 0, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{"(ZXSRVPROTOCOL=SOAP)", 0, allConnectors, {"jwcnxssl"}, true},
        SelectionCase{"(zxsrvprotocol=soap)", 0, {"jwcnx"}, {"jwcnxssl", "jwcnx"}, true},
        SelectionCase{"(zxsrvprotocol=soap)", 1, {"jwcnx"}, {"jwcnxssl", "jwcnx"}, true},
        SelectionCase{"(zxsrvprotocol=soap)", 1, {"jwcnxwln"}, {"jwcnxssl", "jwcnx"}, false},
        // wireline: the wireline connector with no context, whatever the scheme, no fallback.
        SelectionCase{"(zxsrvprotocol=wireline)", 1, allConnectors, {"jwcnxwln"}, true},
        SelectionCase{"(zxsrvprotocol=wireline)", 0, allConnectors, {"jwcnxwln"}, true},
        SelectionCase{"(zxsrvprotocol=Wireline transcode=warn)", 0, allConnectors, {"jwcnxwln"}, true},
        SelectionCase{"(zxsrvprotocol=wireline)", 1, {"jwcnx", "jwcnxssl"}, {"jwcnxwln"}, false},
        // Any other value loads nothing.
        SelectionCase{"(zxsrvprotocol=soap2)", 1, allConnectors, {}, false},
        SelectionCase{"(zxsrvprotocol=soa)", 0, allConnectors, {}, false},
        SelectionCase{"(zxsrvprotocol=wirelines)", 0, allConnectors, {}, false},
        SelectionCase{"(zxsrvprotocol=wirelin)", 0, allConnectors, {}, false},
        SelectionCase{"(zxsrvprotocol=https)", 1, allConnectors, {}, false},
        SelectionCase{"(zxsrvprotocol=)", 1, allConnectors, {}, false}));

TEST_F(ConnectorLoadingTest, HandsBackTheConnectorTheExtensionMade) {
    // A second script for the basic connector, so that the two `made` counts tell which of them
    // was built.
    zxtest::ConnectorScript basicScript;
    registerConnectors(script, {U"jwcnxssl"});
    registerConnectors(basicScript, {U"jwcnx"});
    setOptionString("(zxsrvprotocol=soap)");

    Connector* connector = load(0);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(basicScript.made, 0) << "no fallback when the TLS connector loads";
    ASSERT_EQ(script.contexts.size(), 1u);
    EXPECT_EQ(script.contexts.front(), extensionContext());

    connector->release(connector);
    // The connector was just released by the test itself; left in the list, it would be released
    // again in TearDown.
    loaded.clear();
    EXPECT_EQ(script.released, 1);
}

TEST_F(ConnectorLoadingTest, LoadsNothingWithoutAKernelHandle) {
    registerConnectors(script);
    // Without the handle there must be no attempt at all, with or without a protocol setting; the
    // check inside load() still demands that the extras come back as null.
    Exported_JWHandle = nullptr;
    for (int16_t useTls : {0, 1}) EXPECT_EQ(load(useTls), nullptr);
    setOptionString("(zxsrvprotocol=soap)");
    EXPECT_EQ(load(0), nullptr);
    EXPECT_TRUE(host.extensions().loads().empty());
}

// ---- Integrated authentication ------------------------------------------------

struct IntegratedAuthCase {
    std::optional<std::string> options;
    // Whether useIntegratedAuth must be called; if not, the function has to return 0 without
    // touching the connector.
    bool requested;
    bool malformed = false;
};

void PrintTo(const IntegratedAuthCase& c, std::ostream* out) {
    *out << (c.options ? "options \"" + *c.options + "\"" : std::string("no option"));
}

class IntegratedAuthTest : public ConnectorLoadingTest, public ::testing::WithParamInterface<IntegratedAuthCase> {
protected:
    void SetUp() override {
        ConnectorLoadingTest::SetUp();
        // Made directly by the factory, so these tests do not depend on the choice of connector
        // tested above.
        connector = script.factory()(nullptr);
        loaded.push_back(connector);
    }

    Connector* connector = nullptr;
};

TEST_P(IntegratedAuthTest, AsksTheConnectorOnlyWhenTheOptionStringWantsIt) {
    const IntegratedAuthCase& param = GetParam();
    if (param.options) setOptionString(*param.options);
    // Any value but 0 would do: it tells a status passed on from the connector apart from the 0
    // returned when it is not asked.
    script.integratedAuthStatus = 42;

    int32_t result = zxsrvCheckAndLoadIWA(connector);

    EXPECT_EQ(script.count("useIntegratedAuth"), param.requested ? 1 : 0);
    EXPECT_EQ(result, param.requested ? 42 : 0);
    EXPECT_EQ(script.calls.size(), param.requested ? 1u : 0u) << "no other connector operation";
    EXPECT_EQ(host.log().withNumber(messageOptionMalformed).size(), param.malformed ? 1u : 0u);
}

// Only a protocol of exactly wireline, in any case, suppresses the request: "wirelines", which
// loads no connector in the table above, still asks. A value made up of blanks counts as empty.
INSTANTIATE_TEST_SUITE_P(
    OptionStrings, IntegratedAuthTest,
    ::testing::Values(
        IntegratedAuthCase{std::nullopt, false},
        IntegratedAuthCase{"", false},
        IntegratedAuthCase{"(zxsrvprotocol=soap)", false},
        // Any non-empty value asks; its text is not examined.
        IntegratedAuthCase{"(iwa=yes)", true},
        IntegratedAuthCase{"(iwa=no)", true},
        IntegratedAuthCase{"(IWA=0)", true},
        IntegratedAuthCase{"(iwa=a-value-far-longer-than-any-buffer)", true},
        IntegratedAuthCase{"(kiwa=1)", true},
        IntegratedAuthCase{"(iwa zxsrvprotocol=soap)", true},
        IntegratedAuthCase{"(zxsrvprotocol=soap iwa=yes)", true},
        IntegratedAuthCase{"(zxsrvprotocol=wirelines iwa=yes)", true},
        // A malformed protocol setting counts as absent, so it is not wireline.
        IntegratedAuthCase{"(iwa=yes) zxsrvprotocol=wireline", true, true},
        // Empty or malformed: not asked.
        IntegratedAuthCase{"(iwa=)", false},
        IntegratedAuthCase{"(iwa=  )", false},
        IntegratedAuthCase{"iwa=no", false, true},
        IntegratedAuthCase{"(zxsrvprotocol=soap) iwa", false, true},
        // Wireline never asks.
        IntegratedAuthCase{"(zxsrvprotocol=wireline iwa=yes)", false},
        IntegratedAuthCase{"(iwa=yes ZXSRVPROTOCOL=WIRELINE)", false},
        IntegratedAuthCase{"(iwa zxsrvprotocol=wireline)", false}));

TEST_F(ConnectorLoadingTest, PassesBackTheStatusOfIntegratedAuthentication) {
    setOptionString("(iwa=yes)");
    Connector* connector = script.factory()(nullptr);
    loaded.push_back(connector);

    script.integratedAuthStatus = 0;
    EXPECT_EQ(zxsrvCheckAndLoadIWA(connector), 0);
    // Takes the place of the 0 scripted above, so the second call must return 17 and not a
    // remembered result.
    script.fail("useIntegratedAuth", 17);
    EXPECT_EQ(zxsrvCheckAndLoadIWA(connector), 17);
    EXPECT_EQ(script.count("useIntegratedAuth"), 2) << "asked again on every call";
    EXPECT_TRUE(host.log().entries().empty()) << "a failure is only passed back";

    // Replaces the option string between two calls on the same connector. The result drops from 17
    // to 0 and the count stays at 2, so neither the option nor the status is cached.
    setOptionString("(iwa=)");
    EXPECT_EQ(zxsrvCheckAndLoadIWA(connector), 0) << "the option is read anew";
    EXPECT_EQ(script.count("useIntegratedAuth"), 2);
}

// ---- Unloading -------------------------------------------------------------------

// Observes, in one sequence, every release of a connector and every block
// given back to the pool during zxsrvUnloadExt.
class UnloadTest : public ConnectorLoadingTest {
protected:
    // `record` must stay the first member: the pool operations receive a HostPool pointer and cast
    // it back to ObservingPool to reach `real`.
    struct ObservingPool {
        HostPool record;
        HostPool* real;
    };

    void SetUp() override {
        ConnectorLoadingTest::SetUp();
        observer = this;
        // Saves the host's pool before the next line replaces it; in the other order the observing
        // pool would forward to itself without end.
        observingPool = ObservingPool{HostPool{&observingOperations}, host.gcb()->pool};
        host.gcb()->pool = &observingPool.record;
    }

    void TearDown() override {
        // The host's own pool is put back first, so nothing freed during the rest of the teardown
        // passes through this fixture.
        host.gcb()->pool = observingPool.real;
        // From here on observedRelease would go through a null pointer, so an observed connector
        // must not be put in `loaded`, which the base class releases next.
        observer = nullptr;
        ConnectorLoadingTest::TearDown();
    }

    // A scripted connector whose release is observed under the label.
    Connector* observedConnector(const std::string& label) {
        Connector* connector = script.factory()(nullptr);
        // One static slot serves all connectors, which holds as long as the factory gives each of
        // them the same release function.
        scriptedRelease = connector->release;
        connector->release = observedRelease;
        // Assigned through operator[], so an address used again by a later connector takes the new
        // label in place of the old one.
        labels[connector] = label;
        return connector;
    }

    ConnectorExtras* extrasRecord(Connector* first, Connector* second) {
        // Taken from the host's pool directly and not through the observed one. zxsrvUnloadExt has
        // to give the block back, or blocksInUse() would not return to 0.
        auto* extras = static_cast<ConnectorExtras*>(host.pool().allocate(sizeof(ConnectorExtras), 0x3006));
        extras->first = first;
        extras->second = second;
        // The cast only makes a key for the map; the record is never used as a connector.
        labels[reinterpret_cast<Connector*>(extras)] = "extras";
        return extras;
    }

    static void observedRelease(Connector* connector) {
        // Noted before the real release, after which the connector may be gone. The at() call
        // throws for a connector that was never labelled.
        observer->events.push_back("release " + observer->labels.at(connector));
        scriptedRelease(connector);
    }

    // Allocations are passed on without an event, so the sequence holds only releases and frees.
    static void* observedAllocate(HostPool* pool, int64_t size, int32_t flags) {
        HostPool* real = reinterpret_cast<ObservingPool*>(pool)->real;
        return real->operations->allocate(real, size, flags);
    }

    static void observedFree(HostPool* pool, void* block, int32_t zero, int32_t four) {
        auto found = observer->labels.find(static_cast<Connector*>(block));
        // A block without a label is recorded and not rejected, so an unexpected free appears in
        // the events and fails the comparison there.
        std::string label = found != observer->labels.end() ? found->second : "unknown block";
        observer->events.push_back("free " + label + " (" + std::to_string(zero) + ", " + std::to_string(four) + ")");
        HostPool* real = reinterpret_cast<ObservingPool*>(pool)->real;
        real->operations->release(real, block, zero, four);
    }

    // Static because release and the pool operations are plain function pointers that carry no
    // fixture; it points to the running test between SetUp and TearDown.
    static inline UnloadTest* observer = nullptr;
    static inline void (*scriptedRelease)(Connector*) = nullptr;
    static inline const HostPoolOperations observingOperations{observedAllocate, observedFree};

    ObservingPool observingPool{};
    std::map<Connector*, std::string> labels;
    std::vector<std::string> events;
};

TEST_F(UnloadTest, DoesNothingWithoutArguments) {
    EXPECT_EQ(zxsrvUnloadExt(nullptr, nullptr), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(host.log().entries().empty());
}

TEST_F(UnloadTest, ReleasesTheConnector) {
    EXPECT_EQ(zxsrvUnloadExt(observedConnector("connector"), nullptr), 0);
    EXPECT_EQ(events, Names{"release connector"});
    EXPECT_EQ(script.released, 1);
}

TEST_F(UnloadTest, ReleasesTheExtrasThenGivesTheirRecordBackThenReleasesTheConnector) {
    Connector* connector = observedConnector("connector");
    ConnectorExtras* extras = extrasRecord(observedConnector("first"), observedConnector("second"));

    EXPECT_EQ(zxsrvUnloadExt(connector, extras), 0);

    // The order is the point of this test: the record may be freed only after both pointers in it
    // have been used. The two numbers are the last arguments passed to the pool's release
    // operation.
    EXPECT_EQ(events, (Names{"release first", "release second", "free extras (0, 4)", "release connector"}));
    EXPECT_EQ(script.released, 3);
    // The observed free also reached the real pool, so the record is truly returned and not just
    // noted.
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

TEST_F(UnloadTest, SkipsTheNullPointersOfTheExtras) {
    struct Shape {
        bool first;
        bool second;
        bool connector;
    };
    // The shape {false, true, true} must give "release second", "free extras (0, 4)", "release
    // connector"; {false, false, false} leaves the free alone.
    for (Shape shape : {Shape{false, false, false}, Shape{true, false, false}, Shape{false, true, true},
                        Shape{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << shape.first << shape.second << shape.connector);
        // All shapes share one fixture, so the events of the previous round have to go first.
        events.clear();
        Connector* connector = shape.connector ? observedConnector("connector") : nullptr;
        ConnectorExtras* extras = extrasRecord(shape.first ? observedConnector("first") : nullptr,
                                               shape.second ? observedConnector("second") : nullptr);

        EXPECT_EQ(zxsrvUnloadExt(connector, extras), 0);

        Names expected;
        if (shape.first) expected.push_back("release first");
        if (shape.second) expected.push_back("release second");
        // Expected without a condition: the record itself is given back even when both its
        // pointers are null.
        expected.push_back("free extras (0, 4)");
        if (shape.connector) expected.push_back("release connector");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(host.pool().blocksInUse(), 0);
    }
}

}  // namespace

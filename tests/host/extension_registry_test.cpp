// The stand-in host's extension loader: factories registered by UTF-32
// name, the record of every load, and the way the module reaches it through
// the kernel handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/extension_registry.h"
#include "host/host.h"
#include "host/utf8.h"

namespace {

using zxhost::ExtensionLoad;
using zxhost::ExtensionRegistry;
using zxhost::Host;

// Connectors that the factories hand out; the registry never releases them.
Connector plainConnector{};
// The tests tell the two connectors apart by address alone, which shows which factory ran. At
// namespace scope they outlive every registry that hands them out.
Connector secureConnector{};

// Copies the name into 32-bit units, one for each character, without a terminating zero; callers
// that want one add it.
std::vector<uint32_t> units(std::u32string_view name) { return std::vector<uint32_t>(name.begin(), name.end()); }

// The test framework builds a new fixture for each test, so every test starts with the same two
// factories and an empty record of loads.
class ExtensionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.registerFactory(U"jwcnx", [this](void* context) {
            contexts.push_back(context);
            return &plainConnector;
        });
        registry.registerFactory(U"jwcnxssl", [](void*) { return &secureConnector; });
    }

    // The added zero unit is not counted in the length passed on. The units are gone when this
    // returns, so the names that the tests read later from the record must be the registry's own
    // copies.
    Connector* load(std::u32string_view name, void* context = nullptr) {
        std::vector<uint32_t> text = units(name);
        text.push_back(0);
        return registry.load(text.data(), static_cast<int64_t>(name.size()), context);
    }

    ExtensionRegistry registry;
    std::vector<void*> contexts;  // what the jwcnx factory was given
};

// The address of the local serves only as a recognisable context. It has to reach both the factory
// and the record, and a load without a context is recorded with null.
TEST_F(ExtensionRegistryTest, LoadsTheFactoryOfTheNameWithItsContext) {
    int context = 0;
    EXPECT_EQ(load(U"jwcnx", &context), &plainConnector);
    EXPECT_EQ(load(U"jwcnxssl"), &secureConnector);
    EXPECT_EQ(contexts, std::vector<void*>{&context});

    const std::vector<ExtensionLoad>& loads = registry.loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].name, U"jwcnx");
    EXPECT_EQ(loads[0].context, &context);
    EXPECT_TRUE(loads[0].loaded);
    EXPECT_EQ(loads[1].name, U"jwcnxssl");
    EXPECT_EQ(loads[1].context, nullptr);
    EXPECT_TRUE(loads[1].loaded);
}

TEST_F(ExtensionRegistryTest, UnknownNamesGiveNullAndAreRecorded) {
    int context = 0;
    // A longer name, another case, a trailing blank, a shorter prefix and an empty name: each
    // comes close to a registered name, and none may match.
    for (std::u32string_view name : {U"jwcnxwln", U"JWCNX", U"jwcnx ", U"jwc", U""}) {
        EXPECT_EQ(load(name, &context), nullptr) << zxhost::toUtf8(std::u32string(name));
    }
    // No factory ran, yet the context of each failed request is recorded below.
    EXPECT_TRUE(contexts.empty());
    const std::vector<ExtensionLoad>& loads = registry.loads();
    ASSERT_EQ(loads.size(), 5u);
    for (const ExtensionLoad& record : loads) {
        EXPECT_FALSE(record.loaded);
        EXPECT_EQ(record.context, &context);
    }
    // Despite its name, this list includes the loads that failed, in the order of the requests.
    EXPECT_EQ(registry.loadedNames(), (std::vector<std::string>{"jwcnxwln", "JWCNX", "jwcnx ", "jwc", ""}));
}

TEST_F(ExtensionRegistryTest, NameIsTheGivenNumberOfCharacters) {
    std::vector<uint32_t> text = units(U"jwcnxssl");  // no terminating zero unit
    // The units spell the longer name, so the length alone decides: 5 finds the first factory and
    // 8 the second.
    EXPECT_EQ(registry.load(text.data(), 5, nullptr), &plainConnector) << "the first five characters";
    EXPECT_EQ(registry.load(text.data(), 8, nullptr), &secureConnector);
    EXPECT_EQ(registry.load(text.data(), 0, nullptr), nullptr);
    // A null name is refused whatever length it claims, and is recorded as an empty name. That is
    // the second empty string in the list below.
    EXPECT_EQ(registry.load(nullptr, 5, nullptr), nullptr);
    EXPECT_EQ(registry.loadedNames(), (std::vector<std::string>{"jwcnx", "jwcnxssl", "", ""}));
}

TEST_F(ExtensionRegistryTest, UnregisteredOrReplacedFactories) {
    registry.unregisterFactory(U"jwcnx");
    EXPECT_EQ(load(U"jwcnx"), nullptr);
    EXPECT_EQ(load(U"jwcnxssl"), &secureConnector) << "other names stay registered";
    // Removing a name that is not there must leave the other factories in place.
    registry.unregisterFactory(U"never-registered");

    registry.registerFactory(U"jwcnxssl", [](void*) { return &plainConnector; });
    EXPECT_EQ(load(U"jwcnxssl"), &plainConnector) << "a new factory replaces the old one";

    registry.registerFactory(U"jwcnxwln", [](void*) -> Connector* { return nullptr; });
    EXPECT_EQ(load(U"jwcnxwln"), nullptr);
    // Failed loads count too: one after the removal, two of the replaced name, and this last one
    // at index 3.
    ASSERT_EQ(registry.loads().size(), 4u);
    EXPECT_FALSE(registry.loads()[3].loaded) << "a factory that makes nothing is not a load";
}

TEST_F(ExtensionRegistryTest, NamesBeyondAsciiAreKeptAndShownAsUtf8) {
    // Seven characters, so seven units: the last one lies above U+FFFF but still takes a single
    // unit. As UTF-8 the name is 4 + 2 + 3 + 4 = 13 bytes.
    const std::u32string name = U"cnx-\u00E9\u4E2D\U0001F600";
    registry.registerFactory(name, [](void*) { return &secureConnector; });
    EXPECT_EQ(load(name), &secureConnector);
    EXPECT_EQ(load(U"cnx-\u00E9\u4E2D"), nullptr);
    ASSERT_EQ(registry.loads().size(), 2u);
    EXPECT_EQ(registry.loads()[0].name, name);
    EXPECT_EQ(registry.loadedNames()[0], "cnx-\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// ---- Through the kernel handle, as the module loads a connector ----

TEST(KernelHandle, LoadExtensionSlotReachesTheRegistry) {
    Host host;
    std::vector<void*> contexts;
    host.extensions().registerFactory(U"jwcnxwln", [&contexts](void* context) {
        contexts.push_back(context);
        return &plainConnector;
    });

    HostKernelHandle* kernel = host.gcb()->kernel;
    ASSERT_NE(kernel, nullptr);
    ASSERT_NE(kernel->operations, nullptr);
    ASSERT_NE(kernel->operations[kernelLoadExtensionSlot], nullptr);
    EXPECT_NE(kernel->extensionContext, nullptr);
    // The slot holds a pointer of a general type, so it must be cast to the loader's real
    // signature before the call.
    auto loadExtension = reinterpret_cast<LoadExtensionFunction>(kernel->operations[kernelLoadExtensionSlot]);

    std::vector<uint32_t> name = units(U"jwcnxwln");
    name.push_back(0);
    // The length 8 leaves out the zero unit. The next call passes 5 and so asks for the shorter
    // name, which this host has not registered.
    EXPECT_EQ(loadExtension(kernel, name.data(), 8, kernel->extensionContext), &plainConnector);
    EXPECT_EQ(loadExtension(kernel, name.data(), 5, nullptr), nullptr);

    // Only the first call reached the factory. The second one shows in the record of loads alone.
    EXPECT_EQ(contexts, std::vector<void*>{kernel->extensionContext});
    ASSERT_EQ(host.extensions().loads().size(), 2u);
    EXPECT_EQ(host.extensions().loads()[0].context, kernel->extensionContext);
    EXPECT_TRUE(host.extensions().loads()[0].loaded);
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnxwln", "jwcnx"}));
}

// Both hosts register the same name with different connectors, so the returned address tells which
// registry answered.
TEST(KernelHandle, EachHostLoadsFromItsOwnRegistry) {
    Host first;
    first.extensions().registerFactory(U"jwcnx", [](void*) { return &plainConnector; });
    Host second;
    second.extensions().registerFactory(U"jwcnx", [](void*) { return &secureConnector; });
    EXPECT_NE(first.gcb()->kernel, second.gcb()->kernel);

    std::vector<uint32_t> name = units(U"jwcnx");
    for (Host* host : {&first, &second}) {
        HostKernelHandle* kernel = host->gcb()->kernel;
        auto loadExtension = reinterpret_cast<LoadExtensionFunction>(kernel->operations[kernelLoadExtensionSlot]);
        Connector* expected = host == &first ? &plainConnector : &secureConnector;
        EXPECT_EQ(loadExtension(kernel, name.data(), 5, kernel->extensionContext), expected)
            << "the kernel handle names its host, whichever host is active";
        // Exactly one load in this host's record means that the request was neither lost nor
        // entered in the other host's registry.
        EXPECT_EQ(host->extensions().loads().size(), 1u);
    }
}

}  // namespace

// The Secret Service store against real D-Bus sessions. The keyring and hung-provider
// tests need a session prepared by with_session_bus.sh (CTest starts them that
// way); run on their own they skip.
#include "SecretService.h"

#include "AccountStore.h"
#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

const std::string kKey = "qlk_" + std::string(20, 'K');

bool sessionIs(const char* kind) {
    const char* prepared = std::getenv("QUILLORN_TEST_SESSION_BUS");
    return prepared != nullptr && std::string(prepared) == kind;
}

double elapsedMs(double since) {
    return juce::Time::getMillisecondCounterHiRes() - since;
}

// With no session bus at all every call fails at once: no account, no plain-text
// fallback.
TEST(SecretServiceWithoutBus, EveryCallFailsAtOnce) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillorn-test-bus", 1);
    unsetenv("DISPLAY");
    SecretServiceStore store;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(store.save("secret"));
    EXPECT_FALSE(store.load().has_value());
    EXPECT_FALSE(store.erase());
    EXPECT_FALSE(account::write(kKey, "Ada"));
    EXPECT_EQ(account::read(), json::object());
    EXPECT_LT(elapsedMs(start), SecretServiceStore::kDefaultTimeoutMs);
    // Nor was the key written anywhere else.
    for (const auto& file : quillorn::test::testHome().findChildFiles(juce::File::findFiles, true))
        EXPECT_FALSE(file.loadFileAsString().contains(kKey)) << file.getFullPathName();
}

class SecretServiceKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sessionIs("keyring"))
            GTEST_SKIP() << "needs a session with an unlocked keyring: run through with_session_bus.sh keyring";
        SecretServiceStore().erase();
        account::legacyFile().deleteFile();
    }
};

TEST_F(SecretServiceKeyring, StoreFindAndDeleteOneSecret) {
    SecretServiceStore store;
    EXPECT_FALSE(store.load().has_value());
    EXPECT_TRUE(store.erase());  // deleting what is not there is no error
    ASSERT_TRUE(store.save("first"));
    ASSERT_TRUE(store.save("second"));
    EXPECT_EQ(SecretServiceStore().load(), "second");
    ASSERT_TRUE(store.erase());
    EXPECT_FALSE(store.load().has_value());
}

TEST_F(SecretServiceKeyring, TheAccountRoundTripsThroughTheKeyring) {
    ASSERT_TRUE(account::write(kKey, std::string(45, 'h')));
    EXPECT_EQ(account::read(), json({{"key", kKey}, {"handle", std::string(40, 'h')}}));
    EXPECT_EQ(json::parse(*SecretServiceStore().load()), json({{"key", kKey}, {"handle", std::string(40, 'h')}}));
    account::clear();
    EXPECT_EQ(account::read(), json::object());
}

TEST_F(SecretServiceKeyring, ALegacyFileMovesIntoTheKeyring) {
    const auto legacy = account::legacyFile();
    ASSERT_TRUE(legacy.getParentDirectory().createDirectory());
    ASSERT_TRUE(legacy.replaceWithText(R"({"key":")" + kKey + R"(","handle":"Legacy"})"));
    EXPECT_EQ(account::read(), json({{"key", kKey}, {"handle", "Legacy"}}));
    EXPECT_FALSE(legacy.exists());
    EXPECT_EQ(account::read(), json({{"key", kKey}, {"handle", "Legacy"}}));
    account::clear();
}

// A provider that never answers: every call gives up after its time-out.
TEST(SecretServiceHung, CallsGiveUpAfterTheirTimeOut) {
    if (!sessionIs("hung"))
        GTEST_SKIP() << "needs a session whose secret service never answers: run through with_session_bus.sh hung";
    const int timeoutMs = 500;
    SecretServiceStore store(timeoutMs);
    for (int call = 0; call < 3; ++call) {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool succeeded = call == 0 ? store.save("s") : call == 1 ? store.load().has_value() : store.erase();
        const auto waited = elapsedMs(start);
        EXPECT_FALSE(succeeded) << call;
        EXPECT_GE(waited, timeoutMs - 50) << call;
        EXPECT_LT(waited, 10 * timeoutMs) << call;  // far below D-Bus's own 25 s
    }
    // The account itself waits no longer than the default bound per call.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(account::read(), json::object());
    EXPECT_LT(elapsedMs(start), 3 * SecretServiceStore::kDefaultTimeoutMs);
}

} // namespace
} // namespace quillorn::plugin

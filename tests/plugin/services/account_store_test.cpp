/*
 * Tests the account functions: key validation, handle cutting, storing the account in a secret
 * store, clearing it, moving a legacy JSON file into the store, and naming the device. The Account
 * fixture installs an in-memory secret store before each test and puts the previous one back
 * afterwards. That store's fields let each case make loads or saves fail, preset the stored
 * secret, and count saves. The tests expect read to give an empty JSON object whenever there is no
 * usable account. A legacy file is removed, along with its temporary sibling, either after it has
 * been saved into the store or as soon as it is found to hold no usable account.
 */
#include "AccountStore.h"

#include "SystemLog.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/memory_secrets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillorn::plugin::account {
namespace {

using json = nlohmann::json;

// Prefix plus 20 characters is 24 bytes, the shortest length the validity cases accept.
const std::string kKey = "qlk_" + std::string(20, 'A');              // 24 bytes
// Besides letters, this key holds '-', '_' and a digit, all of which the validity cases accept.
const std::string kOtherKey = "qlk_" + std::string(30, 'b') + "-_9";  // 37 bytes

class Account : public ::testing::Test {
protected:
    // useStore returns the store it replaces, which TearDown puts back. Removing the legacy
    // directory stops a file left by an earlier test from being moved into the fresh store.
    void SetUp() override {
        previous = useStore(&store);
        legacyFile().getParentDirectory().deleteRecursively();
    }
    void TearDown() override { useStore(previous); }

    static juce::File legacyTmp() { return legacyFile().getSiblingFile("account.json.tmp"); }

    // A "partial" temporary file is written beside every legacy file, so each test also checks
    // that this leftover is cleaned up. A failed ASSERT here leaves only this helper, not the
    // calling test.
    static void writeLegacy(const std::string& content) {
        ASSERT_TRUE(legacyFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(legacyFile().replaceWithText(content));
        ASSERT_TRUE(legacyTmp().replaceWithText("partial"));
    }

    // Tests set secret, failLoad and failSave on this store to stage a case, and read saves to see
    // whether the store was written.
    test::MemorySecrets store;
    SecretStore* previous = nullptr;
};

// Lengths traced: the 4-byte prefix plus 19 characters is 23 and is refused, 24 through 68 pass,
// and 69 fails. The prefix must be lowercase "qlk_" at the very start, and only letters, digits,
// '-' and '_' may follow it.
TEST(AccountKeys, ValidKeysHaveTheRightLengthPrefixAndCharacters) {
    const struct {
        std::string key;
        bool valid;
    } cases[] = {
        {"qlk_" + std::string(19, 'a'), false},  // 23 bytes
        {"qlk_" + std::string(20, 'a'), true},   // 24
        {"qlk_" + std::string(64, 'Z'), true},   // 68
        {"qlk_" + std::string(65, 'Z'), false},  // 69
        {"qlk_abc-DEF_123-456_7890xyz", true},
        {"qlk_" + std::string(10, 'a') + " " + std::string(10, 'a'), false},
        {"qlk_" + std::string(10, 'a') + "." + std::string(10, 'a'), false},
        {"qlk_" + std::string(10, 'a') + "\xc3\xa9" + std::string(10, 'a'), false},
        {"qlk_" + std::string(10, 'a') + "\n" + std::string(10, 'a'), false},
        {"xx_qlk_" + std::string(20, 'a'), false},  // the prefix later, not at the start
        {"QLK_" + std::string(20, 'a'), false},
        {"qlk-" + std::string(20, 'a'), false},
        {"qlk" + std::string(21, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validKey(c.key), c.valid) << c.key;
}

// A cut keeps at most 40 bytes and never splits a multi-byte character. For example, 39 bytes plus
// a 2-byte character is 41 bytes. That character would take bytes 40 and 41, so all of it is
// dropped and 39 bytes remain.
TEST(AccountKeys, HandlesAreCutToFortyBytesOfWholeCharacters) {
    const std::string e = "\xc3\xa9";           // 2 bytes
    const std::string piano = "\xf0\x9f\x8e\xb9";  // 4 bytes
    const struct {
        std::string handle;
        std::string cut;
    } cases[] = {
        {std::string(50, 'h'), std::string(40, 'h')},
        {std::string(40, 'h'), std::string(40, 'h')},
        {"", ""},
        {std::string(39, 'h') + e, std::string(39, 'h')},     // the 40th byte starts the split character
        {std::string(38, 'h') + e + "x", std::string(38, 'h') + e},
        {std::string(37, 'h') + piano, std::string(37, 'h')},  // 41 bytes: the piano goes whole
        {std::string(36, 'h') + piano + "x", std::string(36, 'h') + piano},
        {e + std::string(60, 'h'), e + std::string(38, 'h')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutHandle(c.handle), c.cut) << c.handle;
}

// Every log line written during write and read is captured so that each one can be checked for the
// key.
TEST_F(Account, WriteThenReadGivesTheAccountBackWithoutLoggingTheKey) {
    std::vector<juce::String> lines;
    auto sink = setLogSink([&](const juce::String& line) { lines.push_back(line); });
    ASSERT_TRUE(write(kKey, "Ada"));
    const auto account = read();
    setLogSink(std::move(sink));

    EXPECT_EQ(account, json({{"key", kKey}, {"handle", "Ada"}}));
    for (const auto& line : lines)
        EXPECT_FALSE(line.contains(kKey));
}

// The second write replaces the first account, and its 50-byte handle comes back cut to 40 bytes.
TEST_F(Account, WriteReplacesTheAccountAndCutsTheHandle) {
    ASSERT_TRUE(write(kKey, "Ada"));
    ASSERT_TRUE(write(kOtherKey, std::string(50, 'n')));
    EXPECT_EQ(read(), json({{"key", kOtherKey}, {"handle", std::string(40, 'n')}}));
}

// The save count taken here shows that refused writes never reach the store. One key is too short
// and the other has the wrong prefix.
TEST_F(Account, AnInvalidKeyIsRefusedAndChangesNothing) {
    ASSERT_TRUE(write(kKey, "Ada"));
    const int saves = store.saves;
    EXPECT_FALSE(write("qlk_short", "Bob"));
    EXPECT_FALSE(write("abc_" + std::string(30, 'a'), "Bob"));
    EXPECT_EQ(store.saves, saves);
    EXPECT_EQ(read()["key"], kKey);
}

// With saves failing, write reports false and the account already stored is still what read
// returns.
TEST_F(Account, AFailedStoreKeepsThePreviousAccount) {
    ASSERT_TRUE(write(kKey, "Ada"));
    store.failSave = true;
    EXPECT_FALSE(write(kOtherKey, "Bob"));
    EXPECT_EQ(read(), json({{"key", kKey}, {"handle", "Ada"}}));
}

// Each case stages the store's secret and load failure, then expects an empty object.
TEST_F(Account, ReadGivesNothingForWhatCannotBeUsed) {
    const struct {
        const char* what;
        std::optional<std::string> secret;
        bool failLoad;
    } cases[] = {
        {"nothing stored", std::nullopt, false},
        {"the store cannot be read", R"({"key":"qlk_AAAAAAAAAAAAAAAAAAAA","handle":"a"})", true},
        {"a key no longer valid", R"({"key":"qlk_short","handle":"a"})", false},
        {"not JSON", "qlk_AAAAAAAAAAAAAAAAAAAA", false},
        {"a handle of the wrong type", R"({"key":"qlk_AAAAAAAAAAAAAAAAAAAA","handle":5})", false},
    };
    for (const auto& c : cases) {
        store.secret = c.secret;
        store.failLoad = c.failLoad;
        EXPECT_EQ(read(), json::object()) << c.what;
    }
}

// A stored account with no handle field still reads, with an empty handle.
TEST_F(Account, AStoredAccountWithoutHandleReadsWithAnEmptyOne) {
    store.secret = R"({"key":")" + kKey + R"("})";
    EXPECT_EQ(read(), json({{"key", kKey}, {"handle", ""}}));
}

// Saves still fail when clear runs, yet the secret and both legacy files go. Saves are allowed
// again before the last read, so an empty result shows there was nothing left to move.
TEST_F(Account, ClearForgetsTheAccountAndALegacyFile) {
    ASSERT_TRUE(write(kKey, "Ada"));
    store.failSave = true;
    writeLegacy(R"({"key":")" + kOtherKey + R"(","handle":"Old"})");
    clear();
    EXPECT_FALSE(store.secret.has_value());
    EXPECT_FALSE(legacyFile().exists());
    EXPECT_FALSE(legacyTmp().exists());
    store.failSave = false;
    EXPECT_EQ(read(), json::object());
}

// The first read moves the legacy account with exactly one save and removes both files. The second
// read comes from the store, so the save count stays at one.
TEST_F(Account, ALegacyFileMovesIntoTheStoreOnce) {
    EXPECT_EQ(legacyFile(), quillorn::test::testHome().getChildFile(".config/Quillorn/account.json"));
    writeLegacy(R"({"key":")" + kKey + R"(","handle":"Legacy"})");
    EXPECT_EQ(read(), json({{"key", kKey}, {"handle", "Legacy"}}));
    EXPECT_FALSE(legacyFile().exists());
    EXPECT_FALSE(legacyTmp().exists());
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(read(), json({{"key", kKey}, {"handle", "Legacy"}}));
    EXPECT_EQ(store.saves, 1);
}

// Each content lacks a usable key or handle. In every case both files are removed, and no save
// happens across the whole loop.
TEST_F(Account, AnUnusableLegacyFileIsRemovedAndNothingStored) {
    const char* contents[] = {
        "not json",
        "",
        "[]",
        R"({"handle":"no key"})",
        R"({"key":5,"handle":"x"})",
        R"({"key":"qlk_short","handle":"x"})",
        R"({"key":"qlk_AAAAAAAAAAAAAAAAAAAA","handle":["x"]})",
    };
    for (const auto* content : contents) {
        writeLegacy(content);
        EXPECT_EQ(read(), json::object()) << content;
        EXPECT_FALSE(legacyFile().exists()) << content;
        EXPECT_FALSE(legacyTmp().exists()) << content;
    }
    EXPECT_EQ(store.saves, 0);
}

// A FIFO under the legacy name would hang a plain read for ever: it is not read,
// and goes like any other file without an account.
TEST_F(Account, ALegacyNameThatIsNoRegularFileIsNeverRead) {
    ASSERT_TRUE(legacyFile().getParentDirectory().createDirectory());
    // mkfifo returns 0 once the named pipe exists at the legacy path.
    ASSERT_EQ(::mkfifo(legacyFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(read(), json::object());
    EXPECT_FALSE(legacyFile().exists());
    EXPECT_EQ(store.saves, 0);
}

// While saves fail, the legacy files stay so that a later read can try again, and that retry
// succeeds once saving works.
TEST_F(Account, ALegacyAccountIsKeptWhileTheStoreFailsAndMovedOnceItWorks) {
    writeLegacy(R"({"key":")" + kKey + R"(","handle":"Legacy"})");
    store.failSave = true;
    EXPECT_EQ(read(), json::object());
    EXPECT_TRUE(legacyFile().existsAsFile());
    EXPECT_TRUE(legacyTmp().existsAsFile());

    store.failSave = false;
    EXPECT_EQ(read(), json({{"key", kKey}, {"handle", "Legacy"}}));
    EXPECT_FALSE(legacyFile().exists());
}

// The write removes the legacy file that is still waiting, so it can never later overwrite the new
// account.
TEST_F(Account, ANewSignInOutranksALegacyFileStillWaiting) {
    writeLegacy(R"({"key":")" + kKey + R"(","handle":"Legacy"})");
    store.failSave = true;
    EXPECT_EQ(read(), json::object());
    store.failSave = false;
    ASSERT_TRUE(write(kOtherKey, "New"));
    EXPECT_FALSE(legacyFile().exists());
    EXPECT_EQ(read(), json({{"key", kOtherKey}, {"handle", "New"}}));
}

// The host is appended in parentheses only for a plugin whose host name is neither empty nor
// "Unknown". The expected names assume the tests run on Linux.
TEST(AccountDevice, TheDeviceNameNamesThePlatformAndAPluginsHost) {
    const struct {
        bool standalone;
        juce::String host;
        juce::String name;
    } cases[] = {
        {true, "", "Quillorn on Linux"},
        {true, "Bitwig Studio", "Quillorn on Linux"},
        {false, "Unknown", "Quillorn on Linux"},
        {false, "", "Quillorn on Linux"},
        {false, "Bitwig Studio", "Quillorn on Linux (Bitwig Studio)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceName(c.standalone, c.host), c.name) << c.host;
    // This test program is no known host.
    EXPECT_EQ(deviceName(false), "Quillorn on Linux");
    EXPECT_EQ(deviceName(true), "Quillorn on Linux");
}

} // namespace
} // namespace quillorn::plugin::account

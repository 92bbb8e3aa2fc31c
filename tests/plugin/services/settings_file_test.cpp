// The standalone application's settings file: JUCE's format both ways, written
// only by save and only when something changed, whole or not at all (injected
// short writes, and a real small disk where the test may mount one), and what
// interrupted saves left beside it removed when it is opened.
#include "SettingsFile.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>

namespace quillorn::plugin::settingsfile {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::testHome().getChildFile("settings-file");
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        file = dir.getChildFile("Quillorn.settings");
    }

    // A settings file as JUCE's own PropertiesFile writes it.
    static void writeAsJuce(const juce::File& target, const std::function<void(juce::PropertiesFile&)>& fill) {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile juceFile(target, options);
        fill(juceFile);
        ASSERT_TRUE(juceFile.save());
    }

    static std::string bytesOf(const juce::File& f) { return f.loadFileAsString().toStdString(); }

    // The file's identity: a new version is a new inode renamed over the old one.
    static ino_t inodeOf(const juce::File& f) {
        struct stat st {};
        return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
    }

    // Every file in the folder, hidden ones included.
    juce::StringArray names() const { return test::namesIn(dir); }

    juce::File dir, file;
};

// The device setup (an XML value), the base-64 state and plain values come back as
// JUCE wrote them, and a save writes the very bytes JUCE writes: a file from an
// earlier version loads, and the next version of JUCE's reader reads ours.
TEST_F(SettingsFileTest, ReadsAndWritesJucesFormat) {
    const auto fill = [](juce::PropertiesFile& s) {
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "JACK");
        setup.setAttribute("audioOutputDeviceName", "system");
        s.setValue("audioSetup", &setup);
        s.setValue("filterState", "25.DAAAA3BxPs\"&<>");
        s.setValue("windowX", 40);
        s.setValue("shouldMuteInput", false);
    };
    writeAsJuce(file, fill);
    const auto juceBytes = bytesOf(file);

    auto settings = open(file);
    EXPECT_EQ(settings->getValue("filterState"), "25.DAAAA3BxPs\"&<>");
    EXPECT_EQ(settings->getIntValue("windowX"), 40);
    ASSERT_NE(settings->getXmlValue("audioSetup"), nullptr);
    EXPECT_EQ(settings->getXmlValue("audioSetup")->getStringAttribute("deviceType"), "JACK");
    EXPECT_EQ(text(*settings), juceBytes);

    settings->setValue("windowX", 41);
    settings->setValue("windowX", 40);
    EXPECT_EQ(save(*settings), "");
    EXPECT_EQ(bytesOf(file), juceBytes);
}

// JUCE's file would write itself on a timer and when destroyed, through its
// unchecked writer; this one only through save, and only when a value changed.
TEST_F(SettingsFileTest, WritesOnlyWhenSavedAndOnlyWhatChanged) {
    writeAsJuce(file, [](juce::PropertiesFile& s) { s.setValue("filterState", "1.A"); });
    const auto before = bytesOf(file);
    const auto inode = inodeOf(file);
    {
        auto settings = open(file);
        settings->setValue("filterState", "2.BB");
        test::pumpUntil([] { return false; }, 300); // no timer writes it
    }
    EXPECT_EQ(bytesOf(file), before) << "destroyed with a change, it wrote nothing";

    auto settings = open(file);
    settings->setValue("filterState", "1.A"); // the value it holds
    EXPECT_EQ(save(*settings), "");
    EXPECT_EQ(inodeOf(file), inode) << "nothing changed: nothing written";
    settings->setValue("filterState", "2.BB");
    EXPECT_EQ(save(*settings), "");
    EXPECT_NE(inodeOf(file), inode);
    EXPECT_EQ(open(file)->getValue("filterState"), "2.BB");
    EXPECT_EQ(names(), juce::StringArray("Quillorn.settings"));
}

// A write cut short (the disk filling) keeps the previous file whole and leaves no
// temporary file; the values stay to be written, and the next save that fits does.
TEST_F(SettingsFileTest, AFailedSaveKeepsThePreviousFileWhole) {
    writeAsJuce(file, [](juce::PropertiesFile& s) { s.setValue("filterState", "1.A"); });
    const auto before = bytesOf(file);
    auto settings = open(file);
    settings->setValue("filterState", juce::String::repeatedString("state", 5000));
    const struct {
        size_t perCall;
        int64_t budget;
        int error;
        const char* reason;
    } cases[] = {
        {4096, 4096, ENOSPC, "The disk is full."},
        {25000, 24575, ENOSPC, "The disk is full."}, // all but the end of the state
        {4096, 0, EIO, "The disk reported an error."},
    };
    for (const auto& c : cases) {
        test::ShortWrites full(c.perCall, c.budget, c.error);
        EXPECT_EQ(save(*settings), c.reason) << c.budget;
        EXPECT_EQ(bytesOf(file), before) << c.budget;
        EXPECT_EQ(names(), juce::StringArray("Quillorn.settings")) << c.budget;
        EXPECT_TRUE(settings->needsToBeSaved());
    }
    EXPECT_EQ(save(*settings), "");
    EXPECT_EQ(open(file)->getValue("filterState").length(), 25000);
}

// The same on a real small disk: the settings in a 16 KiB tmpfs with one page left.
TEST_F(SettingsFileTest, ASaveOnAFullDiskKeepsThePreviousFile) {
    test::SmallDisk disk(dir.getChildFile("small"), 16 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const auto target = disk.folder().getChildFile("Quillorn.settings");
    auto settings = open(target);
    settings->setValue("filterState", "small");
    ASSERT_EQ(save(*settings), "");
    const auto before = bytesOf(target);
    disk.fillLeaving(4096);

    settings->setValue("filterState", juce::String::repeatedString("x", 9000));
    EXPECT_EQ(save(*settings), "The disk is full.");
    EXPECT_EQ(bytesOf(target), before);
    for (const auto& f : disk.folder().findChildFiles(juce::File::findFiles, false, "*"))
        EXPECT_FALSE(f.getFileName().startsWithChar('.')) << f.getFileName();
    settings->setValue("filterState", "still small");
    EXPECT_EQ(save(*settings), "");
    EXPECT_EQ(open(target)->getValue("filterState"), "still small");
}

// JUCE's temporaries, exactly: the target's stem, "_temp", one to eight lower-case
// hexadecimal digits, a counter from 2 when the name was taken (after "_" where
// the number ends in a decimal digit), the target's extension.
TEST(SettingsFileNames, JucesTemporariesAreRecognisedForTheirTarget) {
    const juce::File target("/home/u/.config/Quillorn.settings");
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"Quillorn_temp1a2b3c4d.settings", true},
        {"Quillorn_temp0.settings", true},
        {"Quillorn_tempffffffff2.settings", true},    // a counter after a name that was taken
        {"Quillorn_temp1a2_3.settings", true},        // ... after "_" where the number ends in a digit
        {"Quillorn_temp1a23_12.settings", true},
        {"Quillorn_temp1a2b_3.settings", false},      // "_" only after a digit
        {"Quillorn_temp1a2_1.settings", false},       // counters start at 2
        {"Quillorn_temp1a2_03.settings", false},
        {"Quillorn_temp.settings", false},            // no number
        {"Quillorn_temp_.settings", false},
        {"Quillorn_temp123456789.settings", false},   // nine digits and no counter form
        {"Quillorn_tempXYZ.settings", false},
        {"Quillorn_temp1A2B.settings", false},        // JUCE writes lower case
        {"Quillorn_temp1a2b.settings.bak", false},
        {"Other_temp1a2b.settings", false},           // another program's file
        {"Quillorn_temp1a2b.xml", false},
        {"Quillorn.settings", false},
        {".Quillorn.settings.0123456789abcdef.tmp", false}, // the checked writer's: not JUCE's
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFrameworkTemporary(c.name, target), c.temporary) << c.name;
}

// Opening the settings removes what interrupted saves left: JUCE's temporaries and
// the checked writer's, once they are older than a save lasts. Young ones (another
// instance saving now), other programs' files and links stay.
TEST_F(SettingsFileTest, OpeningRemovesWhatInterruptedSavesLeft) {
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::seconds(kStaleTemporarySeconds + 60);
    const auto make = [&](const char* name, bool stale) {
        const auto f = dir.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPER"));
        if (stale) EXPECT_TRUE(f.setLastModificationTime(old));
        return f;
    };
    writeAsJuce(file, [](juce::PropertiesFile& s) { s.setValue("filterState", "1.A"); });
    const auto juceTemporary = make("Quillorn_temp1a2b3c4d.settings", true);
    const auto ourTemporary = make(".Quillorn.settings.0000000000005e6f.tmp", true);
    const auto young = make("Quillorn_temp99.settings", false);
    const auto otherProgram = make(".Other.settings.0000000000005e6f.tmp", true);
    // Names no writer makes for this file, however close.
    const auto lookAlikes = {make(".Quillorn.settings.beef.tmp", true), make("Quillorn_temp_.settings", true),
                             make(".Quillorn.settings.0000000000005e6f.tmp.old", true)};
    const auto otherJuceProgram = make("Other_temp1a2b.settings", true);
    const auto link = dir.getChildFile("Quillorn_tempabc.settings");
    ASSERT_TRUE(otherProgram.createSymbolicLink(link, true));
    const timeval times[2] = {{static_cast<time_t>(old.toMilliseconds() / 1000), 0},
                              {static_cast<time_t>(old.toMilliseconds() / 1000), 0}};
    ASSERT_EQ(::lutimes(link.getFullPathName().toRawUTF8(), times), 0);

    auto settings = open(file);
    EXPECT_EQ(settings->getValue("filterState"), "1.A");
    EXPECT_FALSE(juceTemporary.exists());
    EXPECT_FALSE(ourTemporary.exists());
    EXPECT_TRUE(young.exists());
    EXPECT_TRUE(otherProgram.exists());
    EXPECT_TRUE(otherJuceProgram.exists());
    EXPECT_TRUE(link.existsAsFile());
    for (const auto& f : lookAlikes)
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
}

// A settings file that is a link into a dotfiles folder stays one: the file there
// holds the new session, and the checked writer's left-overs are looked for
// beside it (JUCE's beside the link, where JUCE made them).
TEST_F(SettingsFileTest, ALinkedSettingsFileStaysLinked) {
    const auto dotfiles = dir.getChildFile("dotfiles");
    ASSERT_TRUE(dotfiles.createDirectory());
    const auto real = dotfiles.getChildFile("quillorn.settings");
    writeAsJuce(real, [](juce::PropertiesFile& s) { s.setValue("filterState", "old"); });
    ASSERT_TRUE(real.createSymbolicLink(file, true));
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::seconds(kStaleTemporarySeconds + 60);
    const auto leftOver = dotfiles.getChildFile(".quillorn.settings.00000000deadbeef.tmp");
    const auto juceLeftOver = dir.getChildFile("Quillorn_temp1a2b.settings");
    const auto othersName = dir.getChildFile(".Quillorn.settings.00000000deadbeef.tmp"); // not what a save of the link makes now
    for (const auto& f : {leftOver, juceLeftOver, othersName}) {
        ASSERT_TRUE(f.replaceWithText("<PROPER"));
        ASSERT_TRUE(f.setLastModificationTime(old));
    }

    auto settings = open(file);
    EXPECT_FALSE(leftOver.exists());
    EXPECT_FALSE(juceLeftOver.exists());
    EXPECT_TRUE(othersName.exists());
    EXPECT_EQ(settings->getValue("filterState"), "old");
    settings->setValue("filterState", "new");
    EXPECT_EQ(save(*settings), "");
    EXPECT_TRUE(file.isSymbolicLink());
    EXPECT_EQ(file.getLinkedTarget(), real);
    EXPECT_EQ(open(real)->getValue("filterState"), "new");
    EXPECT_EQ(test::namesIn(dotfiles), juce::StringArray("quillorn.settings"));
}

} // namespace
} // namespace quillorn::plugin::settingsfile

#include "SettingsFile.h"

#include "CheckedFile.h"

namespace quillorn::plugin::settingsfile {
namespace {

// JUCE's names in the file (juce_PropertiesFile.cpp).
constexpr const char* kFileTag = "PROPERTIES";
constexpr const char* kValueTag = "VALUE";
constexpr const char* kNameAttribute = "name";
constexpr const char* kValueAttribute = "val";

} // namespace

juce::File defaultFile() {
    return juce::File("~/.config").getChildFile("Quillorn.settings");
}

std::unique_ptr<juce::PropertiesFile> open(const juce::File& file) {
    removeStaleTemporaries(file, juce::RelativeTime::seconds(kStaleTemporarySeconds));
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // no timer
    options.doNotSave = true;              // not even when destroyed
    return std::make_unique<juce::PropertiesFile>(file, options);
}

std::string text(juce::PropertiesFile& settings) {
    const juce::ScopedLock lock(settings.getLock());
    const juce::StringPairArray& values = settings.getAllProperties();
    juce::XmlElement doc(kFileTag);
    for (int i = 0; i < values.size(); ++i) {
        auto* element = doc.createNewChildElement(kValueTag);
        element->setAttribute(kNameAttribute, values.getAllKeys()[i]);
        const juce::String& value = values.getAllValues()[i];
        // A value that is an XML text (the device setup) is kept as an element, as
        // JUCE keeps it.
        if (auto child = juce::parseXML(value))
            element->addChildElement(child.release());
        else
            element->setAttribute(kValueAttribute, value);
    }
    return doc.toString().toStdString();
}

juce::String save(juce::PropertiesFile& settings) {
    const juce::ScopedLock lock(settings.getLock());
    if (!settings.needsToBeSaved())
        return {};
    const juce::File file = settings.getFile();
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return "The folder " + file.getParentDirectory().getFullPathName() + " could not be made (" +
               made.getErrorMessage() + ").";
    if (auto failure = checkedfile::replaceContent(file, text(settings)); failure.isNotEmpty())
        return failure;
    settings.setNeedsToBeSaved(false);
    return {};
}

bool isFrameworkTemporary(const juce::String& name, const juce::File& target) {
    // TemporaryFile: the target's name without its extension, "_temp", a random
    // 32-bit number in lower-case hexadecimal (one to eight digits), then the
    // target's extension. When that name is taken, a counter from 2 follows the
    // number, after an underscore where the number ends in a decimal digit.
    const juce::String stem = target.getFileNameWithoutExtension() + "_temp";
    const juce::String extension = target.getFileExtension();
    if (!name.startsWith(stem) || !name.endsWith(extension) || name.length() <= stem.length() + extension.length())
        return false;
    const juce::String middle = name.substring(stem.length(), name.length() - extension.length());
    const auto isHex = [](const juce::String& t) { return t.isNotEmpty() && t.length() <= 8 && t.containsOnly("0123456789abcdef"); };
    if (isHex(middle))
        return true;
    // A counter: the longest run of decimal digits at the end that leaves a number
    // before it (digits may belong to either).
    for (int split = middle.length() - 1; split > 0; --split) {
        const juce::String counter = middle.substring(split);
        if (!counter.containsOnly("0123456789") || counter[0] == '0')
            continue;
        juce::String number = middle.substring(0, split);
        const bool underscore = number.endsWithChar('_');
        if (underscore)
            number = number.dropLastCharacters(1);
        if (!isHex(number) || counter.getIntValue() < 2)
            continue;
        const bool endsInDigit = juce::CharacterFunctions::isDigit(number.getLastCharacter());
        if (underscore == endsInDigit)
            return true;
    }
    return false;
}

int removeStaleTemporaries(const juce::File& target, juce::RelativeTime age) {
    // JUCE's writer makes its temporaries beside the path it was given (a link's
    // own folder); ours makes them beside the file it replaces (what a link leads to).
    int removed = checkedfile::removeStaleFiles(
        target.getParentDirectory(), [&](const juce::String& name) { return isFrameworkTemporary(name, target); }, age);
    const juce::File written = checkedfile::linkTarget(target);
    if (written != juce::File())
        removed += checkedfile::removeStaleFiles(
            written.getParentDirectory(),
            [&](const juce::String& name) { return checkedfile::isTemporaryOf(name, written.getFileName()); }, age);
    return removed;
}

} // namespace quillorn::plugin::settingsfile

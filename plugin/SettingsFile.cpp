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
    // number in hexadecimal (with a counter after it when that name was taken), then
    // the target's extension.
    const juce::String stem = target.getFileNameWithoutExtension() + "_temp";
    const juce::String extension = target.getFileExtension();
    if (!name.startsWith(stem) || !name.endsWith(extension) || name.length() <= stem.length() + extension.length())
        return false;
    return name.substring(stem.length(), name.length() - extension.length()).containsOnly("0123456789abcdef_");
}

int removeStaleTemporaries(const juce::File& target, juce::RelativeTime age) {
    const juce::String ours = "." + target.getFileName() + ".";
    return checkedfile::removeStaleFiles(
        target.getParentDirectory(),
        [&](const juce::String& name) {
            return isFrameworkTemporary(name, target) ||
                   (name.startsWith(ours) && checkedfile::isTemporaryName(name, target.getFileExtension().substring(1)));
        },
        age);
}

} // namespace quillorn::plugin::settingsfile

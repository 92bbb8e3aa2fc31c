// The standalone application's settings file, ~/.config/Quillorn.settings: the
// processor's state, the device setup and the window's place, in JUCE's XML
// property format, so that a file written by an earlier version loads as it is.
//
// JUCE's PropertiesFile writes through a temporary file whose last write is not
// checked: on a nearly full disk a truncated file replaced the whole one, and the
// next start found no session. Here a PropertiesFile only reads and holds the
// values; every write goes through the checked writer, whole or not at all, and a
// failure leaves the previous file as it was and says why.
//
// Message thread (a PropertiesFile's values are guarded by its own lock).
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <string>

namespace quillorn::plugin::settingsfile {

// ~/.config/Quillorn.settings: where JUCE's own standalone application keeps it.
juce::File defaultFile();

// Left-over files of an interrupted save older than this (seconds) are removed when
// the file is opened. Younger ones may belong to a save another running instance is
// making now: a save takes milliseconds.
inline constexpr int kStaleTemporarySeconds = 10;

// Opens the settings in `file`: removes what interrupted saves left beside it
// (JUCE's "<name>_temp<hex>.<extension>" and the checked writer's temporaries),
// then reads the values. The object never writes by itself, neither on a timer nor
// when it is destroyed: save does.
std::unique_ptr<juce::PropertiesFile> open(const juce::File& file);

// Writes the values when any changed since the last write that succeeded: an
// empty text when the file holds them (or nothing changed), else why it could not
// be written, with the file as it was.
juce::String save(juce::PropertiesFile& settings);

// The file's content as JUCE writes it: the values as <VALUE name=".." val=".."/>
// elements of <PROPERTIES>, a value that is XML as a child element.
std::string text(juce::PropertiesFile& settings);

// Whether `name` is that of a temporary file JUCE's writer makes for `target`
// ("Quillorn_temp1a2b3c.settings" for Quillorn.settings), and nothing else.
bool isFrameworkTemporary(const juce::String& name, const juce::File& target);

// Removes the temporaries of interrupted saves of `target` last written more than
// `age` ago: JUCE's beside `target`, the checked writer's beside the file it
// replaces (the one a link leads to). Returns how many went.
int removeStaleTemporaries(const juce::File& target, juce::RelativeTime age);

} // namespace quillorn::plugin::settingsfile

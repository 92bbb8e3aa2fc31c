// The user's trash on Linux, in the freedesktop.org layout that file managers
// share: $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash) holds the trashed
// files in files/ and, for each, a <name>.trashinfo in info/ recording where it
// came from and when, so a file manager can put it back.
#pragma once

#include <juce_core/juce_core.h>

namespace quillorn::plugin {

// The home trash folder (not created).
juce::File homeTrash();

// Moves a file (a symbolic link itself, not its target) into the home trash,
// creating the trash folders when missing. False when the file does not exist or
// cannot be moved there (another file system, no permission); the file then stays
// where it was. A file is never deleted outright.
bool moveToTrash(const juce::File& file);

} // namespace quillorn::plugin

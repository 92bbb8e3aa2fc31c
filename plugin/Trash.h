// The user's trash on Linux, in the freedesktop.org layout that file managers
// share: a trash folder holds the trashed files in files/ and, for each, a
// <name>.trashinfo in info/ recording where it came from and when, so a file
// manager can put it back.
//
// Files of the home's file system go to the home trash, $XDG_DATA_HOME/Trash (by
// default ~/.local/share/Trash). A file on another file system (a music folder on
// a second disk) cannot be renamed into it; it goes to the trash at the top of its
// own file system: $topdir/.Trash/$uid when the administrator made $topdir/.Trash
// (a real folder with the sticky bit), else $topdir/.Trash-$uid, made when
// missing. Its record's Path is then relative to $topdir.
#pragma once

#include <juce_core/juce_core.h>

namespace quillorn::plugin {

// The home trash folder (not created).
juce::File homeTrash();

// Moves a file (a symbolic link itself, not its target) into the trash of its
// file system, creating the trash folders when missing. False when the file does
// not exist or cannot be moved there (no permission, a read-only disk, a trash
// folder that is not safe to use); the file then stays where it was. A file is
// never deleted outright, nor copied.
bool moveToTrash(const juce::File& file);

} // namespace quillorn::plugin

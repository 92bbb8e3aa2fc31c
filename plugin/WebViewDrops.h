// What the editor asks of the window system around its web view, on Linux.
//
// routeFileDropsToEditor: JUCE 7's X11 web view is a window of its own (WebKitGTK
// in a child process) lying over the editor, so a file dragged over the page never
// reaches the editor's drop target, and there is nothing to re-route. The page
// takes the drop itself and posts the file to the bridge; keepDroppedFile saves it
// for the editor, which then handles it as dropped on itself. Routing is therefore
// done as soon as it is asked for.
//
// windowHasKeys: the web view's window holds the keyboard, not the editor's: the
// page reports its focus and blur (our page script), and the editor counts as
// holding the keys while the page has the focus and the editor is showing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillorn::plugin {

bool routeFileDropsToEditor(juce::Component& editor);

bool windowHasKeys(const juce::Component& editor, bool pageFocused);

// A dropped file's name as it is kept: the last segment of what the page gave,
// without control characters and characters file systems refuse, no leading dots,
// at most 64 characters before its extension; "Dropped" when nothing is left.
juce::String safeDropName(const juce::String& name);

// Keeps a file the page posted: folder / <fresh random folder> / safeDropName(name),
// created without following links and never over an existing file. The file
// written, or an empty File when it could not be written.
juce::File keepDroppedFile(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes);

} // namespace quillorn::plugin

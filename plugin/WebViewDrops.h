// What the editor asks of the window system around its web view, on Linux.
//
// routeFileDropsToEditor: the page's view is a window of another program inside
// the editor's; the windowing system delivers a file dropped over it to the
// top-level window around it (in the standalone application, JUCE's, whose drop
// target is the editor), so there is nothing to re-route. A page that takes a drop
// itself posts the file to the bridge; a DroppedFileWriter saves it for the
// editor, which then handles it as dropped on itself. Routing is therefore done as
// soon as it is asked for.
//
// windowHasKeys: the web view's window holds the keyboard, not the editor's: the
// page reports its focus and blur (our page script), and the editor counts as
// holding the keys while the page has the focus and the editor is showing.
#pragma once

#include "PageServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace quillorn::plugin {

bool routeFileDropsToEditor(juce::Component& editor);

bool windowHasKeys(const juce::Component& editor, bool pageFocused);

// A dropped file's name as it is kept: the last segment of what the page gave,
// without control characters and characters file systems refuse, no leading dots,
// at most 64 characters before its extension; "Dropped" when nothing is left.
juce::String safeDropName(const juce::String& name);

// A file the page posts, written as its body arrives (any one thread at a time):
// folder / <fresh random folder> / safeDropName(name), created without following
// links and never over an existing file. Destroyed before `finish` succeeded, it
// removes the file and its folder.
class DroppedFileWriter final : public DropSink {
public:
    // The writer of a new file; null, with the reason as a sentence in `problem`,
    // when the file cannot be made.
    static std::unique_ptr<DroppedFileWriter> create(const juce::File& folder, const juce::String& name,
                                                     std::string& problem);
    ~DroppedFileWriter() override;

    bool write(const char* data, std::size_t size) override;
    bool finish() override;
    std::string problem() const override { return why; }

    const juce::File& file() const { return target; }

private:
    DroppedFileWriter(juce::File dir, juce::File target, int fd);
    void failed(int error);

    juce::File dir, target;
    int fd = -1;
    bool kept = false;
    std::string why;
};

} // namespace quillorn::plugin

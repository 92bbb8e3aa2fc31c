// A file posted by the page, as the page server hands it to the editor: judged
// from its name and length, its body written in one piece, then handed over at the
// drop point on this (the message) thread.
#pragma once

#include "PluginEditor.h"

#include <cstddef>
#include <string>

namespace quillorn::test {

struct PageDrop {
    bool kept = false;
    int status = 0;     // the answer's HTTP status
    std::string reason; // refused: the word for the page
    std::string message;
    std::string file;   // kept: the name it was kept under
};

inline PageDrop dropFromPage(plugin::QuillornEditor& editor, const juce::String& name, int x, int y, const void* data,
                             std::size_t size) {
    plugin::DropStart d = editor.startPageDrop(name, size);
    if (!d.sink) return {false, d.status, d.reason, d.message, {}};
    if (!d.sink->write(static_cast<const char*>(data), size) || !d.sink->finish())
        return {false, 507, "write", d.sink->problem(), {}};
    d.sink.reset();
    d.kept(x, y);
    return {true, 200, {}, {}, d.file};
}

} // namespace quillorn::test

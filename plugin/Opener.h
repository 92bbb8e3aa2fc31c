// Opening links in the browser and folders in the file manager, safely.
//
// Both go to xdg-open, started directly with one argument (exec, with an argument
// vector): never through a shell.
// (JUCE 7's URL::launchInDefaultBrowser and File::revealToUser run "/bin/sh -c" with
// the address inside the command text on Linux, so an address holding "$(...)"
// runs a command.) Every place the program opens a link or shows a file uses these.
#pragma once

#include <juce_core/juce_core.h>

namespace quillorn::plugin::opener {

// Addresses longer than this are refused.
inline constexpr int kMaxLinkBytes = 8192;

// Whether a link may be opened: it begins with "https://" (exactly, in lower
// case), names a host, is at most kMaxLinkBytes long and holds only the
// characters a URL may hold unescaped (ASCII letters and digits and
// -._~:/?#[]@!$&'()*+,;=%), so no spaces, quotes, control or non-ASCII characters.
bool isSecureLink(const juce::String& url);

// Opens a secure link in the default browser. Returns whether the opener was
// started; a link that is not secure is ignored and gives false.
bool openLink(const juce::String& url);

// Shows a file's folder (or a folder itself) in the file manager. False when it
// does not exist or the opener could not be started.
bool reveal(const juce::File& fileOrFolder);

} // namespace quillorn::plugin::opener

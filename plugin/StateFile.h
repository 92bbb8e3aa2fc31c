// The standalone application's "Save current state..." and "Load a saved state..."
// (its window's Options menu): the processor's state in a file the user picks.
//
// In place of JUCE's holder, which writes with File::replaceWithData (a short
// last write unreported) and reads with File::loadFileAsData (a FIFO waits for a
// writer for ever): the state goes through the checked writer, whole or not at
// all, and only a regular file is read.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillorn::plugin::statefile {

// Writes the processor's state to `file`: an empty text, or why not (the file is
// then as it was).
juce::String save(juce::AudioProcessor& processor, const juce::File& file);

// Restores the processor's state from `file`: an empty text, or why not (the state
// is then as it was).
juce::String load(juce::AudioProcessor& processor, const juce::File& file);

} // namespace quillorn::plugin::statefile

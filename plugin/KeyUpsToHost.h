// Passing the key-ups the page receives on to the plug-in host. On Linux there is
// nothing to pass them through: a VST3 plug-in has no path for keys from the
// plug-in to its host (IPlugView's key calls run from host to plug-in only), and a
// host listens for keys on its own windows. The editor holds one for its lifetime
// all the same; it does nothing.
#pragma once

namespace juce {
class Component;
}

namespace quillorn::plugin {

class KeyUpsToHost {
public:
    explicit KeyUpsToHost(juce::Component& /*editor*/) {}
    KeyUpsToHost(const KeyUpsToHost&) = delete;
    KeyUpsToHost& operator=(const KeyUpsToHost&) = delete;
};

} // namespace quillorn::plugin

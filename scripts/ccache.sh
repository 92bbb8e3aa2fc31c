# Sourced by the build scripts (not a command): the compiler launcher for CMake.
# ccache is keyed on paths relative to the checkout, so fresh build folders and
# other checkouts reuse earlier compilations; juce_core's __TIME__ is ignored.
# Sets `launcher`, to be passed to cmake as "${launcher[@]}".
export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS=time_macros
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# JUCE (Debian's 7.0.5) for the plug-in, its services and their tests.
#
# JUCE's modules are INTERFACE libraries that carry their sources, so by default
# every target that links one compiles the whole module again (several minutes on
# two cores). Here they are compiled once, into the static library quillorn_juce,
# with one configuration; the plug-in's shared code, the services, the test
# programs and both deliverables link that library. Only each deliverable's JUCE
# wrapper (standalone or VST3, which needs the product's JucePlugin_* definitions)
# is compiled per product.
#
#   quillorn_juce               the modules, compiled once; links also the system
#                               codecs Debian strips from JUCE
#   quillorn_add_plugin(...)    juce_add_plugin on top of quillorn_juce
#   quillorn_juce_keep_asserts  keeps assert() on in optimised builds (QUILLORN_ASSERTS)
#
# Every target compiles JUCE's modules as patched in the build folder
# (cmake/QuillornJucePatches.cmake, the patches in cmake/juce-patches).

find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
include(QuillornJucePatches)
quillorn_use_patched_juce()
find_package(PkgConfig REQUIRED)

# Debian builds JUCE without its bundled codecs and image libraries: the system's
# are linked instead (zlib comes with Debian's juce_core target).
pkg_check_modules(QUILLORN_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

# JUCE adds NDEBUG=1 to every optimised build through its targets' usage
# requirements. With QUILLORN_ASSERTS the project keeps assert() on, so NDEBUG is
# taken out again; _NDEBUG stays, which keeps JUCE itself out of its debug mode
# (leak detectors, DBG output).
function(quillorn_juce_keep_asserts target)
  if(NOT QUILLORN_ASSERTS)
    return()
  endif()
  foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(defs ${target} ${property})
    if(defs)
      string(REPLACE ",NDEBUG=1;_NDEBUG=1>" ",_NDEBUG=1>" defs "${defs}")
      set_target_properties(${target} PROPERTIES ${property} "${defs}")
    endif()
  endforeach()
endfunction()

quillorn_juce_keep_asserts(juce_core)
foreach(kind Standalone VST3)
  quillorn_juce_keep_asserts(juce_audio_plugin_client_${kind})
endforeach()

# Sanitizer builds of the sample loader's tests need only the modules the loader
# uses, which compile in a fraction of the time; only quillorn_samples and its
# tests can be built then.
option(QUILLORN_JUCE_AUDIO_FILES_ONLY
  "Compile only JUCE's core, events, cryptography and audio-file modules (the sample loader's sanitizer builds)" OFF)
set(quillorn_juce_modules
  juce::juce_core
  juce::juce_events
  juce::juce_cryptography
  juce::juce_audio_basics
  juce::juce_audio_formats)
if(NOT QUILLORN_JUCE_AUDIO_FILES_ONLY)
  list(APPEND quillorn_juce_modules
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_processors
    juce::juce_audio_devices
    juce::juce_audio_utils)
endif()

add_library(quillorn_juce STATIC)
# Without the directory's compile options (a sanitizer build's): the modules are
# compiled exactly as in every other build of this configuration.
set_property(TARGET quillorn_juce PROPERTY COMPILE_OPTIONS "")
target_link_libraries(quillorn_juce
  PRIVATE
    ${quillorn_juce_modules}
    # HTTPS (downloads, the usage ping) goes through libcurl.
    juce::pkgconfig_JUCE_CURL_LINUX_DEPS
  PUBLIC
    PkgConfig::QUILLORN_SYSTEM_CODECS
)

# One configuration for every target, since the module code and the code that
# includes the module headers must agree (some of these change class layouts).
# Settings that only JUCE's plug-in wrappers read belong in quillorn_add_plugin.
target_compile_definitions(quillorn_juce PRIVATE
  JUCE_DISPLAY_SPLASH_SCREEN=0            # JUCE is used under the GPL
  JUCE_USE_CURL=1
  # JUCE's own web view is left out: on Linux it starts GTK 3 in a fork of the
  # host. The editor's web view is a program of ours (plugin/WebViewProcess.h).
  JUCE_WEB_BROWSER=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_JACK_CLIENT_NAME="Quillorn"
  JUCE_VST3_CAN_REPLACE_VST2=0
  # The tests host the effect's VST3 bundle with JUCE's own VST3 hosting.
  JUCE_PLUGINHOST_VST3=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  # Lets code and tests run the message loop (MessageManager::runDispatchLoopUntil).
  JUCE_MODAL_LOOPS_PERMITTED=1
  # jassert stays live in optimised builds that keep their assertions; the test
  # programs turn a failed one into a test failure through juce::Logger.
  $<$<BOOL:${QUILLORN_ASSERTS}>:JUCE_LOG_ASSERTIONS=1>
)

# Whoever links quillorn_juce compiles with exactly the definitions and include
# folders the modules were compiled with (the modules' own ones included), but
# not their sources.
target_compile_definitions(quillorn_juce INTERFACE
  $<TARGET_PROPERTY:quillorn_juce,COMPILE_DEFINITIONS>)
target_include_directories(quillorn_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:quillorn_juce,INCLUDE_DIRECTORIES>)
target_compile_features(quillorn_juce PUBLIC cxx_std_20)

# The VST3 deliverable is a shared object: everything linked into it is
# position-independent, and nothing of JUCE's is exported from it (two JUCE
# plug-ins in one host must not bind to each other's symbols).
set_target_properties(quillorn_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# JUCE's headers warn a lot under g++ 12 (-Wdangling-pointer and friends).
target_compile_options(quillorn_juce PRIVATE -w)

# One deliverable: juce_add_plugin with the shared code compiled against
# quillorn_juce instead of recompiling the modules. Arguments are those of
# juce_add_plugin. The caller adds the sources (the processor, the editor) to
# `target`, which is the deliverable's shared code (a static library), and may
# link `target` into tests.
function(quillorn_add_plugin target)
  juce_add_plugin(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE quillorn_juce)
  target_compile_definitions(${target} PUBLIC
    # Only the plug-in wrappers read these.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0)
  quillorn_juce_keep_asserts(${target})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

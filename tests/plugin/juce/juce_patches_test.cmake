# The JUCE patches at configure time (cmake/QuillornJucePatches.cmake):
#  - every compile command of this build takes JUCE from the patched modules
#    folder, none from JUCE's own (COMMANDS, the build's compile_commands.json;
#    MIRROR, its patched folder);
#  - a JUCE the patches do not fit stops the configuration, saying which patch,
#    and leaves no half-made folder; JUCE as the patches expect is patched, and
#    making the folder again from the same sources touches nothing.
# cmake -DCOMMANDS=... -DMIRROR=... -DPATCHES_SCRIPT=... -DSCRATCH=... -P juce_patches_test.cmake

file(READ_SYMLINK "${MIRROR}/juce_events" events)
get_filename_component(original "${events}" DIRECTORY)

file(STRINGS "${COMMANDS}" commands REGEX "\"command\"")
set(strays "")
foreach(command IN LISTS commands)
  string(FIND "${command}" "${original}" at)
  if(NOT at EQUAL -1)
    string(APPEND strays "\n${command}")
  endif()
endforeach()
if(strays)
  message(FATAL_ERROR "compiled from JUCE's own modules (${original}), not the patched ones:${strays}")
endif()

# A JUCE of our own: juce_core's patched header, as installed or with one line
# of a hunk's context changed, and another module to be linked.
set(header juce_core/text/juce_CharPointer_UTF8.h)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/modules/juce_core/text" "${SCRATCH}/modules/juce_events")

function(make_mirror result_var output_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DJUCE_MODULES=${SCRATCH}/modules -DMIRROR=${SCRATCH}/mirror
                          -P "${PATCHES_SCRIPT}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# (sed keeps the file's line endings, which the patch must match too.)
file(COPY_FILE "${original}/${header}" "${SCRATCH}/modules/${header}")
execute_process(COMMAND sed -i "s/Returns the unicode character that this pointer is pointing to\\./Returns the character it points to./"
                        "${SCRATCH}/modules/${header}")
file(SHA256 "${original}/${header}" pristine)
file(SHA256 "${SCRATCH}/modules/${header}" changed)
if(changed STREQUAL pristine)
  message(FATAL_ERROR "the line this test changes is no longer in ${header}")
endif()
make_mirror(result output)
string(REGEX REPLACE "[ \n]+" " " output "${output}") # (CMake wraps its messages)
if(result EQUAL 0 OR NOT output MATCHES "juce_core-malformed-utf8.patch does not apply .*Hunk #1 FAILED")
  message(FATAL_ERROR "a JUCE the patch does not fit was patched (${result}):\n${output}")
endif()
if(EXISTS "${SCRATCH}/mirror")
  message(FATAL_ERROR "a refused patch left ${SCRATCH}/mirror")
endif()

file(COPY_FILE "${original}/${header}" "${SCRATCH}/modules/${header}")
make_mirror(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "JUCE as the patch expects was refused:\n${output}")
endif()
file(READ "${SCRATCH}/mirror/${header}" patched)
if(NOT patched MATCHES "escapedByteBase" OR NOT IS_SYMLINK "${SCRATCH}/mirror/juce_events")
  message(FATAL_ERROR "${SCRATCH}/mirror holds no patched juce_core beside a linked juce_events")
endif()
# (A folder made again would lose this mark.)
file(WRITE "${SCRATCH}/mirror/mark" "")
make_mirror(result output)
if(NOT result EQUAL 0 OR NOT EXISTS "${SCRATCH}/mirror/mark")
  message(FATAL_ERROR "making the folder again from the same JUCE made it anew (${result}):\n${output}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")

# Fixes for bugs of JUCE 7.0.5 that users meet, applied at configure time to a
# copy of JUCE's modules in the build folder; JUCE stays as Debian installed it.
#
# Each cmake/juce-patches/*.patch is a unified diff against JUCE's modules folder
# (a/<module>/<path>, b/<module>/<path>) whose opening text says what it mends and
# why; cmake/juce-patches/README.md says how to make one.
#
#   quillorn_use_patched_juce()   after find_package(JUCE): builds the folder of
#                                 modules and points every JUCE target, and
#                                 JUCE_MODULES_DIR, at it
#
# The folder, <build>/juce-modules, holds a copy of each module a patch touches,
# with the patches applied, and a link to JUCE's own folder for every other
# module. Every JUCE target takes its sources and include folders from it (the
# modules, the plug-in wrappers juce_add_plugin compiles per deliverable, the SDK
# header targets), so every file that includes a JUCE header sees the patched
# one: two versions of an inline function in one program break the One
# Definition Rule. Inside the build folder the paths are relative to the
# checkout, as ccache (CCACHE_BASEDIR) needs to share compilations between build
# folders.
#
# Each patch is tried with `patch --dry-run` before it is applied, exactly (no
# fuzz): one that does not apply (another JUCE) stops the configuration and says
# which. The folder is made again only when a patch or a file of a patched
# module changes, so configuring again touches nothing and compiles nothing.
#
# As a script it only makes the folder (for the check's own test):
#   cmake -DJUCE_MODULES=<JUCE's modules> -DMIRROR=<folder> -P cmake/QuillornJucePatches.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(QUILLORN_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")

# Makes `mirror` from JUCE's modules folder `original` and the patches, unless it
# was made from the same ones already.
function(quillorn_patch_juce_modules original mirror)
  find_program(QUILLORN_PATCH_PROGRAM patch)
  if(NOT QUILLORN_PATCH_PROGRAM)
    message(FATAL_ERROR "JUCE's modules are patched with the patch program (Debian's patch; scripts/setup installs it)")
  endif()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB patches "${QUILLORN_JUCE_PATCHES_DIR}/*.patch")
  else()
    file(GLOB patches CONFIGURE_DEPENDS "${QUILLORN_JUCE_PATCHES_DIR}/*.patch")
  endif()
  list(SORT patches)

  # The modules the patches change, from their "+++ b/<module>/..." lines.
  set(modules "")
  set(sources "${original}\n")
  foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" hash)
    string(APPEND sources "${patch} ${hash}\n")
    file(STRINGS "${patch}" changed REGEX "^\\+\\+\\+ ")
    foreach(line IN LISTS changed)
      if(NOT line MATCHES "^\\+\\+\\+ b/([^/]+)/")
        message(FATAL_ERROR "${patch}: \"${line}\" names no file in a module (b/<module>/<path>)")
      endif()
      list(APPEND modules ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES modules)

  # What the folder is made from: the patches, and each file of a patched module
  # with its time (a changed JUCE makes it again, and checks the patches again).
  foreach(module IN LISTS modules)
    if(NOT IS_DIRECTORY "${original}/${module}")
      message(FATAL_ERROR "JUCE's module ${module}, which ${QUILLORN_JUCE_PATCHES_DIR} patches, is not in ${original}")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${original}/${module}/*")
    list(SORT files)
    foreach(file IN LISTS files)
      file(TIMESTAMP "${file}" time "%s" UTC)
      string(APPEND sources "${file} ${time}\n")
    endforeach()
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
    endif()
  endforeach()

  set(stamp "${mirror}/.made-from")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" made_from)
    if(made_from STREQUAL sources)
      return()
    endif()
  endif()

  file(REMOVE_RECURSE "${mirror}")
  file(MAKE_DIRECTORY "${mirror}")
  file(GLOB entries RELATIVE "${original}" "${original}/*")
  foreach(entry IN LISTS entries)
    if(entry IN_LIST modules)
      file(COPY "${original}/${entry}" DESTINATION "${mirror}")
    else()
      file(CREATE_LINK "${original}/${entry}" "${mirror}/${entry}" SYMBOLIC)
    endif()
  endforeach()

  foreach(patch IN LISTS patches)
    set(options --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1 -d "${mirror}" -i "${patch}")
    execute_process(COMMAND "${QUILLORN_PATCH_PROGRAM}" --dry-run ${options}
      RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT failed)
      execute_process(COMMAND "${QUILLORN_PATCH_PROGRAM}" --silent ${options}
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(failed)
      file(REMOVE_RECURSE "${mirror}")
      message(FATAL_ERROR "The JUCE patch ${patch} does not apply to JUCE's modules in ${original}:\n"
        "${output}\n"
        "It was made for Debian's JUCE 7.0.5. If this JUCE mends the bug, remove the patch; "
        "otherwise make it again for this JUCE (cmake/juce-patches/README.md).")
    endif()
  endforeach()
  file(WRITE "${stamp}" "${sources}")
endfunction()

# Patches JUCE's modules into <build>/juce-modules and points JUCE's targets (all
# the targets find_package(JUCE) made in this folder) and JUCE_MODULES_DIR at them.
function(quillorn_use_patched_juce)
  get_target_property(original juce_core INTERFACE_JUCE_MODULE_PATH)
  set(mirror "${CMAKE_BINARY_DIR}/juce-modules")
  quillorn_patch_juce_modules("${original}" "${mirror}")

  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER targets INCLUDE REGEX "^juce_")
  foreach(target IN LISTS targets)
    foreach(property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                     INTERFACE_JUCE_MODULE_PATH INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS)
      get_target_property(value ${target} ${property})
      if(value)
        string(REPLACE "${original}" "${mirror}" value "${value}")
        set_target_properties(${target} PROPERTIES ${property} "${value}")
      endif()
    endforeach()
  endforeach()
  set(JUCE_MODULES_DIR "${mirror}" CACHE INTERNAL "The path to JUCE modules (patched)")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quillorn_patch_juce_modules("${JUCE_MODULES}" "${MIRROR}")
endif()

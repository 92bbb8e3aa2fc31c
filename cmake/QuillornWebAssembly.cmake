# Settings for the WebAssembly build (emscripten's toolchain, through emcmake).
# The floating-point flags come from QuillornFloatingPoint as in the native build.

# em++ links with optimisation run emscripten's JavaScript optimiser, which needs
# node modules (acorn) that Debian keeps in /usr/share/nodejs; without NODE_PATH
# the link fails with "Cannot find module 'acorn'".
if(EXISTS /usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()

# WebAssembly SIMD (128-bit lanes) for the FFTs and the convolver: the same vector
# source as the native SSE2 build, the same bits. Browsers and node have run it
# since 2021.
add_compile_options(-msimd128)

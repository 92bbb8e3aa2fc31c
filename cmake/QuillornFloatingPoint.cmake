# The engine's floating point is part of its contract: every build (native,
# WebAssembly, any optimisation level) must produce the same bits. That rules out
# contraction into fused multiply-adds, fast-math and anything that retargets the
# instruction set.

foreach(flags_var CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO
                  CMAKE_CXX_FLAGS_MINSIZEREL CMAKE_CXX_FLAGS_DEBUG)
  if("${${flags_var}}" MATCHES "(-ffast-math|-Ofast|-funsafe-math-optimizations|-fassociative-math|-freciprocal-math|-ffinite-math-only|-fno-signed-zeros|-march=|-mfma|-ffp-contract=fast)")
    message(FATAL_ERROR "${flags_var} contains '${CMAKE_MATCH_1}', which changes the engine's results")
  endif()
endforeach()

# Compile options for every target that compiles engine sources or headers.
add_library(quillorn_fp INTERFACE)
target_compile_options(quillorn_fp INTERFACE -ffp-contract=off -fno-fast-math)

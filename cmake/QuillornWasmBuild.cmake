# The same project configured with emscripten in a build folder of its own
# (<build>/wasm), building the engine's module (quillorn.wasm, which the page
# carries) and, with the tests, the determinism harness as WebAssembly.
# Sets QUILLORN_WASM_DIR, QUILLORN_WASM_MODULE and QUILLORN_WASM_HARNESS, and the
# target quillorn_wasm that builds them.
find_program(QUILLORN_EMCMAKE emcmake)
find_program(QUILLORN_NODE node)
if(NOT QUILLORN_EMCMAKE OR NOT QUILLORN_NODE)
  message(FATAL_ERROR "emscripten and node are needed for the WebAssembly build: run scripts/setup, "
                      "or configure with -DQUILLORN_WASM=OFF")
endif()

set(QUILLORN_WASM_DIR ${CMAKE_BINARY_DIR}/wasm)
set(QUILLORN_WASM_MODULE ${QUILLORN_WASM_DIR}/engine/wasm/quillorn.wasm)
set(QUILLORN_WASM_HARNESS ${QUILLORN_WASM_DIR}/tests/determinism/quillorn_determinism.js)

set(wasm_targets quillorn_wasm_module)
set(wasm_byproducts ${QUILLORN_WASM_MODULE} ${QUILLORN_WASM_DIR}/engine/libquillorn_engine.a)
if(QUILLORN_TESTS)
  list(APPEND wasm_targets quillorn_determinism)
  list(APPEND wasm_byproducts ${QUILLORN_WASM_HARNESS})
endif()
set(wasm_args -DCMAKE_BUILD_TYPE=Release -DQUILLORN_ASSERTS=${QUILLORN_ASSERTS} -DQUILLORN_BENCHMARKS=OFF
              -DQUILLORN_TESTS=${QUILLORN_TESTS}
              -DCMAKE_CROSSCOMPILING_EMULATOR=${QUILLORN_NODE}|--no-experimental-fetch)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(JOIN CMAKE_CXX_COMPILER_LAUNCHER | launcher)
  list(APPEND wasm_args -DCMAKE_CXX_COMPILER_LAUNCHER=${launcher})
endif()

include(ExternalProject)
ExternalProject_Add(quillorn_wasm
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${QUILLORN_WASM_DIR}
  LIST_SEPARATOR |
  CONFIGURE_COMMAND ${QUILLORN_EMCMAKE} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR} ${wasm_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${wasm_targets}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${wasm_byproducts})

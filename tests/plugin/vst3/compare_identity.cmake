# Runs the factory inspector on the bundle and requires its print-out to equal the
# expected identity, line for line.
execute_process(COMMAND ${INSPECT} ${BUNDLE} OUTPUT_VARIABLE printed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the inspector failed (${result}) on ${BUNDLE}:\n${printed}")
endif()
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "the factory differs.\nexpected:\n${expected}\nprinted:\n${printed}")
endif()
message(STATUS "factory identity as expected:\n${printed}")

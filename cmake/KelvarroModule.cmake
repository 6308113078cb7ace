# Shared helpers for the module CMakeLists.

# kelvarro_program_file(<target>)
# A binary of the program folder. It finds libraries beside itself and nowhere
# else: no empty or relative search-path entry, which the loader would read as
# the current folder, in the build tree as once installed. It is recorded under
# the name of the file it makes, so the window can depend on it by that name.
function(kelvarro_program_file target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  get_target_property(file ${target} OUTPUT_NAME)
  if(NOT file)
    set(file ${target})
  endif()
  set_property(GLOBAL PROPERTY KELVARRO_PROGRAM_FILE_${file} ${target})
endfunction()

# kelvarro_add_shared_library(<target> OUTPUT_NAME <name> EXPORT_MAP <file> SOURCES ...)
# A shared library of the program folder, loaded by absolute path at run time.
# It exports exactly the functions its version script names: visibility alone
# leaves the C++ runtime's unique inline objects in the dynamic symbol table.
function(kelvarro_add_shared_library target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;EXPORT_MAP" "SOURCES" ${ARGN})
  if(NOT ARG_EXPORT_MAP)
    message(FATAL_ERROR "${target}: a program-folder library needs an EXPORT_MAP")
  endif()
  get_filename_component(map ${ARG_EXPORT_MAP} ABSOLUTE)
  add_library(${target} SHARED ${ARG_SOURCES})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "lib" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${KELVARRO_BIN_DIR})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  kelvarro_program_file(${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${KELVARRO_INSTALL_DIR})
endfunction()

# kelvarro_add_test(<target> [OWN_MAIN] SOURCES ... LIBS ... [ENV var=value ...] [LABELS ...])
# A GoogleTest executable outside the program folder, each test case a ctest
# test named after the module prefix of <target>.
function(kelvarro_add_test target)
  if(NOT KELVARRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELVARRO_TEST_BIN_DIR})
  target_compile_definitions(${target} PRIVATE
    KELVARRO_BIN_DIR="${KELVARRO_BIN_DIR}"
    KELVARRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KELVARRO_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  set(env QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ${ARG_ENV})
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    TEST_LIST ${target}_TESTS
    DISCOVERY_MODE PRE_TEST)
  # List-valued properties do not survive gtest_discover_tests' PROPERTIES, so
  # they are set by a script ctest runs after the discovered tests are added.
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${properties_file}
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${env}\" LABELS \"${ARG_LABELS}\" TIMEOUT 600)\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# Precompiles the headers in cmake/pch/ (common.hpp, then each named one: tests, qt_core,
# qt_widgets) for the C++ files of a target. Most of a file's compile time goes into parsing the
# same standard, GoogleTest and Qt headers; a target of several files parses them once. A target
# of few files would spend more on the precompiled header than it saves, so those keep none.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off (to check that every file includes what it
# uses).
function(kestrove_precompile target)
  # GCC before 13 does not keep `#pragma GCC diagnostic` in a precompiled header: the false
  # warnings that the standard library silences that way would come back in our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  foreach(name common ${ARGN})
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${name}.hpp>")
  endforeach()
  # clang refuses a precompiled header older than the headers in it, and one that ccache restores
  # carries the time of its first build. ccache hashes the headers' content: nothing stale comes.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

# Test code runs once per build, and optimising it took about half of its compile time: a test
# binary's own files are compiled without optimisation. The code under test, in the libraries it
# links, keeps the build's own level.
function(kestrove_test_code target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-O0>")
  endif()
endfunction()

# Links a test binary or fuzz target with lld where it is installed: these are the biggest links
# of the build (hundreds of megabytes with debug information), and lld takes a third of the time
# of the default linker on them. Programs that are shipped keep the default linker.
function(kestrove_link_fast target)
  if(KESTROVE_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# Most of the build's time goes into parsing the same headers again for each small file; a unity
# build compiles a few files of one target as one unit, so file-local helpers and aliases need
# names no other file of the target gives to something else.
function(kestrove_unity target)
  if(KESTROVE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${KESTROVE_UNITY_BATCH})
  endif()
endfunction()

# One static library per folder: sources under src/, public headers under include/,
# and every *_test.cpp beside the sources goes into the folder's one test binary.
function(kestrove_library target dir)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources OR ARG_EXTRA_SOURCES)
    add_library(${target} STATIC ${sources} ${ARG_EXTRA_SOURCES})
    target_include_directories(${target} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    kestrove_precompile(${target})
    kestrove_unity(${target})
  else()
    # A library whose subsystem has not landed yet: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(KESTROVE_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${dir}/src)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    kestrove_precompile(${target}_tests tests)
    kestrove_unity(${target}_tests)
    kestrove_test_code(${target}_tests)
    kestrove_link_fast(${target}_tests)
    target_compile_definitions(${target}_tests PRIVATE
      KESTROVE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KESTROVE_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tools/macos")
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${KESTROVE_UNIT_TEST_TIMEOUT}
        ENVIRONMENT "KESTROVE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()

# Embeds a text file into a generated C++ source as a string_view constant.
function(kestrove_embed_text out_var input stem symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${input}")
  # Every embedded file names its bytes `data`: one unit each.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# Sources that must be compiled on their own even in a unity build, each for the reason its
# caller writes beside it (mostly a file-local name that another file of its target also uses).
function(kestrove_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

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
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

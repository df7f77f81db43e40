# The app's views: the pages, cards and windows built from the design kit over the store and its
# models. A library of its own so that the program stays a thin launcher and the views can be
# drawn offscreen in tests. Each area keeps its files in a folder of its own under src/.
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia MultimediaWidgets Widgets)

set(views_dir ${CMAKE_CURRENT_SOURCE_DIR}/views)
file(GLOB_RECURSE views_sources CONFIGURE_DEPENDS ${views_dir}/src/*.cpp)
file(GLOB views_headers CONFIGURE_DEPENDS ${views_dir}/include/KestroveViews/*.hpp)
set(views_tests ${views_sources})
list(FILTER views_sources EXCLUDE REGEX "(_test|views_test_main)\\.cpp$")
list(FILTER views_tests INCLUDE REGEX "(_test|views_test_main)\\.cpp$")

if(views_sources)
  add_library(kestrove_bar_views STATIC ${views_sources} ${views_headers})
  target_include_directories(kestrove_bar_views PUBLIC ${views_dir}/include PRIVATE ${views_dir}/src)
  target_link_libraries(kestrove_bar_views PUBLIC kestrove_bar_kit kestrove_bar_core
                        Qt6::Widgets Qt6::Multimedia Qt6::MultimediaWidgets)
  set_target_properties(kestrove_bar_views PROPERTIES AUTOMOC ON)

  list(LENGTH views_tests views_test_count)
  if(KESTROVE_TESTS AND views_test_count GREATER 1)
    add_executable(kestrove_bar_views_tests ${views_tests})
    target_include_directories(kestrove_bar_views_tests PRIVATE ${views_dir}/src ${core_dir}/src)
    target_link_libraries(kestrove_bar_views_tests PRIVATE kestrove_bar_views GTest::gtest
                          GTest::gmock)
    set_target_properties(kestrove_bar_views_tests PROPERTIES AUTOMOC ON)
    target_compile_definitions(kestrove_bar_views_tests PRIVATE
      KESTROVE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KESTROVE_BIN="$<TARGET_FILE:kestrove>")
    add_dependencies(kestrove_bar_views_tests kestrove kestrove_bar_app)
    gtest_discover_tests(kestrove_bar_views_tests TEST_PREFIX "bar_views." DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT
        "KESTROVE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;QT_QPA_PLATFORM=offscreen;KESTROVE_VIEW_RENDERS=${CMAKE_BINARY_DIR}/view-renders")
  endif()
endif()

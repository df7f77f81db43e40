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
  kestrove_precompile(kestrove_bar_views qt_core qt_widgets)
  # A few files per unit; surfaces/QuickSheets.cpp compiles on its own, as CMake keeps a file
  # with compile definitions of its own (the links below) out of the units.
  kestrove_unity(kestrove_bar_views)

  list(LENGTH views_tests views_test_count)
  if(KESTROVE_TESTS AND views_test_count GREATER 1)
    add_executable(kestrove_bar_views_tests ${views_tests})
    target_include_directories(kestrove_bar_views_tests PRIVATE ${views_dir}/src ${core_dir}/src
                                                       ${kit_dir}/src)
    target_link_libraries(kestrove_bar_views_tests PRIVATE kestrove_test_build_on kestrove_bar_views GTest::gtest
                          GTest::gmock)
    set_target_properties(kestrove_bar_views_tests PROPERTIES AUTOMOC ON)
    kestrove_precompile(kestrove_bar_views_tests qt_core qt_widgets tests)
    kestrove_unity(kestrove_bar_views_tests)
    kestrove_test_code(kestrove_bar_views_tests)
    kestrove_link_fast(kestrove_bar_views_tests)
    target_compile_definitions(kestrove_bar_views_tests PRIVATE
      KESTROVE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KESTROVE_BIN="$<TARGET_FILE:kestrove_test_build>")
    add_dependencies(kestrove_bar_views_tests kestrove kestrove_test_build kestrove_bar_app)
    gtest_discover_tests(kestrove_bar_views_tests TEST_PREFIX "bar_views." DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${KESTROVE_UNIT_TEST_TIMEOUT} ENVIRONMENT
        "KESTROVE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;QT_QPA_PLATFORM=offscreen;KESTROVE_VIEW_RENDERS=${CMAKE_BINARY_DIR}/view-renders")
  endif()
endif()

# The maker's addresses the trust sheet and the settings pages link to: build settings, under
# the reserved example domain until a deployment names its own.
if(TARGET kestrove_bar_views)
  set(KESTROVE_LINK_WEBSITE "https://tessiva.example/kestrove" CACHE STRING
    "The product's web page")
  set(KESTROVE_LINK_RULES "https://code.tessiva.example/kestrove-rules" CACHE STRING
    "The public repository of the core rules")
  set(KESTROVE_LINK_TARV "https://code.tessiva.example/tarv" CACHE STRING
    "The public repository of the TARV protocol")
  # No made-up default: a contact nobody reads is worse than none, so the plans card shows
  # its business column only when a deployment names its mailbox.
  set(KESTROVE_LINK_MAIL "" CACHE STRING
    "The support mailbox for companies as a mailto: link without a subject; empty hides it")
  set_property(SOURCE ${views_dir}/src/surfaces/QuickSheets.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "KESTROVE_LINK_WEBSITE=\"${KESTROVE_LINK_WEBSITE}\""
                        "KESTROVE_LINK_RULES=\"${KESTROVE_LINK_RULES}\""
                        "KESTROVE_LINK_TARV=\"${KESTROVE_LINK_TARV}\""
                        "KESTROVE_LINK_MAIL=\"${KESTROVE_LINK_MAIL}\"")
endif()

# The status item in a real tray: a virtual X display with trayer, clicked through xdotool.
if(TARGET kestrove_bar_views_tests)
  add_test(NAME bar_views.tray_under_x
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tray_under_x.sh
            $<TARGET_FILE:kestrove_bar_views_tests>)
  set_tests_properties(bar_views.tray_under_x PROPERTIES TIMEOUT 120
    ENVIRONMENT "KESTROVE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endif()

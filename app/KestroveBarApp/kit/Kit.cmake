# The design kit: the widgets every page is built from. A library of its own so that the core
# stays on QtCore; it adds Widgets and Svg (for the bundled symbol drawings).
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg Widgets)

set(kit_dir ${CMAKE_CURRENT_SOURCE_DIR}/kit)
file(GLOB kit_sources CONFIGURE_DEPENDS ${kit_dir}/src/*.cpp)
set(kit_tests ${kit_sources})
list(FILTER kit_sources EXCLUDE REGEX "_test\\.cpp$")
list(FILTER kit_tests INCLUDE REGEX "_test\\.cpp$")

qt_add_resources(kit_resources ${kit_dir}/kit.qrc)
add_library(kestrove_bar_kit STATIC ${kit_sources} ${kit_resources})
target_include_directories(kestrove_bar_kit PUBLIC ${kit_dir}/include)
target_link_libraries(kestrove_bar_kit PUBLIC kestrove_bar_core KestroveProtocol kestrove_platform
                      Qt6::Widgets Qt6::Svg Qt6::DBus)
kestrove_precompile(kestrove_bar_kit qt_core qt_widgets)

if(KESTROVE_TESTS AND kit_tests)
  add_executable(kestrove_bar_kit_tests ${kit_tests})
  target_link_libraries(kestrove_bar_kit_tests PRIVATE kestrove_bar_kit GTest::gtest GTest::gmock)
  kestrove_precompile(kestrove_bar_kit_tests qt_core qt_widgets tests)
  kestrove_test_code(kestrove_bar_kit_tests)
  kestrove_link_fast(kestrove_bar_kit_tests)
  gtest_discover_tests(kestrove_bar_kit_tests TEST_PREFIX "bar_kit." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KESTROVE_UNIT_TEST_TIMEOUT} ENVIRONMENT
      "KESTROVE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;QT_QPA_PLATFORM=offscreen;KESTROVE_KIT_RENDERS=${CMAKE_BINARY_DIR}/kit-renders")
endif()

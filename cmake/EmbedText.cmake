# Writes INPUT's bytes into OUTPUT as `extern const std::string_view SYMBOL`, byte for byte.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
# SYMBOL may be qualified (ns::name): split it into namespace and name.
string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${SYMBOL}")
if(qualified)
  set(ns "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
else()
  set(ns "")
  set(name "${SYMBOL}")
endif()
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n"
"namespace {\nconst char data[] = {${bytes} '\\0'};\n}\n"
"namespace ${ns} {\nextern const std::string_view ${name};\nconst std::string_view ${name}(data, ${size});\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

# Writes the Unicode tables that preset names need, from the Unicode data files:
#   cmake -DUNICODE_DATA=UnicodeData.txt -DPROP_LIST=PropList.txt -DOUTPUT=tables.inc -P generate_tables.cmake
# White_Space comes from PropList.txt as code point ranges; the simple
# lower-case mapping (field 13) from UnicodeData.txt as sorted pairs.
cmake_minimum_required(VERSION 3.25)
foreach(var UNICODE_DATA PROP_LIST OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate_tables.cmake needs -D${var}=...")
  endif()
endforeach()

# Thirteen fields before the lower-case mapping: code point plus twelve others.
set(field "[^;]*;")
set(lower_line "^[0-9A-F]+;${field}${field}${field}${field}${field}${field}${field}${field}${field}${field}${field}${field}[0-9A-F]+;")
file(STRINGS "${UNICODE_DATA}" mapped REGEX "${lower_line}")
set(pairs "")
set(pair_count 0)
foreach(line IN LISTS mapped)
  # Each line is itself a list of its fields.
  list(GET line 0 code)
  list(GET line 13 lower)
  string(APPEND pairs "    {0x${code}, 0x${lower}},\n")
  math(EXPR pair_count "${pair_count} + 1")
endforeach()

file(STRINGS "${PROP_LIST}" spaces REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? +; White_Space ")
set(ranges "")
set(range_count 0)
foreach(line IN LISTS spaces)
  string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" span "${line}")
  set(first "${CMAKE_MATCH_1}")
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${first}")
  endif()
  string(APPEND ranges "    {0x${first}, 0x${last}},\n")
  math(EXPR range_count "${range_count} + 1")
endforeach()

# A wrong or truncated file must fail the build, not produce thin tables.
if(pair_count LESS 1000 OR range_count LESS 5)
  message(FATAL_ERROR "unexpected Unicode data: ${pair_count} lower-case mappings, ${range_count} White_Space ranges")
endif()

file(WRITE "${OUTPUT}.part"
  "// Generated at build time from UnicodeData.txt and PropList.txt; do not edit.\n"
  "inline constexpr CodeRange white_space_ranges[] = {\n${ranges}};\n\n"
  "inline constexpr CasePair lower_case_pairs[] = {\n${pairs}};\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")

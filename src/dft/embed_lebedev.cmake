# Turns data/lebedev.txt into a header of one row per line: a "grid N degree D"
# line becomes {'g', N, D, 0, 0}, an orbit-class line its kind and numbers
# ({'1', w}, {'3', w}, {'2', w}, {'b', l, w}, {'c', p, w}, {'d', r, s, w}),
# the numbers copied as written (17 significant digits are exact doubles).
file(STRINGS ${INPUT} lines)
set(rows "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 kind)
  list(LENGTH fields nfields)
  if(kind STREQUAL "grid")
    list(GET fields 1 npoints)
    list(GET fields 3 degree)
    string(APPEND rows "    {'g', ${npoints}.0, ${degree}.0, 0.0},\n")
  elseif(kind MATCHES "^a[123]$" AND nfields EQUAL 2)
    string(SUBSTRING "${kind}" 1 1 digit)
    list(GET fields 1 w)
    string(APPEND rows "    {'${digit}', ${w}, 0.0, 0.0},\n")
  elseif(kind MATCHES "^[bc]$" AND nfields EQUAL 3)
    list(GET fields 1 p)
    list(GET fields 2 w)
    string(APPEND rows "    {'${kind}', ${p}, ${w}, 0.0},\n")
  elseif(kind STREQUAL "d" AND nfields EQUAL 4)
    list(GET fields 1 r)
    list(GET fields 2 s)
    list(GET fields 3 w)
    string(APPEND rows "    {'d', ${r}, ${s}, ${w}},\n")
  else()
    message(FATAL_ERROR "lebedev.txt: unreadable line: ${line}")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/dft/data/lebedev.txt by embed_lebedev.cmake; do not edit.
#pragma once

namespace zam::lebedev_data {

struct Row {
    char kind;
    double v1, v2, v3;
};

inline constexpr Row rows[] = {
${rows}};

} // namespace zam::lebedev_data
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

# Writes every file under INPUT_DIR into OUTPUT, a C++ source that defines
# NAMESPACE::FUNCTION() returning the files as a launcher::ui::PackedSite. Plain byte
# arrays build the same with every compiler, MinGW included.
#   cmake -DINPUT_DIR=... -DOUTPUT=... -DNAMESPACE=... -DFUNCTION=... -P pack_files.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required INPUT_DIR OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "pack_files.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${INPUT_DIR}")
  message(FATAL_ERROR "nothing to pack: ${INPUT_DIR} is not a folder")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*")
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${INPUT_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes a line keeps the generated source readable in a diff tool.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "alignas(16) const unsigned char file${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from ${INPUT_DIR} by cmake/pack_files.cmake; do not edit.
#include \"ui/packed_files.h\"

namespace {
${arrays}
const launcher::ui::PackedFile kFiles[] = {
${table}    {\"\", {}},
};
}  // namespace

namespace ${NAMESPACE} {
const launcher::ui::PackedSite& ${FUNCTION}() {
  static const launcher::ui::PackedSite site{std::span(kFiles, ${index})};
  return site;
}
}  // namespace ${NAMESPACE}
")
# Rewriting an unchanged file would rebuild everything that links it.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")

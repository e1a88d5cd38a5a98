# Writes OUT, a C++ source holding the status page's files (FILES, a list of
# name=type pairs, every one UTF-8 text, read from DIR) as byte arrays, and PageFiles() over them.
set(arrays "")
set(rows "")
set(i 0)
foreach(pair IN LISTS FILES)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 type)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {${bytes}0};\n")
  string(APPEND rows "    {\"/${name}\", \"${type}; charset=utf-8\", {reinterpret_cast<const char*>(kFile${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by status/embed_page.cmake from status/page/; do not edit.
#include \"status/status_page.h\"

namespace vorn {
namespace {
${arrays}const PageFile kFiles[] = {
${rows}};
}  // namespace

std::span<const PageFile> PageFiles() { return kFiles; }

}  // namespace vorn
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

# Writes a C++ source holding the packaged pages' bytes, and the window icon's.
# Called as: cmake -DOUTPUT=<file.cpp> -DPAGES_DIR=<dir> -DPAGES="index.html,icon.svg"
#                  -DWINDOW_ICON=<file.png> -P embed_pages.cmake

# Appends `constexpr unsigned char <symbol>[]` with the file's bytes to
# `body`; sets `size` to the number of bytes.
function(append_bytes file symbol)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR bytes_size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(body "${body}constexpr unsigned char ${symbol}[] = {\n${bytes}};\n" PARENT_SCOPE)
  set(size ${bytes_size} PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" PAGES "${PAGES}")
set(body "// Generated from the packaged pages; do not edit.\n#include \"identity/pages.h\"\n\nnamespace zv {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS PAGES)
  append_bytes("${PAGES_DIR}/${name}" page_${index})
  string(APPEND table "    {\"/${name}\", std::string_view(reinterpret_cast<const char*>(page_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
append_bytes("${WINDOW_ICON}" window_icon)
set(icon_size ${size})
string(APPEND body "} // namespace\n\nconst std::vector<PackagedPage>& packaged_pages() {\n  static const std::vector<PackagedPage> pages{\n${table}  };\n  return pages;\n}\n\n")
string(APPEND body "std::string_view packaged_window_icon() {\n  return {reinterpret_cast<const char*>(window_icon), ${icon_size}};\n}\n\n} // namespace zv\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

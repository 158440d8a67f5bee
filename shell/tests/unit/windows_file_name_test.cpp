/*
 * Runs a table of suggested file names through the function that makes them fit Windows rules,
 * including names that must come back unchanged.
 */
#include <gtest/gtest.h>

#include "page/windows_file_name.h"

namespace zv {
namespace {

TEST(WindowsFileName, KeepsWhatWindowsCanHoldAndMendsTheRest) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // A device name counts in either case and up to the first dot, even with a space before it: "Nul
  // .tar.gz" gains an underscore, "COM10.txt" does not. Trailing dots and spaces go, so "..." is
  // left empty and becomes "download".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"r\xC3\xA9sum\xC3\xA9 'final' 100%.txt", "r\xC3\xA9sum\xC3\xA9 'final' 100%.txt"},
      {"a\\b/c:d*e?f\"g<h>i|j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"notes. . ", "notes"},
      {"...", "download"},
      {"", "download"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul .tar.gz", "_Nul .tar.gz"},
      {"COM1.log", "_COM1.log"},
      {"lpt9", "_lpt9"},
      {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"aux-notes.md", "aux-notes.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_file_name(c.name), c.expected) << c.name;
  }
}

} // namespace
} // namespace zv

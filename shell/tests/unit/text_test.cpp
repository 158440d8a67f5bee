/*
 * Checks the helpers that turn arbitrary bytes into text for a page script: JSON quoting, the
 * status call built around two quoted strings, and the UTF-8 checks. The tests share no state and
 * compare return values only.
 */
#include <gtest/gtest.h>

#include "engine/status.h"
#include "util/json_literal.h"
#include "util/utf8.h"

namespace zv {
namespace {

TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"a\nb\r\tc\b\f", R"("a\nb\r\tc\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"caf\u00e9 \u2014 \u2026 \u2019", "\"caf\u00e9 \u2014 \u2026 \u2019\""},
      {"</script>", R"("</script>")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_literal(c.input), c.expected) << c.input;
  }
}

// The && stops the script before the call when the page defines no zvStatus, so it raises no error
// there.
TEST(StatusScript, GuardsTheHookAndCarriesBothTexts) {
  EXPECT_EQ(status_script("error", "line one\nsaid \"no\" \\ end"),
            R"(window.zvStatus&&window.zvStatus("error","line one\nsaid \"no\" \\ end"))");
  EXPECT_EQ(status_script("", ""), R"(window.zvStatus&&window.zvStatus("",""))");
}

TEST(Utf8, StrictValidation) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"\u00e9\u2026\U0001F600", true},
      {"\xc3", false},             // cut short
      {"\xc0\xaf", false},         // overlong
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // above U+10FFFF
      {"\x80", false},             // stray continuation
      {"\xff", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, which keeps malformed input readable in a failure message.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, BlankMeansUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank_utf8(""));
  EXPECT_TRUE(is_blank_utf8(" \t\v\f\r"));
  EXPECT_TRUE(is_blank_utf8("\u00a0\u2003\u3000\u2028"));
  EXPECT_FALSE(is_blank_utf8(" x "));
  EXPECT_FALSE(is_blank_utf8("\u200b")); // zero-width space is not white space
}

} // namespace
} // namespace zv

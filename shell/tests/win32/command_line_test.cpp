/*
 * Compares quoted text with exact expectations at two levels: a single argument, and a whole
 * cmd.exe line built around a command. No process is started.
 */
#include <gtest/gtest.h>

#include "platform/win32/command_line.h"

namespace zv::win32 {
namespace {

// Backslashes double only before a quote. `C:\my dir\` needs quotes for its space, so its last
// backslash doubles or it would escape the closing one; `C:\dir\` stays bare.
TEST(QuoteArgument, RoundTripsThroughTheRuntimesRules) {
  const struct {
    std::wstring argument;
    std::wstring quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {LR"(C:\Program Files\node.exe)", LR"("C:\Program Files\node.exe")"},
      {LR"(C:\dir\)", LR"(C:\dir\)"},
      {LR"(C:\my dir\)", LR"("C:\my dir\\")"},
      {LR"(say "hi")", LR"("say \"hi\"")"},
      {LR"(a\"b)", LR"("a\\\"b")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;
  }
}

// With /s, cmd drops the first and last quote of what follows /c, so the outer pair goes and the
// command keeps its own, leaving `&` literal.
TEST(CmdCommandLine, QuotesTheCommandSoItsFolderCannotChangeIt) {
  const std::vector<std::wstring> npm_args{L"ci", L"--omit=dev", L"--no-audit", L"--no-fund"};
  const struct {
    std::wstring command;
    std::vector<std::wstring> args;
    // Empty when the command or an argument contains a quote: no line is built.
    std::optional<std::wstring> line;
  } cases[] = {
      {L"npm", npm_args, LR"(C:\W\cmd.exe /d /s /c ""npm" ci --omit=dev --no-audit --no-fund")"},
      {LR"(C:\Program Files\nodejs\npm.cmd)", npm_args,
       LR"(C:\W\cmd.exe /d /s /c ""C:\Program Files\nodejs\npm.cmd" ci --omit=dev --no-audit --no-fund")"},
      {LR"(D:\R&D (x86) ^1\npm.cmd)",
       {L"ci"},
       LR"(C:\W\cmd.exe /d /s /c ""D:\R&D (x86) ^1\npm.cmd" ci")"},
      {L"npm", {L"a b", L"x&y", L""}, LR"(C:\W\cmd.exe /d /s /c ""npm" "a b" "x&y" """)"},
      {LR"(C:\bad"name\npm.cmd)", npm_args, std::nullopt},
      {L"npm", {L"say \"hi\""}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd_command_line(LR"(C:\W\cmd.exe)", c.command, c.args), c.line) << c.command;
  }
}

} // namespace
} // namespace zv::win32

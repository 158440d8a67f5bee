/*
 * These tests pin the JSON text exchanged between page scripts and the shell. Posted text goes
 * through `decode_bridge_request`, `answer_bridge_request` weighs the result against the page's
 * address and the shell's state, and `numbered_bridge_reply` wraps a reply for the way back. The
 * script for the page's side is only searched as text, not run.
 */
#include <gtest/gtest.h>

#include "engine/status.h"
#include "page/bridge.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

TEST(BridgeCodec, DecodesTheCommandAndItsArguments) {
  const struct {
    std::string text;
    std::string command;
    // Compared as JSON text, so a string keeps its quotes and missing `args` reads as `null`. In
    // the `shell_retry` row the raw string holds a JSON escape, which comes out as the UTF-8
    // character itself.
    std::string arguments;
    std::optional<std::string> number;
  } cases[] = {
      {R"({"command":"shell_status","args":null})", "shell_status", "null", {}},
      {R"({"command":"shell_status"})", "shell_status", "null", {}},
      {R"({"command":"shell_open","args":{"what":"node"}})",
       "shell_open",
       R"({"what":"node"})",
       {}},
      {R"({"zvBridge":7,"command":"shell_retry","args":[1,"\u00e9"]})", "shell_retry",
       "[1,\"\u00e9\"]", "7"},
      {R"({"command":"Shell_Status","args":"x","extra":true})", "Shell_Status", R"("x")", {}},
  };
  for (const auto& c : cases) {
    const BridgeRequest request = decode_bridge_request(c.text);
    EXPECT_FALSE(request.malformed) << c.text;
    EXPECT_EQ(request.command, c.command) << c.text;
    EXPECT_EQ(request.arguments, c.arguments) << c.text;
    EXPECT_EQ(request.number, c.number) << c.text;
  }
}

// Whatever a script posts on the channel is read; what is no request is said
// to be none, and keeps its number so that it can be answered.
TEST(BridgeCodec, AnythingElseIsMalformedAndSaysSo) {
  for (const char* text :
       {"", "\"just text\"", "[\"shell_status\"]", "{not json", "null", R"({"args":null})",
        R"({"command":5})", R"({"command":null})", R"({"zvBridge":3,"command":{}})"}) {
    const BridgeRequest request = decode_bridge_request(text);
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(request.malformed) << text;
    EXPECT_NE(request.malformed->find("`command`"), std::string::npos) << text;
  }
  EXPECT_EQ(decode_bridge_request(R"({"zvBridge":3,"command":{}})").number, "3");
  // The number has to be a JSON number: the string "3" is not taken as one, even beside a valid
  // command.
  EXPECT_EQ(decode_bridge_request(R"({"zvBridge":"3","command":"x"})").number, std::nullopt);
}

TEST(BridgeCodec, AnswersForThePackagedPageOnly) {
  auto shell = std::make_shared<Shell>();
  test::FakeToolkit app{shell};
  // The quotes in the message show below that a status reply is escaped as JSON.
  set_status(app, *shell, "error", "said \"no\"");
  const auto ask = [&](const std::optional<Url>& page, std::string_view text) {
    return answer_bridge_request(app, shell, page, decode_bridge_request(text));
  };
  const CommandReply status =
      ask(test::splash_address(), R"({"command":"shell_status","args":null})");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.text, R"(["error","said \"no\""])");

  const CommandReply engine =
      ask(test::engine_address(4395), R"({"command":"shell_open","args":{"what":"node"}})");
  EXPECT_FALSE(engine.ok);
  EXPECT_EQ(engine.text, "page commands are answered only on the shell's own pages");

  const CommandReply unknown = ask(test::splash_address(), R"({"command":"shell_nothing"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "unknown command shell_nothing");

  const CommandReply malformed = ask(test::splash_address(), R"({"command":["shell_retry"]})");
  EXPECT_FALSE(malformed.ok);
  // Covers the engine page's `shell_open` above: it was refused before anything was opened.
  EXPECT_TRUE(app.opened.empty());
  EXPECT_EQ(read_status(*shell).stage, "error"); // no start ran
}

TEST(BridgeCodec, NumberedRepliesCarryTheNumberBack) {
  // A successful reply's text goes in as JSON, unquoted, so "null" becomes a real `null`; an
  // error's text becomes an escaped string. Whole strings are compared, so key order counts too.
  EXPECT_EQ(numbered_bridge_reply("1", {true, R"(["",""])"}),
            R"({"ok":true,"value":["",""],"zvReply":1})");
  EXPECT_EQ(numbered_bridge_reply("2", {true, "null"}), R"({"ok":true,"value":null,"zvReply":2})");
  EXPECT_EQ(numbered_bridge_reply("3", {false, "unknown command \"x\"\n"}),
            R"({"error":"unknown command \"x\"\n","ok":false,"zvReply":3})");
  // The byte 0xFF never occurs in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, instead
  // of making the reply fail.
  EXPECT_EQ(numbered_bridge_reply("4", {false, "bad \xff byte"}),
            "{\"error\":\"bad \xEF\xBF\xBD byte\",\"ok\":false,\"zvReply\":4}");
}

TEST(BridgeCodec, OneScriptBuildsEveryRequest) {
  const std::string script = bridge_script("makeSend()");
  EXPECT_NE(script.find("const send = makeSend();"), std::string::npos);
  // An exact text match: even a change of spacing in the script fails here.
  EXPECT_NE(script.find("send({ command: String(command), args: args === undefined ? null : args "
                        "})"),
            std::string::npos);
  EXPECT_NE(script.find("'shellBridge'"), std::string::npos);
}

} // namespace
} // namespace zv

/*
 * Runs the program twice on one data folder, with a small Node server as the engine, to see what
 * of a page's storage outlives a quit. The page reports what it finds before it writes anything,
 * and the server prints the reports to the bridge log. visit() makes one full run, and last_seen()
 * then gives what the latest page found. The tests check the files and their permissions once the
 * program has stopped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/desktop_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An engine whose page reports what it finds of an earlier visit (cookies,
// localStorage, IndexedDB) as "seen <json>", then stores a lasting cookie, a
// session cookie, localStorage and IndexedDB, and says "stored".
constexpr std::string_view STORING = R"JS(
const http = require('http');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const page = `<!doctype html><body style="background:#fff"><script>
(async () => {
  const db = await new Promise((ok, no) => {
    const open = indexedDB.open('zv', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kept');
    open.onsuccess = () => ok(open.result);
    open.onerror = () => no(open.error);
  });
  const stored = await new Promise((ok) => {
    const get = db.transaction('kept').objectStore('kept').get('value');
    get.onsuccess = () => ok(get.result === undefined ? null : get.result);
    get.onerror = () => ok(null);
  });
  const seen = { cookies: document.cookie, local: localStorage.getItem('value'), indexed: stored };
  await fetch('/report/seen?' + encodeURIComponent(JSON.stringify(seen)));
  document.cookie = 'lasting=yes; max-age=86400; path=/';
  document.cookie = 'session=yes; path=/';
  localStorage.setItem('value', 'yes');
  await new Promise((ok) => {
    const put = db.transaction('kept', 'readwrite');
    put.objectStore('kept').put('yes', 'value');
    put.oncomplete = ok;
  });
  await fetch('/report/stored');
})();
</script>`;
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    setTimeout(() => process.exit(0), 50);
    return;
  }
  if (req.url.startsWith('/report/')) {
    console.log(decodeURIComponent(req.url.slice('/report/'.length)).replace('?', ' '));
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end(page);
}).listen(port, '127.0.0.1');
)JS";

class PageStorage : public test::Desktop {
protected:
  void SetUp() override {
    Desktop::SetUp();
    test::write_file(dir / "bridge.js", STORING);
  }

  // Runs the program until its page has stored everything, then quits it.
  void visit(std::size_t visits) {
    // The visits of a test share this folder, so the second finds what the first left.
    ChildProcess program = start({{"XDG_DATA_HOME", data.string()}});
    // The log runs on across visits, so the count is the total so far: visit(2) waits for the
    // second "stored". The page sends it after its IndexedDB transaction completes, so the quit
    // does not cut that write short.
    ASSERT_TRUE(test::eventually([&] { return log_lines("stored") == visits; }, 90s))
        << bridge_log();
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }

  // Searches from the end, so after two visits it gives the second one's report, without the
  // newline; empty when no page has reported.
  std::string last_seen() {
    const std::string log = bridge_log();
    const auto at = log.rfind("seen ");
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }

  fs::path data = dir / "data";
};

TEST_F(PageStorage, LastingCookiesLocalStorageAndIndexedDbOutliveAQuitSessionCookiesDoNot) {
  visit(1);
  EXPECT_EQ(last_seen(), R"(seen {"cookies":"","local":null,"indexed":null})");
  visit(2);
  // A cookie without max-age or expires ends with its session; max-age=86400 keeps the other for a
  // day.
  EXPECT_EQ(last_seen(), R"(seen {"cookies":"lasting=yes","local":"yes","indexed":"yes"})");

  // One folder for all of a page's storage, the user's alone.
  const fs::path folder = data / "zorvane-desktop";
  EXPECT_TRUE(fs::is_directory(folder / "localstorage"));
  EXPECT_TRUE(fs::is_directory(folder / "databases/indexeddb"));
  // Compared for equality: owner_all is 0700, so any bit for group or others fails.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  bool cookie_file = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The prefix also takes in files SQLite may keep beside a database, such as
    // cookies.sqlite-wal, which can hold the same cookies.
    if (entry.path().filename().string().starts_with("cookies.sqlite")) {
      cookie_file = true;
      EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
          << entry.path();
    }
  }
  // Without this the test would pass with no cookie file at all, as the loop would have checked
  // nothing.
  EXPECT_TRUE(cookie_file);
}

// A data folder left open to others by an earlier version is made private,
// and what it holds stays.
TEST_F(PageStorage, AnOpenDataFolderIsMadePrivateAndKeepsWhatItHolds) {
  visit(1);
  const fs::path folder = data / "zorvane-desktop";
  // Opened to 0755 between the visits, so that the next start has to close it again.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Sets 0644, and throws if the first visit left no such file.
  fs::permissions(folder / "cookies.sqlite", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
  visit(2);
  EXPECT_EQ(last_seen(), R"(seen {"cookies":"lasting=yes","local":"yes","indexed":"yes"})");
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "cookies.sqlite").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace zv

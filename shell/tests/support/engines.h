#pragma once
// Small engine scripts for the supervision tests, each a complete bridge.js.

#include <string_view>

namespace zv::test::engines {

// Serves every GET with 200 and zv-version; reports how it was started.
constexpr std::string_view SERVING = R"JS(
const http = require('http');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
console.log('args ' + JSON.stringify(process.argv.slice(1)));
console.log('cwd ' + process.cwd());
console.log('desktop ' + process.env.ZORVANE_DESKTOP);
console.log('path ' + process.env.PATH);
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    console.log('quit requested');
    setTimeout(() => process.exit(0), 50);
    return;
  }
  res.writeHead(200, {'zv-version': 'test'});
  res.end('engine');
}).listen(port, '127.0.0.1');
)JS";

// Listens at once but answers 503 while it warms up (a first start that
// migrates data, say), until a file "warm" appears in its working folder;
// then serves like SERVING. Each launch logs "engine started".
constexpr std::string_view WARMING = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
http.createServer((req, res) => {
  if (!fs.existsSync('warm')) {
    res.writeHead(503);
    res.end('warming up');
    return;
  }
  res.writeHead(200, {'zv-version': 'test'});
  res.end('engine');
}).listen(port, '127.0.0.1');
)JS";

// Fails at once, the way a broken install does.
constexpr std::string_view CRASHING = R"JS(
console.log('starting');
console.error('Error: Cannot find module \'express\'');
console.error('    at Module._resolveFilename (node:internal/modules/cjs/loader:1)');
console.error('');
console.error('    at Module._load (node:internal/modules/cjs/loader:2)');
console.error('    at require (node:internal/modules/helpers:3)');
console.error('    at bridge.js:2:1');
console.error('Node.js v20');
process.exit(1);
)JS";

// Runs, never listens.
constexpr std::string_view SILENT = R"JS(
console.log('silent engine ' + process.pid);
setInterval(() => {}, 1000);
)JS";

// Accepts connections and never answers; starts a child of its own and
// writes the child's pid to child.pid in its working folder. With a file
// "detach" in that folder, the child runs in a session of its own.
constexpr std::string_view HUNG_WITH_CHILD = R"JS(
const net = require('net');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const child = spawn('sleep', ['600'], { stdio: 'ignore', detached: fs.existsSync('detach') });
const held = [];
net.createServer((socket) => held.push(socket)).listen(port, '127.0.0.1', () => {
  fs.writeFileSync('child.tmp', String(child.pid)); // seen whole or not at all
  fs.renameSync('child.tmp', 'child.pid');
});
)JS";

// SERVING, and a child that starts a grandchild, both outliving a quit of
// the engine itself; their pids go to child.pid and grandchild.pid in the
// working folder once both run. Each launch logs "engine started". With a
// file "detach" in that folder, the child runs in a session of its own; with
// a file "stay", a quit is acknowledged but the engine stays and serves on.
constexpr std::string_view SERVING_WITH_TREE = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const child = spawn('sh', ['-c', 'sleep 600 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild.pid; wait'],
                    { stdio: 'ignore', detached: fs.existsSync('detach') });
fs.writeFileSync('child.tmp', String(child.pid)); // seen whole or not at all
fs.renameSync('child.tmp', 'child.pid');
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    console.log('quit requested');
    if (!fs.existsSync('stay')) setTimeout(() => process.exit(0), 50);
    return;
  }
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<h1>engine</h1>');
}).listen(port, '127.0.0.1');
)JS";

// Serves like SERVING, starts a helper in a session of its own (its pid goes
// to child.pid), and opens its own address in the user's browser the usual
// way, through the desktop's opener: xdg-open, detached and let go, as npm's
// `open` package starts it; with a file "attached" in its working folder,
// in the engine's own group, as a plain spawn does. Each launch logs
// "engine started".
constexpr std::string_view OPENING = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const child = spawn('sleep', ['600'], { stdio: 'ignore', detached: true });
spawn('xdg-open', [`http://127.0.0.1:${port}/`],
      { stdio: 'ignore', detached: !fs.existsSync('attached') }).unref();
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    console.log('quit requested');
    setTimeout(() => process.exit(0), 50);
    return;
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<h1>engine</h1>');
}).listen(port, '127.0.0.1', () => {
  fs.writeFileSync('child.tmp', String(child.pid)); // seen whole or not at all
  fs.renameSync('child.tmp', 'child.pid');
});
)JS";

// Serves like SERVING until a file "trickle" appears in its working folder;
// from then on it still acknowledges a quit request, but stays, and answers
// everything else one byte at a time, `ZV_TRICKLE_MS` apart, for ever.
constexpr std::string_view TRICKLING = R"JS(
const http = require('http');
const fs = require('fs');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const pace = Number(process.env.ZV_TRICKLE_MS || 2000);
const text = 'HTTP/1.0 200 OK\r\nzv-version: trickle\r\nx-pad: ';
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    console.log('quit requested');
    return;
  }
  if (!fs.existsSync('trickle')) {
    res.writeHead(200, {'zv-version': 'test'});
    res.end('engine');
    return;
  }
  let sent = 0;
  const socket = res.socket;
  const drip = setInterval(() => {
    if (socket.destroyed) return clearInterval(drip);
    socket.write(sent < text.length ? text[sent] : 'a');
    sent++;
  }, pace);
}).listen(port, '127.0.0.1');
)JS";

// Serves like SERVING until a request finds a file "hang" in its working
// folder, which it takes away (a later launch serves again). From then on it
// accepts connections and reads what comes, but never answers; it logs the
// first line of each request, and a polite signal, which it ignores.
// While it serves, each page the web view asks for is logged ("page /").
constexpr std::string_view HANGING = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
process.on('SIGTERM', () => console.log('asked to stop'));
let hung = false;
const held = [];
const server = http.createServer((req, res) => {
  if (!hung && fs.existsSync('hang')) {
    fs.unlinkSync('hang');
    hung = true;
  }
  if (hung) {
    console.log('request ' + req.method + ' ' + req.url);
    held.push(res);
    return;
  }
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<body style="background:#fff"><h1>engine</h1></body>');
}).listen(port, '127.0.0.1');
)JS";

// Serves a light page and logs the pages the web view asks for ("page /").
// Asked to quit, it answers only after 600 ms, then leaves by itself 100 ms
// later, saying so first ("leaving by itself").
constexpr std::string_view SLOW_TO_ACKNOWLEDGE = R"JS(
console.log('engine started');
const http = require('http');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    console.log('quit requested');
    setTimeout(() => {
      res.end('{"ok":true}');
      setTimeout(() => { console.log('leaving by itself'); process.exit(0); }, 100);
    }, 600);
    return;
  }
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<body style="background:#fff"><h1>engine</h1></body>');
}).listen(port, '127.0.0.1');
)JS";

// Serves like SERVING. When a file "crash" appears in its working folder it
// starts a worker, stops listening once the worker runs, and exits when the
// worker has taken the port over (its pid goes to worker.pid); the worker
// never answers. The port is free only for the worker's next try, not for the
// time a node process takes to start, which is longer than the shortened
// watchdog would wait. Each page the web view asks for is logged ("page /").
constexpr std::string_view ORPHANING = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const server = http.createServer((req, res) => {
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<body style="background:#fff"><h1>engine</h1></body>');
}).listen(port, '127.0.0.1');
const watch = setInterval(() => {
  if (!fs.existsSync('crash')) return;
  clearInterval(watch);
  fs.unlinkSync('crash');
  spawn(process.execPath, ['-e', `
    const fs = require('fs');
    const take = () => {
      const worker = require('net').createServer(() => {});
      worker.once('error', () => setTimeout(take, 5));
      worker.listen(${port}, '127.0.0.1', () => {
        fs.writeFileSync('worker.tmp', String(process.pid)); // seen whole or not at all
        fs.renameSync('worker.tmp', 'worker.pid');
      });
    };
    fs.writeFileSync('worker.up', '');
    take();
  `], { stdio: 'ignore' });
  const handover = setInterval(() => {
    if (!fs.existsSync('worker.up')) return;
    clearInterval(handover);
    server.close();
    server.closeAllConnections();
    setInterval(() => { if (fs.existsSync('worker.pid')) process.exit(1); }, 5);
  }, 5);
}, 20);
)JS";

} // namespace zv::test::engines

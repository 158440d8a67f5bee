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
// writes the child's pid to child.pid in its working folder.
constexpr std::string_view HUNG_WITH_CHILD = R"JS(
const net = require('net');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const child = spawn('sleep', ['600'], { stdio: 'ignore' });
const held = [];
net.createServer((socket) => held.push(socket)).listen(port, '127.0.0.1', () => {
  fs.writeFileSync('child.pid', String(child.pid));
});
)JS";

// SERVING, and a child that starts a grandchild, both outliving a quit of
// the engine itself; their pids go to child.pid and grandchild.pid in the
// working folder once both run. Each launch logs "engine started".
constexpr std::string_view SERVING_WITH_TREE = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
const child = spawn('sh', ['-c', 'sleep 600 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild.pid; wait'],
                    { stdio: 'ignore' });
fs.writeFileSync('child.pid', String(child.pid));
http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/bridge/quit') {
    res.end('{"ok":true}');
    console.log('quit requested');
    setTimeout(() => process.exit(0), 50);
    return;
  }
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<h1>engine</h1>');
}).listen(port, '127.0.0.1');
)JS";

} // namespace zv::test::engines

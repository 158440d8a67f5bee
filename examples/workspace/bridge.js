#!/usr/bin/env node
'use strict';

// Reference engine for Zorvane Desktop. The shell starts this with
// `--port N`, waits for the port to answer, and shows the page in its window.
// Only Node's standard library is used here so the engine can start even
// before (or without) `npm ci` having populated engine/node_modules.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

// The shell sends this header/value pair on /bridge/quit; nothing else may
// stop the engine over HTTP.
const DESKTOP_MARKER_HEADER = 'x-zorvane';
const DESKTOP_MARKER = 'zorvane-desktop';

// Host names the shell intercepts instead of loading. The page navigates to
// the theme host to hand the shell a title-bar colour.
const THEME_SENTINEL_HOST = 'theme.zorvane.invalid';

const HOST = '127.0.0.1';
const DEFAULT_PORT = 4395;
const VERSION = '1.0.1';
const QUIT_DELAY_MS = 100;

const ENGINE_DIR = path.join(__dirname, 'engine');
const PAGE_FILE = path.join(ENGINE_DIR, 'page.html');

function fail(message, code = 1) {
  process.stderr.write(`zorvane engine: ${message}\n`);
  process.exit(code);
}

function parsePort(argv) {
  let seen = false;
  let raw;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port') {
      seen = true;
      raw = argv[i + 1];
      i++;
    } else if (arg.startsWith('--port=')) {
      seen = true;
      raw = arg.slice('--port='.length);
    }
  }
  if (!seen) return DEFAULT_PORT;
  const port = raw !== undefined && /^\d+$/.test(raw) ? Number(raw) : NaN;
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    fail(`invalid --port value: ${raw === undefined ? '(missing)' : raw}`);
  }
  return port;
}

function desktopFlag() {
  const v = (process.env.ZORVANE_DESKTOP || '').trim().toLowerCase();
  return v !== '' && v !== '0' && v !== 'false' && v !== 'no';
}

// The dependency is only there once the shell has run `npm ci`; a first
// start (or a checkout run by hand) must still serve a page.
function loadGreeting() {
  const builtIn = () => 'Hello from your Zorvane workspace.';
  const modDir = path.join(ENGINE_DIR, 'node_modules', 'zv-greeting');
  if (!fs.existsSync(modDir)) {
    return { greeting: builtIn, source: 'built-in (engine dependencies not installed)' };
  }
  try {
    const mod = require(require.resolve(modDir));
    if (mod && typeof mod.greeting === 'function') {
      return { greeting: mod.greeting, source: 'zv-greeting' };
    }
    return { greeting: builtIn, source: 'built-in (zv-greeting has no greeting())' };
  } catch (err) {
    return { greeting: builtIn, source: `built-in (zv-greeting failed to load: ${err.message})` };
  }
}

function escapeHtml(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const FALLBACK_PAGE = '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
  '<title>Zorvane Workspace</title></head><body><h1 id="heading">{{heading}}</h1>' +
  '<p id="greeting">{{greeting}}</p><p id="where">Running in a browser</p>{{home_link}}</body></html>';

function loadTemplate() {
  try {
    return fs.readFileSync(PAGE_FILE, 'utf8');
  } catch (err) {
    process.stderr.write(`zorvane engine: cannot read ${PAGE_FILE} (${err.code || err.message}); serving a minimal page\n`);
    return FALLBACK_PAGE;
  }
}

function renderPage(template, { heading, greeting, homeLink }) {
  // Replaced in a single pass so text coming from the dependency can never
  // introduce a placeholder of its own.
  const values = {
    heading: escapeHtml(heading),
    greeting: escapeHtml(greeting),
    home_link: homeLink ? '<li><a id="link-home" href="/">Back to start</a><span class="hint">same engine</span></li>' : '',
  };
  return template.replace(/\{\{(\w+)\}\}/g, (m, key) => (key in values ? values[key] : m));
}

const PDF_BODY = Buffer.from([
  '%PDF-1.4',
  '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj',
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj',
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R',
  '  /Resources << /Font << /F1 5 0 R >> >> >> endobj',
  '4 0 obj << /Length 54 >> stream',
  'BT /F1 18 Tf 24 72 Td (Zorvane workspace report) Tj ET',
  'endstream endobj',
  '5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj',
  'trailer << /Root 1 0 R >>',
  '%%EOF',
  '',
].join('\n'), 'latin1');

// --- start -----------------------------------------------------------------

const port = parsePort(process.argv.slice(2));
const inDesktop = desktopFlag();
const { greeting, source: greetingSource } = loadGreeting();
const template = loadTemplate();

if (!template.includes(THEME_SENTINEL_HOST)) {
  process.stderr.write(`zorvane engine: page does not mention ${THEME_SENTINEL_HOST}; title-bar colour will not follow it\n`);
}

function safeGreeting() {
  try {
    return greeting(inDesktop ? 'in Zorvane Desktop' : '');
  } catch {
    return 'Hello from your Zorvane workspace.';
  }
}

const PAGES = {
  '/': { heading: 'Welcome to your workspace', homeLink: false },
  '/index.html': { heading: 'Welcome to your workspace', homeLink: false },
  '/about': { heading: 'About this workspace', homeLink: true },
};

// Rendered once: the template and the greeting do not change while running.
const renderedPages = new Map();
for (const [p, opts] of Object.entries(PAGES)) {
  renderedPages.set(p, Buffer.from(renderPage(template, { ...opts, greeting: safeGreeting() }), 'utf8'));
}

const ownHosts = allowedHosts(port);
let quitting = false;

function send(res, status, headers, body) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(body || '', 'utf8');
  res.writeHead(status, {
    'zv-version': VERSION,
    'Content-Length': buf.length,
    'X-Content-Type-Options': 'nosniff',
    ...headers,
  });
  res.end(buf);
}

function sendJson(res, status, obj, extra = {}) {
  send(res, status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store', ...extra }, JSON.stringify(obj));
}

// Only requests addressed to this engine by its own name are answered. A web
// page elsewhere can point a public name of its own at 127.0.0.1 (DNS
// rebinding); the browser then treats this engine as part of that site and
// lets its scripts read the answers. The Host header still carries the
// rebinding name, so it is refused here.
function allowedHosts(port) {
  return new Set([`localhost:${port}`, `127.0.0.1:${port}`]);
}

function misdirected(res) {
  send(res, 421, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' }, 'Misdirected request\n');
}

function notFound(res) {
  send(res, 404, { 'Content-Type': 'text/plain; charset=utf-8' }, 'Not found\n');
}

function handleQuit(req, res) {
  const marker = req.headers[DESKTOP_MARKER_HEADER];
  if (marker !== DESKTOP_MARKER) {
    req.resume();
    sendJson(res, 403, { ok: false });
    return;
  }
  // Drain the body first: closing a socket with unread request data makes
  // the client see a reset instead of our answer.
  req.resume();
  req.on('end', () => {
    sendJson(res, 200, { ok: true }, { Connection: 'close' });
    res.on('finish', () => setTimeout(() => shutdown('quit requested by the desktop shell'), QUIT_DELAY_MS));
  });
}

const server = http.createServer((req, res) => {
  const host = String(req.headers.host || '').toLowerCase();
  if (!ownHosts.has(host)) {
    req.resume();
    misdirected(res);
    return;
  }
  const url = (() => {
    try {
      return new URL(req.url, `http://${HOST}`);
    } catch {
      return null;
    }
  })();
  if (!url) {
    send(res, 400, { 'Content-Type': 'text/plain; charset=utf-8' }, 'Bad request\n');
    return;
  }
  const pathname = url.pathname;

  if (req.method === 'POST' && pathname === '/bridge/quit') {
    handleQuit(req, res);
    return;
  }

  if (req.method === 'GET' || req.method === 'HEAD') {
    const page = renderedPages.get(pathname);
    if (page) {
      send(res, 200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' }, page);
      return;
    }
    if (pathname === '/files/report.pdf') {
      send(res, 200, {
        'Content-Type': 'application/pdf',
        'Content-Disposition': 'attachment; filename="report.pdf"',
      }, PDF_BODY);
      return;
    }
  }

  req.resume();
  notFound(res);
});

function shutdown(reason) {
  if (quitting) return;
  quitting = true;
  process.stdout.write(`zorvane engine stopping: ${reason}\n`);
  // Keep-alive sockets from the web view would otherwise hold close() open.
  server.close(() => process.exit(0));
  if (typeof server.closeAllConnections === 'function') server.closeAllConnections();
  // Never let a stuck socket keep the shell waiting.
  setTimeout(() => process.exit(0), 500).unref();
}

server.on('error', (err) => {
  if (err.code === 'EADDRINUSE') fail(`port ${port} is already in use`);
  if (err.code === 'EACCES') fail(`not allowed to listen on port ${port}`);
  fail(`cannot listen on ${HOST}:${port}: ${err.message}`);
});

process.on('SIGTERM', () => shutdown('SIGTERM'));
process.on('SIGINT', () => shutdown('SIGINT'));

server.listen(port, HOST, () => {
  process.stdout.write(`zorvane engine listening on ${HOST}:${port} (${inDesktop ? 'desktop' : 'standalone'})\n`);
  process.stdout.write(`zorvane engine greeting: ${greetingSource}\n`);
});

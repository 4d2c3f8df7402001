// The network page in a real browser: Debian's chromium, headless, driven by
// playwright-core, against `tarnvik serve` on a simulated bus. One browser
// and one page for all the steps, which build on each other.
//
// Run: node --test page_test.mjs (TARNVIK_TOOL: the program; CHROMIUM: the
// browser, else chromium on PATH; TARNVIK_SCREENSHOT: a PNG of the page
// is written there).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tool = process.env.TARNVIK_TOOL;
const ioSheet = path.join(here, '..', '..', '..', 'datasheets', 'zandrel_io401.eds');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
  } catch (_) {
    return '';
  }
}

function loadPlaywright() {
  try {
    return createRequire(import.meta.url)('playwright-core');
  } catch (_) {
    return null;
  }
}

const chromiumPath = findChromium();
const playwright = loadPlaywright();
const skip = !tool ? 'TARNVIK_TOOL is not set'
  : !chromiumPath ? 'chromium is not installed (tools/ci/install-deps.sh installs it)'
  : !playwright ? 'playwright-core is not installed (npm ci in tests/web)' : false;
if (skip) console.log(`SKIPPED: ${skip}`);

let server;
let base;
let browser;
let page;

// Starts the tool and waits for the address it prints: [process, base URL].
function startTool(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, [...args, 'serve', '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', chunk => {
      out += chunk;
      const match = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) resolve([child, match[0].slice(0, -1)]);
    });
    child.stderr.on('data', chunk => { err += chunk; });
    child.on('exit', code => reject(new Error(`tarnvik serve ended (${code}): ${err}`)));
  });
}

// Ctrl-C ends it cleanly (under the sanitizers: nothing leaked, no race).
async function stopTool(child) {
  if (!child || child.exitCode !== null) return;
  let err = '';
  child.stderr.on('data', chunk => { err += chunk; });
  const ended = new Promise(resolve => child.once('exit', resolve));
  child.kill('SIGINT');
  assert.equal(await ended, 0, err);
}

async function api(method, url, body) {
  const response = await fetch(base + url, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const data = await response.json();
  assert.ok(response.ok, `${method} ${url}: ${response.status} ${JSON.stringify(data)}`);
  return data;
}

before(async () => {
  if (skip) return;
  [server, base] = await startTool(['--sim-nodes', '2,3', '--sim-node', `5=${ioSheet}`]);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  browser = await playwright.chromium.launch({ executablePath: chromiumPath, headless: true, args });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(20000);
  const problems = [];
  page.on('pageerror', error => problems.push(error.message));
  // Refused requests are part of the steps (the browser notes each); any other error is a fault.
  page.on('console', message => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) problems.push(message.text());
  });
  page.problems = problems;
  await page.goto(base + '/');
});

after(async () => {
  if (browser) await browser.close();
  await stopTool(server);
});

const row = id => `#nodes-table tr[data-node="${id}"]`;

test('the nodes of the bus appear with their states', { skip }, async () => {
  for (const id of [2, 3, 5]) {
    await page.waitForSelector(`${row(id)} .state[data-state="pre-operational"]`);
    assert.match(await page.textContent(`${row(id)} .name`), /Zandrel simulated I\/O device/);
    assert.equal(await page.textContent(`${row(id)} .device-type`), '0x000F0191');
  }
  assert.match(await page.textContent('#connection'), /live/);
  await page.waitForFunction(() => /guarding: answered/.test(document.querySelector('#nodes-table tr[data-node="2"] .watch').textContent));
});

test('stopping a node on the page changes its state in the table', { skip }, async () => {
  await page.click(`${row(3)} button[data-nmt="stop"]`);
  await page.waitForSelector(`${row(3)} .state[data-state="stopped"]`);
  // The node itself says so when it is asked next.
  await page.waitForFunction(() => document.querySelector('#nodes-table tr[data-node="3"] .state').title === 'from guarding');
  assert.equal(await page.textContent(`${row(3)} .state`), 'stopped');
  assert.equal(await page.textContent(`${row(2)} .state`), 'pre-operational');
});

test('writing an object by name on the page changes it in the device', { skip }, async () => {
  await page.click('.tab[data-tab="objects"]');
  await page.selectOption('#object-node', '5');
  await page.waitForSelector('#objects-table tr[data-entry="6200.01"]');
  assert.match(await page.textContent('#object-sheet'), /zandrel_io401\.eds/);
  // By name in the form, with the data sheet's type.
  await page.fill('#object-ref', 'Write output 1h-8h');
  await page.fill('#object-value', '165');
  await page.click('#object-write');
  await page.waitForFunction(() => /written: 165/.test(document.querySelector('#object-result').textContent));
  const read = await api('GET', '/api/nodes/5/objects/0x6200.1');
  assert.equal(read.value, 165);
  // From the dictionary's row, and a value outside the type is refused with its reason.
  const entry = '#objects-table tr[data-entry="6200.02"]';
  await page.fill(`${entry} .new-value`, '300');
  await page.click(`${entry} button.write`);
  await page.waitForFunction(e => document.querySelector(`${e} .value`).classList.contains('error'), entry);
  assert.match(await page.textContent(`${entry} .value`), /300/);
  await page.fill(`${entry} .new-value`, '7');
  await page.click(`${entry} button.write`);
  await page.waitForFunction(e => /written: 7/.test(document.querySelector(`${e} .value`).textContent), entry);
  assert.equal((await api('GET', '/api/nodes/5/objects/0x6200.2')).value, 7);
  // The data sheet keeps a read-only entry from being written ...
  await page.fill('#object-ref', 'Device type');
  await page.fill('#object-value', '1');
  await page.click('#object-write');
  await page.waitForFunction(() => /not writable \(ro\)/.test(document.querySelector('#object-result').textContent));
  // ... and without a data sheet the node's SDO abort is shown with its text.
  await page.selectOption('#object-node', '2');
  await page.waitForFunction(() => /no data sheet for node 2/.test(document.querySelector('#object-sheet').textContent));
  await page.fill('#object-ref', '0x1000');
  await page.fill('#object-type', 'u32');
  await page.click('#object-write');
  await page.waitForFunction(() => /SDO abort 0x06010002/.test(document.querySelector('#object-result').textContent));
  assert.match(await page.textContent('#object-result'), /read only/i);
});

test('a TPDO value appears in the plot', { skip }, async () => {
  await page.click('.tab[data-tab="nodes"]');
  await page.click('button[data-nmt-all="start"]');
  await page.waitForSelector(`${row(5)} .state[data-state="operational"]`);
  await page.click('.tab[data-tab="pdos"]');
  const series = '#pdos-table tr[data-series$="/645/6401.01"]';  // TPDO2 of node 5, 0x285
  await page.waitForSelector(series);
  assert.match(await page.textContent(`${series} td:nth-child(6)`), /Read analogue input 1h/);
  await page.waitForFunction(s => /^-?\d+$/.test(document.querySelector(`${s} .pdo-value`).textContent), series);
  await page.check(`${series} input.plot-choice`);
  await page.waitForFunction(() => Number(document.querySelector('#plot').dataset.points) >= 3);
  // The plot draws the series: its legend names it and shows a value.
  await page.waitForSelector('#plot .u-legend');
  assert.match(await page.textContent('#plot .u-legend'), /node 5 Read analogue input 1h/);
  const first = Number(await page.getAttribute('#plot', 'data-points'));
  await page.waitForFunction(n => Number(document.querySelector('#plot').dataset.points) > n, first);
  if (process.env.TARNVIK_SCREENSHOT) {
    // For the README: an analogue input over some seconds and the PDOs' values.
    await page.waitForFunction(() => Number(document.querySelector('#plot').dataset.points) >= 80);
    await page.setViewportSize({ width: 1000, height: 560 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(300);  // the plot takes the new width at its next draw
    await page.screenshot({ path: process.env.TARNVIK_SCREENSHOT });
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});

test('a simulated emergency appears in the log', { skip }, async () => {
  await api('POST', '/api/nodes/2/sim', { action: 'emcy', code: '0x8110', register: '0x11' });
  await page.waitForSelector('#emcy-count:not([hidden])');
  await page.click('.tab[data-tab="emergencies"]');
  const entry = '#emcy-table tbody tr[data-node="2"][data-code="0x8110"]';
  await page.waitForSelector(entry);
  assert.match(await page.textContent(`${entry} .text`), /CAN overrun/i);
  await page.click('.tab[data-tab="nodes"]');
  assert.match(await page.textContent(`${row(2)} .emergency`), /0x8110/);
});

test('the trace shows the frames, filtered', { skip }, async () => {
  await page.click('.tab[data-tab="trace"]');
  await page.waitForSelector('#trace-table tbody tr');
  await page.fill('#trace-cobid', '0x285');
  await page.dispatchEvent('#trace-cobid', 'change');
  await page.waitForFunction(() => {
    const rows = Array.from(document.querySelectorAll('#trace-table tbody tr'));
    return rows.length > 0 && rows.every(r => r.cells[1].textContent === '285');
  });
  assert.match(await page.textContent('#trace-table tbody tr td:nth-child(5)'), /PDO/i);
  assert.deepEqual(page.problems, []);
});

test('a network boot shows each node\'s boot state and its own', { skip }, async () => {
  // Node 2 as described, node 3 of another vendor, node 4 described and absent.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnvik-page-'));
  const description = path.join(folder, 'net.yml');
  fs.writeFileSync(description, 'master:\n  boot_time: 1000\nnodes:\n' +
    '  io: {node_id: 2, mandatory: true, vendor_id: 0x5A44}\n' +
    '  drive: {node_id: 3, vendor_id: 0x1234}\n' +
    '  absent: {node_id: 4, mandatory: true}\n');
  const [booting, url] = await startTool(['--sim-nodes', '2,3', '--boot', description]);
  const view = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    view.setDefaultTimeout(20000);
    await view.goto(url + '/');
    await view.waitForSelector('#boot-state[data-state="failed"]');
    assert.match(await view.textContent('#boot-state'), /boot failed: .*absent/);
    await view.waitForSelector(`${row(2)} .boot[data-state="operational"]`);
    assert.ok(await view.isVisible(`${row(2)} .boot`));
    assert.match(await view.textContent(`${row(3)} .boot`), /^wrong-identity: .*vendor id/);
    assert.match(await view.textContent(`${row(4)} .boot`), /^missing: absent: not found within the boot time/);
    assert.equal(await view.textContent(`${row(4)} .state`), 'unknown');
  } finally {
    await view.close();
    await stopTool(booting);
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

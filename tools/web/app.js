// The network page of `tarnvik serve`. Everything it shows comes from the
// JSON API under /api and the event stream /api/stream; it loads nothing
// from anywhere else.
'use strict';

(() => {
  const $ = (selector, root = document) => root.querySelector(selector);
  const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const el = (tag, attributes = {}, ...children) => {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'class') element.className = value;
      else if (key === 'text') element.textContent = value;
      else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
      else if (value !== undefined && value !== null && value !== false) element.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) if (child !== null && child !== undefined) element.append(child);
    return element;
  };
  const hex = (value, digits) => value === null || value === undefined ? '–'
    : '0x' + Number(value).toString(16).toUpperCase().padStart(digits, '0');

  // ---- The API --------------------------------------------------------------
  // Writes off the loopback interface need the token the server printed;
  // its address carries it as #token=..., kept for this tab only.
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.get('token')) {
    sessionStorage.setItem('tarnvik-token', fragment.get('token'));
    history.replaceState(null, '', location.pathname);
  }
  const token = () => sessionStorage.getItem('tarnvik-token');

  async function api(method, path, body, options = {}) {
    const headers = {};
    if (token() && method !== 'GET') headers.Authorization = 'Bearer ' + token();
    let payload;
    if (body instanceof Blob || body instanceof ArrayBuffer) {
      headers['Content-Type'] = 'application/octet-stream';
      payload = body;
    } else if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    const response = await fetch(path, { method, headers, body: payload });
    if (options.raw && response.ok) return response;
    const text = await response.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (_) { data = { error: text }; }
    if (!response.ok) {
      const error = new Error((data && data.error) || response.statusText);
      error.status = response.status;
      error.data = data;
      throw error;
    }
    return data;
  }

  function showMessage(text, isError = true) {
    const box = $('#message');
    box.textContent = text;
    box.className = 'message' + (isError ? ' error' : '');
    box.hidden = false;
    clearTimeout(showMessage.timer);
    showMessage.timer = setTimeout(() => { box.hidden = true; }, 8000);
  }

  // ---- Tabs -------------------------------------------------------------------
  for (const button of $$('.tab')) {
    button.addEventListener('click', () => {
      for (const other of $$('.tab')) other.setAttribute('aria-selected', other === button ? 'true' : 'false');
      for (const panel of $$('.panel')) panel.hidden = panel.id !== 'tab-' + button.dataset.tab;
      if (button.dataset.tab === 'objects') loadDictionary();
      if (button.dataset.tab === 'pdos') resizePlot();
    });
  }

  // ---- Nodes ------------------------------------------------------------------
  const nodes = new Map();  // id -> {record, at: when it came (ms)}

  function ageText(ms) {
    if (ms === null || ms === undefined) return '';
    return ms < 1000 ? `${Math.round(ms)} ms ago` : `${(ms / 1000).toFixed(1)} s ago`;
  }

  function watchText(entry) {
    const { record, at } = entry;
    const since = performance.now() - at;
    if (record.heartbeat_age_ms !== null) return 'heartbeat ' + ageText(record.heartbeat_age_ms + since);
    if (record.guarding) {
      const age = record.guarding.age_ms === null ? '' : ' ' + ageText(record.guarding.age_ms + since);
      return record.guarding.state === 'answering' ? 'guarding: answered' + age : 'guarding: no answer';
    }
    return '';
  }

  function nmtButtons(id) {
    const names = [['start', 'start'], ['stop', 'stop'], ['preop', 'pre-op'], ['reset', 'reset'], ['reset-comm', 'reset comm.']];
    return el('td', { class: 'actions' }, ...names.map(([command, label]) =>
      el('button', { 'data-nmt': command, onclick: () => nmt(id, command), text: label })));
  }

  function renderNode(id) {
    const entry = nodes.get(id);
    const tbody = $('#nodes-table tbody');
    let row = $(`tr[data-node="${id}"]`, tbody);
    if (!entry) { if (row) row.remove(); return; }
    const r = entry.record;
    if (!row) {
      row = el('tr', { 'data-node': id },
        el('td', { class: 'id' }), el('td', { class: 'name' }), el('td', { class: 'device-type mono' }),
        el('td', { class: 'identity mono' }), el('td', { class: 'state' }), el('td', { class: 'watch' }),
        el('td', { class: 'emergency' }), el('td', { class: 'boot boot-column', hidden: true }), nmtButtons(id));
      const after = $$('tr', tbody).find(other => Number(other.dataset.node) > id);
      tbody.insertBefore(row, after || null);
    }
    $('.id', row).textContent = r.id;
    $('.name', row).textContent = r.name || '–';
    $('.name', row).title = r.sheet ? 'data sheet: ' + r.sheet : '';
    $('.device-type', row).textContent = hex(r.device_type, 8);
    $('.identity', row).textContent = r.identity
      ? [r.identity.vendor, r.identity.product, r.identity.revision, r.identity.serial].map(v => hex(v, 8)).join(' / ') : '–';
    const state = $('.state', row);
    state.textContent = r.state;
    state.dataset.state = r.state;
    state.title = r.state_from ? 'from ' + r.state_from : '';
    $('.watch', row).textContent = watchText(entry);
    const emergency = r.last_emergency;
    $('.emergency', row).textContent = emergency ? `${hex(emergency.code, 4)} ${emergency.text}` : '–';
    const boot = $('.boot', row);
    boot.textContent = r.boot_state ? r.boot_state + (r.boot_text ? ': ' + r.boot_text : '') : '';
    boot.dataset.state = r.boot_state || '';
    const anyBoot = Array.from(nodes.values()).some(n => n.record.boot_state);
    for (const cell of $$('.boot-column')) cell.hidden = !anyBoot;
    $('#no-nodes').hidden = nodes.size !== 0;
  }

  // The network boot as a whole, when one runs on the port.
  function setBoot(boot) {
    const summary = $('#boot-state');
    summary.hidden = !boot.state;
    summary.dataset.state = boot.state || '';
    summary.textContent = boot.state ? 'boot ' + boot.state + (boot.text ? ': ' + boot.text : '') : '';
  }

  function setNode(record) {
    nodes.set(record.id, { record, at: performance.now() });
    renderNode(record.id);
    updateNodeChoices();
  }

  function setNodes(list) {
    for (const id of Array.from(nodes.keys())) if (!list.some(r => r.id === id)) { nodes.delete(id); renderNode(id); }
    for (const record of list) setNode(record);
    $('#no-nodes').hidden = nodes.size !== 0;
  }

  setInterval(() => {
    for (const [id, entry] of nodes) {
      const cell = $(`#nodes-table tr[data-node="${id}"] .watch`);
      if (cell) cell.textContent = watchText(entry);
    }
  }, 250);

  async function nmt(target, command) {
    try {
      await api('POST', `/api/nodes/${target}/nmt`, { command });
    } catch (error) {
      showMessage(`NMT ${command} to ${target === 'all' ? 'all nodes' : 'node ' + target}: ${error.message}`);
    }
  }
  for (const button of $$('[data-nmt-all]')) button.addEventListener('click', () => nmt('all', button.dataset.nmtAll));
  $('#scan').addEventListener('click', async () => {
    try { setNodes(await api('POST', '/api/scan')); } catch (error) { showMessage('scan: ' + error.message); }
  });

  // ---- Trace ------------------------------------------------------------------
  const kMaxRows = 500;
  let paused = false;
  let pendingFrames = [];
  let seenFrames = 0;

  function parseNumber(text) {
    text = text.trim();
    if (!text) return null;
    const value = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16) : /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
    return Number.isNaN(value) ? NaN : value;
  }

  function frameMatches(frame) {
    const node = parseNumber($('#trace-node').value);
    const kind = $('#trace-kind').value;
    const cobId = parseNumber($('#trace-cobid').value);
    if (node !== null && frame.node !== node) return false;
    if (kind && frame.kind !== kind) return false;
    if (cobId !== null && frame.id !== cobId) return false;
    return true;
  }

  function frameRow(frame) {
    return el('tr', { class: 'kind-' + frame.kind },
      el('td', { text: frame.time.toFixed(6) }),
      el('td', { text: frame.extended ? frame.id.toString(16).toUpperCase().padStart(8, '0') : frame.id.toString(16).toUpperCase().padStart(3, '0') }),
      el('td', { text: `[${frame.dlc}]` }),
      el('td', { text: frame.remote ? 'remote request' : (frame.data.match(/../g) || []).join(' ') }),
      el('td', { text: frame.decoded }));
  }

  function flushFrames() {
    if (paused || pendingFrames.length === 0) return;
    const tbody = $('#trace-table tbody');
    const rows = pendingFrames.filter(frameMatches).slice(-kMaxRows).map(frameRow);
    pendingFrames = [];
    tbody.prepend(...rows.reverse());
    while (tbody.rows.length > kMaxRows) tbody.deleteRow(-1);
  }
  setInterval(flushFrames, 200);

  function addFrame(frame) {
    ++seenFrames;
    if (paused) return;
    pendingFrames.push(frame);
    if (pendingFrames.length > kMaxRows * 4) pendingFrames.splice(0, pendingFrames.length - kMaxRows);
  }
  setInterval(() => { $('#trace-info').textContent = `${seenFrames} frames seen` + (paused ? ' (paused)' : ''); }, 500);

  $('#trace-pause').addEventListener('click', () => {
    paused = !paused;
    $('#trace-pause').textContent = paused ? 'resume' : 'pause';
    pendingFrames = [];
  });
  $('#trace-clear').addEventListener('click', () => { $('#trace-table tbody').replaceChildren(); });
  for (const input of ['#trace-node', '#trace-kind', '#trace-cobid'])
    $(input).addEventListener('change', () => { $('#trace-table tbody').replaceChildren(); });

  // ---- Objects ----------------------------------------------------------------
  let dictionaryNode = null;

  function updateNodeChoices() {
    const select = $('#object-node');
    const ids = Array.from(nodes.keys()).sort((a, b) => a - b);
    const current = Array.from(select.options).map(o => Number(o.value));
    if (ids.join() === current.join()) return;
    const chosen = select.value;
    select.replaceChildren(...ids.map(id => {
      const record = nodes.get(id).record;
      return el('option', { value: id, text: `${id} ${record.name || ''}` });
    }));
    if (ids.includes(Number(chosen))) select.value = chosen;
    if (!$('#tab-objects').hidden) loadDictionary();
  }

  function objectPath(node, reference, files = false) {
    return `/api/nodes/${node}/${files ? 'files' : 'objects'}/` + reference.split('/').map(encodeURIComponent).join('/');
  }

  function resultText(cell, text, isError) {
    cell.textContent = text;
    cell.className = cell.className.replace(/\b(error|ok)\b/g, '').trim() + (isError ? ' error' : ' ok');
  }

  function errorText(error) {
    return error.data && error.data.abort_code ? `SDO abort ${error.data.abort_code}: ${error.data.abort_text}` : error.message;
  }

  async function readObject(node, reference, type, cell) {
    try {
      const query = type ? '?type=' + encodeURIComponent(type) : '';
      const answer = await api('GET', objectPath(node, reference) + query);
      resultText(cell, answer.text, false);
      return answer;
    } catch (error) {
      resultText(cell, errorText(error), true);
      return null;
    }
  }

  async function writeObject(node, reference, type, value, cell) {
    try {
      const body = { value };
      if (type) body.type = type;
      const answer = await api('PUT', objectPath(node, reference), body);
      resultText(cell, 'written: ' + answer.text, false);
      return answer;
    } catch (error) {
      resultText(cell, errorText(error), true);
      return null;
    }
  }

  // Domains and strings as files, with the transfer's progress from the stream.
  const transfers = new Map();
  let transferCount = 0;
  function startTransfer(label) {
    const id = `t${Date.now().toString(36)}-${++transferCount}`;
    transfers.set(id, label);
    $('#transfer').hidden = false;
    $('#transfer-bar').removeAttribute('value');
    $('#transfer-text').textContent = label;
    return id;
  }
  function onProgress(event) {
    const label = transfers.get(event.transfer);
    if (!label) return;
    const bar = $('#transfer-bar');
    if (event.state === 'failed') {
      $('#transfer-text').textContent = `${label}: ${event.error}`;
      transfers.delete(event.transfer);
      return;
    }
    if (event.total) { bar.max = event.total; bar.value = Math.min(event.done, event.total); }
    $('#transfer-text').textContent = `${label}: ${event.done}${event.total ? ' of ' + event.total : ''} bytes` +
      (event.state === 'done' ? ' – done' : '');
    if (event.state === 'done') transfers.delete(event.transfer);
  }

  async function downloadFile(node, reference, cell) {
    const id = startTransfer(`reading ${reference} of node ${node}`);
    try {
      const response = await api('GET', objectPath(node, reference, true) + '?transfer=' + id, undefined, { raw: true });
      const blob = await response.blob();
      const link = el('a', { href: URL.createObjectURL(blob), download: `node${node}-${reference.replace(/[^A-Za-z0-9.]+/g, '_')}.bin` });
      document.body.append(link);
      link.click();
      link.remove();
      resultText(cell, `${blob.size} bytes read`, false);
    } catch (error) {
      transfers.delete(id);
      $('#transfer-text').textContent = errorText(error);
      resultText(cell, errorText(error), true);
    }
  }

  function uploadFile(node, reference, cell) {
    const input = el('input', { type: 'file' });
    input.addEventListener('change', async () => {
      const file = input.files[0];
      if (!file) return;
      const id = startTransfer(`writing ${file.name} to ${reference} of node ${node}`);
      try {
        const answer = await api('PUT', objectPath(node, reference, true) + '?transfer=' + id, file);
        resultText(cell, `${answer.size} bytes written`, false);
      } catch (error) {
        transfers.delete(id);
        $('#transfer-text').textContent = errorText(error);
        resultText(cell, errorText(error), true);
      }
    });
    input.click();
  }

  function limitsText(entry) {
    if (entry.low === null && entry.high === null) return '';
    return `${entry.low ?? ''} … ${entry.high ?? ''}`;
  }

  function objectRow(node, entry) {
    const value = el('td', { class: 'value' });
    const readable = entry.access !== 'wo';
    const writable = ['wo', 'rw', 'rwr', 'rww'].includes(entry.access);
    const reference = entry.entry.replace(/^([0-9A-F]{4})\.([0-9A-F]{2})$/, '0x$1.0x$2');
    const input = writable && !entry.file ? el('input', { class: 'new-value', size: 12, placeholder: entry.default ?? '' }) : null;
    const actions = el('td', { class: 'actions' });
    if (entry.file) {
      if (readable) actions.append(el('button', { text: 'download', onclick: () => downloadFile(node, reference, value) }));
      if (writable) actions.append(el('button', { text: 'upload', onclick: () => uploadFile(node, reference, value) }));
    } else {
      if (readable) actions.append(el('button', { class: 'read', text: 'read', onclick: () => readObject(node, reference, null, value) }));
      if (input) {
        actions.append(input, el('button', { class: 'write', text: 'write', onclick: () => writeObject(node, reference, null, input.value, value) }));
        input.addEventListener('keydown', event => { if (event.key === 'Enter') writeObject(node, reference, null, input.value, value); });
      }
    }
    return el('tr', { 'data-entry': entry.entry, 'data-name': entry.name.toLowerCase() },
      el('td', { class: 'mono', text: entry.entry }), el('td', { text: entry.name }), el('td', { text: entry.type }),
      el('td', { text: entry.access }), el('td', { class: 'mono', text: entry.default ?? '' }),
      el('td', { class: 'mono', text: limitsText(entry) }), value, actions);
  }

  async function loadDictionary() {
    const node = Number($('#object-node').value);
    if (!node || node === dictionaryNode) return;
    dictionaryNode = node;
    const tbody = $('#objects-table tbody');
    tbody.replaceChildren();
    try {
      const dictionary = await api('GET', `/api/nodes/${node}/objects`);
      if (dictionaryNode !== node) return;
      $('#object-sheet').textContent = dictionary.sheet ? 'data sheet: ' + dictionary.sheet
        : `no data sheet for node ${node} (--eds ${node}=FILE): objects by index, with a type`;
      const rows = [];
      for (const object of dictionary.objects) {
        if (object.entries.length > 1 || object.object_type !== 'VAR')
          rows.push(el('tr', { class: 'object-heading' }, el('td', { class: 'mono', text: hex(object.index, 4).slice(2) }),
            el('td', { colspan: 7, text: `${object.name} (${object.object_type})` })));
        for (const entry of object.entries) rows.push(objectRow(node, entry));
      }
      tbody.append(...rows);
      filterObjects();
    } catch (error) {
      $('#object-sheet').textContent = error.message;
    }
  }
  $('#object-node').addEventListener('change', loadDictionary);

  function filterObjects() {
    const words = $('#object-filter').value.trim().toLowerCase();
    for (const row of $$('#objects-table tbody tr[data-entry]'))
      row.hidden = words !== '' && !row.dataset.name.includes(words) && !row.dataset.entry.toLowerCase().includes(words);
  }
  $('#object-filter').addEventListener('input', filterObjects);

  $('#object-read').addEventListener('click', () =>
    readObject(Number($('#object-node').value), $('#object-ref').value.trim(), $('#object-type').value.trim(), $('#object-result')));
  $('#object-write').addEventListener('click', () =>
    writeObject(Number($('#object-node').value), $('#object-ref').value.trim(), $('#object-type').value.trim(),
      $('#object-value').value, $('#object-result')));
  $('#object-form').addEventListener('submit', event => event.preventDefault());

  // ---- Process data and the plot ----------------------------------------------
  const kPlotSeconds = 60;
  const pdoRows = new Map();   // "node/cob/key" -> value cell
  const plotted = new Map();   // series key -> {label, points: [[t, v]]}
  let plot = null;
  let plotDirty = false;
  const havePlot = typeof window.uPlot === 'function';
  $('#plot-missing').hidden = havePlot;

  function seriesKey(pdo, value) { return `${pdo.node}/${pdo.cob_id}/${value.key}`; }
  // Rows by node, its transmit PDOs before its receive PDOs.
  function seriesOrder(pdo, value) {
    const pad = (n, w) => String(n).padStart(w, '0');
    return `${pad(pdo.node, 3)}-${pdo.pdo.startsWith('T') ? 0 : 1}-${pad(pdo.cob_id, 10)}-${value.key}`;
  }

  function addPdoRow(pdo, value) {
    const key = seriesKey(pdo, value);
    const label = `node ${pdo.node} ${value.name || value.key}`;
    const box = el('input', { type: 'checkbox', class: 'plot-choice', 'data-series': key });
    box.addEventListener('change', () => {
      if (box.checked) plotted.set(key, { label, points: [] });
      else plotted.delete(key);
      rebuildPlot();
    });
    const cell = el('td', { class: 'pdo-value mono' });
    const order = seriesOrder(pdo, value);
    const row = el('tr', { 'data-series': key, 'data-order': order }, el('td', {}, box), el('td', { text: pdo.node }), el('td', { text: pdo.pdo }),
      el('td', { class: 'mono', text: hex(pdo.cob_id, 3) }), el('td', { class: 'mono', text: value.key }),
      el('td', { text: value.name || '' }), cell);
    const tbody = $('#pdos-table tbody');
    const after = $$('tr', tbody).find(other => other.dataset.order > order);
    tbody.insertBefore(row, after || null);
    pdoRows.set(key, cell);
    return cell;
  }

  function onPdo(pdo) {
    for (const value of pdo.values) {
      const key = seriesKey(pdo, value);
      const cell = pdoRows.get(key) || addPdoRow(pdo, value);
      cell.textContent = value.text;
      const series = plotted.get(key);
      if (series && value.value !== null) {
        series.points.push([pdo.time, value.value]);
        const oldest = pdo.time - kPlotSeconds;
        while (series.points.length && series.points[0][0] < oldest) series.points.shift();
        plotDirty = true;
      }
    }
  }

  function plotData() {
    const times = new Set();
    for (const series of plotted.values()) for (const [t] of series.points) times.add(t);
    const x = Array.from(times).sort((a, b) => a - b);
    const index = new Map(x.map((t, i) => [t, i]));
    const columns = [x];
    for (const series of plotted.values()) {
      const y = new Array(x.length).fill(null);
      for (const [t, v] of series.points) y[index.get(t)] = v;
      columns.push(y);
    }
    return columns;
  }

  function plotSize() {
    const area = $('#plot-area');
    return { width: Math.max(300, area.clientWidth - 10), height: 280 };
  }

  const colours = ['#1f6feb', '#d1242f', '#1a7f37', '#9a6700', '#8250df', '#bf3989', '#0a7a8a', '#57606a'];
  function rebuildPlot() {
    if (plot) { plot.destroy(); plot = null; }
    $('#plot-hint').hidden = plotted.size !== 0;
    $('#plot').dataset.series = plotted.size;
    $('#plot').dataset.points = 0;
    if (!havePlot || plotted.size === 0) return;
    const series = [{ label: 'time (s)' }];
    let i = 0;
    for (const entry of plotted.values())
      series.push({ label: entry.label, stroke: colours[i++ % colours.length], width: 2, spanGaps: true });
    plot = new window.uPlot({ ...plotSize(), series, scales: { x: { time: false } }, axes: [{ label: 'seconds' }, { size: 70 }] },
      plotData(), $('#plot'));
  }

  function resizePlot() { if (plot) plot.setSize(plotSize()); }
  window.addEventListener('resize', resizePlot);

  setInterval(() => {
    if (!plotDirty) return;
    plotDirty = false;
    const data = plotData();
    $('#plot').dataset.points = data[0].length;
    if (plot) plot.setData(data);
  }, 250);

  async function loadPdos() {
    for (const pdo of await api('GET', '/api/pdos')) {
      for (const entry of pdo.mapping) {
        const value = { key: entry.key, name: entry.name };
        if (!pdoRows.has(seriesKey(pdo, value))) addPdoRow({ node: pdo.node, pdo: pdo.pdo, cob_id: pdo.cob_id }, value);
      }
      if (pdo.last) onPdo(pdo.last);
    }
  }

  // ---- Emergencies ----------------------------------------------------------
  const seenEmergencies = new Set();
  let unseenEmergencies = 0;

  function onEmergency(emergency) {
    if (seenEmergencies.has(emergency.sequence)) return;
    seenEmergencies.add(emergency.sequence);
    const time = new Date(emergency.wall_time * 1000);
    const row = el('tr', { 'data-node': emergency.node, 'data-code': hex(emergency.code, 4) },
      el('td', { text: time.toLocaleTimeString() + '.' + String(time.getMilliseconds()).padStart(3, '0') }),
      el('td', { text: emergency.node }), el('td', { class: 'mono code', text: hex(emergency.code, 4) }),
      el('td', { class: 'mono', text: hex(emergency.register, 2) }), el('td', { class: 'text', text: emergency.text }),
      el('td', { class: 'mono', text: emergency.extra }));
    $('#emcy-table tbody').prepend(row);
    $('#no-emcy').hidden = true;
    if ($('#tab-emergencies').hidden) {
      ++unseenEmergencies;
      $('#emcy-count').textContent = unseenEmergencies;
      $('#emcy-count').hidden = false;
    }
  }
  $('[data-tab="emergencies"]').addEventListener('click', () => {
    unseenEmergencies = 0;
    $('#emcy-count').hidden = true;
  });
  $('#emcy-clear').addEventListener('click', () => {
    $('#emcy-table tbody').replaceChildren();
    $('#no-emcy').hidden = false;
  });

  // ---- The stream -------------------------------------------------------------
  // Opened first, then the state loaded: what changes meanwhile comes as an
  // event, and events carry whole records.
  function connect() {
    const socket = new WebSocket(`ws://${location.host}/api/stream`);
    const status = $('#connection');
    socket.addEventListener('message', async message => {
      const event = JSON.parse(message.data);
      switch (event.type) {
        case 'hello':
          status.textContent = 'live';
          status.className = 'connection up';
          $('#port-name').textContent = `${event.info.port}${event.info.simulated ? ' (simulated)' : ''}`;
          $('#trace-info').title = 'the trace shows ' + event.info.trace;
          try {
            setNodes(await api('GET', '/api/nodes'));
            setBoot(await api('GET', '/api/boot'));
            for (const emergency of await api('GET', '/api/emergencies')) onEmergency(emergency);
            await loadPdos();
          } catch (error) { showMessage(error.message); }
          break;
        case 'frame': addFrame(event); break;
        case 'node': setNode(event.node); break;
        case 'nodes': setNodes(event.nodes); break;
        case 'boot': setBoot(event.boot); break;
        case 'emergency': onEmergency(event.emergency); break;
        case 'pdo': onPdo(event.pdo); break;
        case 'progress': onProgress(event); break;
        case 'dropped': showMessage(`the page fell behind: ${event.frames} frames were not shown`, false); break;
        default: break;
      }
    });
    socket.addEventListener('close', () => {
      status.textContent = 'disconnected, retrying…';
      status.className = 'connection down';
      setTimeout(connect, 1000);
    });
  }
  connect();
})();

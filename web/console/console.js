// The console page of tzr4417.cgi: reads parameters into a table, writes
// one, and shows which parameters changed with the write. A plain script
// with no build step. Everything the program sends reaches the page as text,
// never as HTML: values come from the daemon unchecked.
'use strict';

// Addresses are built on the page's origin: one that holds a user name and
// password (http://user:pass@...) cannot be fetched from.
const HERE = location.origin + location.pathname;
const PROGRAM = new URL('/cgi-bin/tzr4417.cgi', HERE);
// The web server asks for a password only with this header (or the browser's
// own word on where a request comes from): a foreign page cannot make the
// browser send it. The password is the browser's: a user name and password
// in the page's address are never sent, since a foreign page could open the
// console with wrong ones and spend the owner's failed logins.
const HEADERS = {'X-Tzr4417-Console': '1'};
// Nor does the page keep them: its relative links would carry them on.
const ADDRESS = new URL(document.URL);
// Leaving, it reads nothing: a read sent before the page comes back would be one more request.
const LEAVING = Boolean(ADDRESS.username || ADDRESS.password);
if (LEAVING) location.replace(location.origin + location.pathname + location.search);
const NET = '/configuration/network/';
// A write of one of these can move the appliance to another address.
const MOVES = new Set([NET + 'ip_addr', NET + 'subnet_mask', NET + 'dhcp']);
const FIRST_ROWS = ['ip_addr', 'subnet_mask', 'broadcast_addr', 'gateway'].map((name) => NET + name);
const STATUS_TEXT = {
  400: '400 Bad Request: the program found no parameter name to read.',
  401: '401: the web server wants a user name and password: log in (the link below), then try again.',
  403: '403 Forbidden: the web server refused the request (sent without the console\'s header, ' +
    'from another site, or to a host name it does not serve).',
  413: '413: the request is larger than the web server accepts.',
  429: '429: too many wrong passwords from this address or for this user name; the web server takes ' +
    'none for a while (Retry-After says how long).',
};

const $ = (id) => document.getElementById(id);
let known = []; // The appliance's parameter names, from parameters.conf.
const rows = new Map(); // Parameter name -> its row in the table.

// An outcome the page explains; `raw` is the reply's text, shown as it came,
// `status` that of a reply the program itself wrote.
class Problem extends Error {
  constructor(message, raw = '', status = 0) {
    super(message);
    this.raw = raw;
    this.status = status;
  }
}

// One request to the program; the text of a 200 reply, or a Problem.
async function call(fields) {
  let response;
  let text;
  try {
    response = await fetch(PROGRAM, {method: 'POST', headers: HEADERS, body: new URLSearchParams(fields),
      cache: 'no-store'});
    text = await response.text();
  } catch (error) {
    throw new Problem(`No reply: the request failed before a whole answer arrived (${error.message}). ` +
      'The web server is down, or it closed the connection without a byte, as busybox httpd ' +
      'does when the program writes nothing.');
  }
  if (response.status === 200) return text;
  // A web server's own error page is HTML; the program writes none.
  const page = (response.headers.get('content-type') || '').includes('html');
  const raw = page ? pageText(text) : text;
  if (response.status === 500 && page) {
    throw new Problem('500 Internal Server Error from the web server: the program wrote nothing ' +
      '(did it crash?).', raw);
  }
  if (response.status === 500) {
    throw new Problem('500 Internal Server Error' + (raw.trim() ? `: ${raw.trim()}` :
      ' with no text: the configuration daemon did not answer.'), raw, 500);
  }
  $('login').hidden = response.status !== 401;
  const status = STATUS_TEXT[response.status] || `Unexpected status ${response.status} ${response.statusText}.`;
  throw new Problem(status, raw, response.status);
}

// An HTML page as its text, a line per block.
function pageText(text) {
  const lines = new DOMParser().parseFromString(text, 'text/html').body.textContent.split('\n');
  return lines.map((line) => line.trim()).filter(Boolean).join('\n');
}

// The program answers a write it refuses itself (a name or value the daemon's
// command line cannot take) as barely as an unreachable daemon: a read tells
// which.
async function explainFailedWrite(problem, name, value) {
  if (problem.status !== 500) return problem;
  const text = problem.raw.trim();
  if (!text && !await call({read: name}).then(() => true, () => false)) return problem;
  problem.message = '500 Internal Server Error: the write was refused' + (text ? `: ${text}` :
    ', though the daemon answers reads. ' + (/[\s\0]/.test(name) || /[\r\n\0]/.test(value) ?
      'The name holds a blank or a line break, or the value a line break, which the daemon cannot take.' :
      'The connection to the daemon broke during the write.'));
  return problem;
}

const hex = (c) => c.charCodeAt(0).toString(16).padStart(2, '0');

// The program writes raw control bytes of the daemon's values, and quotes in
// the names it lists as invalid, without escaping them: such a reply is not
// JSON. A raw control byte can only stand inside a string, so escaping those
// recovers the reply; anything else cannot be recovered.
function parseReply(text) {
  const line = text.replace(/\r?\n$/, '');
  if (line === '') {
    throw new Problem('The program answered with an empty body: every name in the list was empty.', text);
  }
  try {
    return {data: asObject(JSON.parse(line), text), note: ''};
  } catch (error) {
    if (error instanceof Problem) throw error;
    const control = /[\u0000-\u001f]/.exec(line);
    const why = `The reply is not valid JSON (${error.message})`;
    if (!control) throw new Problem(`${why}.`, text);
    const cause = `a raw control byte 0x${hex(control[0])} at offset ${control.index}, ` +
      'which the program does not escape';
    try {
      const escaped = line.replace(/[\u0000-\u001f]/g, (c) => '\\u00' + hex(c));
      return {data: asObject(JSON.parse(escaped), text),
        note: `The reply is not valid JSON: it holds ${cause}. The values were recovered by escaping such bytes.`};
    } catch (_) {
      throw new Problem(`${why}: it holds ${cause}.`, text);
    }
  }
}

function asObject(value, text) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Problem('The reply is JSON but not an object.', text);
  }
  return value;
}

// Reads `names` in one request.
async function read(names) {
  const text = await call({read: names.join(',')});
  let reply;
  try {
    reply = parseReply(text);
  } catch (problem) {
    if (names.some((name) => /["\\]/.test(name))) {
      problem.message += ' A name asked for holds a double quote or a backslash: the program lists ' +
        'such a name under "invalid" without escaping it.';
    }
    throw problem;
  }
  const {data, note} = reply;
  const invalid = new Set(Array.isArray(data.invalid) ? data.invalid : []);
  const values = new Map();
  for (const name of names) {
    if (typeof data[name] === 'string') values.set(name, data[name]);
  }
  return {values, invalid, note, text};
}

function showMessage(text, kind) {
  $('message').textContent = text;
  $('message').className = kind;
}

// Text as it came, control bytes marked rather than dropped or obeyed; in a
// reply, line breaks are kept as such.
function showText(element, text, lines = false) {
  element.replaceChildren();
  for (const part of text.split(/([\u0000-\u001f])/)) {
    if (part.length === 1 && part < ' ' && !(lines && part === '\n')) {
      const mark = document.createElement('mark');
      mark.textContent = '\\x' + hex(part);
      mark.title = 'raw control byte';
      element.append(mark);
    } else {
      element.append(part);
    }
  }
}

const showRaw = (text) => showText($('reply'), text.replace(/\r?\n$/, ''), true);

function addRow(name) {
  if (rows.has(name)) return rows.get(name);
  const row = $('params').tBodies[0].insertRow();
  row.insertCell().textContent = name;
  row.insertCell();
  const remove = document.createElement('button');
  remove.textContent = '×';
  remove.title = 'Remove from the table';
  remove.addEventListener('click', (event) => {
    event.stopPropagation();
    row.remove();
    rows.delete(name);
  });
  row.insertCell().append(remove);
  row.addEventListener('click', () => {
    $('write-name').value = name;
    $('write-value').value = row.dataset.value ?? '';
    $('write-value').focus();
  });
  rows.set(name, row);
  return row;
}

function clearMarks() {
  for (const row of rows.values()) {
    row.classList.remove('changed');
    row.removeAttribute('title');
  }
}

function fillRow(name, result) {
  const row = addRow(name);
  const value = result.values.get(name);
  if (value === undefined) {
    delete row.dataset.value;
  } else {
    row.dataset.value = value;
  }
  row.classList.toggle('invalid', value === undefined);
  showText(row.cells[1], value ?? (result.invalid.has(name) ?
    'invalid: unknown to the daemon, or not a name it can be sent' : 'no answer'));
}

async function readRows() {
  const names = [...rows.keys()];
  if (names.length === 0) throw new Problem('Add a parameter to read first.');
  const result = await read(names);
  for (const name of names) fillRow(name, result);
  showRaw(result.text);
  const invalid = names.filter((name) => result.invalid.has(name)).length;
  showMessage(result.note || `Read ${names.length} parameters` + (invalid ? `, ${invalid} invalid.` : '.'),
    result.note ? 'warning' : 'ok');
}

// Reads every known parameter and those on screen before and after the
// write: the ones whose value differs changed with it.
async function write(name, value) {
  const watched = [...new Set([...known, ...rows.keys(), name, NET + 'ip_addr', NET + 'dhcp'])];
  const before = await read(watched).catch(() => null);
  const text = await call({write: name, value}).catch(async (problem) => {
    throw await explainFailedWrite(problem, name, value);
  });
  showRaw(text);
  const {data, note} = parseReply(text);
  const after = await read(watched).catch((problem) => {
    problem.message = `Wrote ${name}, but reading the parameters again failed. ${problem.message}`;
    throw problem;
  });

  const changes = $('changes').tBodies[0];
  changes.replaceChildren();
  for (const other of watched) {
    const old = before?.values.get(other);
    const now = after.values.get(other);
    if (before && old === now) continue;
    if (!before && !rows.has(other)) continue;
    fillRow(other, after);
    if (!before) continue;
    rows.get(other).classList.add('changed');
    rows.get(other).title = `was ${old ?? '(no value)'}`;
    const line = changes.insertRow();
    for (const cell of [other, old ?? '(no value)', now ?? '(no value)']) showText(line.insertCell(), cell);
  }
  const count = changes.rows.length;
  $('changes-box').hidden = !count;
  const answer = `Wrote ${data.write ?? name}; the daemon answered ` +
    (data.reply ? `"${data.reply}".` : 'nothing (no error).');
  const summary = !before ? ' The parameters could not be read before the write, so what changed is not known.' :
    count ? ` ${count} parameter${count === 1 ? '' : 's'} changed.` :
      ' It held that value already; nothing else changed.';
  showMessage([note, answer + summary].filter(Boolean).join(' '), note || !before ? 'warning' : 'ok');
  if (MOVES.has(name)) showNewAddress(after);
}

// Once applied, the appliance answers at the address it now holds, and this
// page's address may no longer.
function showNewAddress(after) {
  const address = after.values.get(NET + 'ip_addr');
  if (!address) return;
  const url = `${location.protocol}//${address}${location.port ? ':' + location.port : ''}${location.pathname}`;
  $('moved-link').href = url;
  $('moved-link').textContent = url;
  $('moved-dhcp').hidden = after.values.get(NET + 'dhcp') !== 'yes';
  $('moved').hidden = false;
}

// One action at a time; a Problem lands on the message line with its raw text.
async function run(task) {
  if (document.body.dataset.state === 'busy') return;
  document.body.dataset.state = 'busy';
  for (const button of document.querySelectorAll('button')) button.disabled = true;
  // Nothing from an earlier action may stand under this one's outcome.
  showMessage('Working…', '');
  showRaw('');
  clearMarks();
  $('changes-box').hidden = true;
  $('moved').hidden = true;
  $('login').hidden = true;
  try {
    await task();
  } catch (error) {
    const below = error.raw ? ' The raw reply is below.' : '';
    showMessage(error instanceof Problem ? error.message + below : `Page error: ${error}`, 'error');
    showRaw(error.raw ?? '');
  } finally {
    for (const button of document.querySelectorAll('button')) button.disabled = false;
    document.body.dataset.state = 'idle';
  }
}

async function loadKnown() {
  try {
    const response = await fetch(new URL('parameters.conf', HERE), {cache: 'no-store'});
    if (!response.ok) throw new Error(response.status);
    known = (await response.text()).split('\n').filter((line) => line.startsWith('/'))
      .map((line) => line.split(' ')[0]);
  } catch (_) {
    known = [];
  }
  $('known').replaceChildren(...known.map((name) => new Option(name)));
}

$('add-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const name = $('add-name').value.trim();
  if (!name) return;
  addRow(name);
  $('add-name').value = '';
  run(readRows);
});
$('add-all').addEventListener('click', () => {
  known.forEach(addRow);
  run(readRows);
});
$('read-button').addEventListener('click', () => run(readRows));
$('write-form').addEventListener('submit', (event) => {
  event.preventDefault();
  run(() => write($('write-name').value.trim(), $('write-value').value));
});

if (!LEAVING) run(async () => {
  await loadKnown();
  FIRST_ROWS.forEach(addRow);
  await readRows();
  if (known.length === 0) {
    showMessage('No list of known parameters (parameters.conf beside this page): type names instead.', 'warning');
  }
});

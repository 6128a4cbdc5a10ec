// The shell's own check page: each check paints its cell in a colour of its
// own when it passes (rgb(0, 160, 10 * index)) and red when it fails, so a
// screenshot tells the window test which checks passed.
// Fail colour: rgb(220, 30, 10 * index).
const shell = window.__QUIRA_SHELL__;
const checks = [];

function check(label, run) {
  checks.push({ label, run });
}

const rejection = (promise) =>
  promise.then(
    (value) => { throw new Error('resolved with ' + JSON.stringify(value)); },
    (error) => error,
  );

const expectEqual = (actual, expected) => {
  if (actual !== expected) throw new Error(JSON.stringify(actual) + ' !== ' + JSON.stringify(expected));
};

const waitFor = (predicate, ms) =>
  new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (predicate()) resolve();
      else if (Date.now() - started > ms) reject(new Error('timed out'));
      else setTimeout(poll, 50);
    };
    poll();
  });

const opened = [];
const listening = shell
  ? shell.listen('file-open-request', (e) => opened.push(e.payload))
  : Promise.reject(new Error('no bridge'));

check('the bridge is injected', async () => {
  if (!shell || typeof shell.invoke !== 'function') throw new Error('no bridge');
});
check('a command round-trips through the dispatcher', async () => {
  const startup = await shell.invoke('get_startup_file', {});
  expectEqual(JSON.stringify(startup), '{"action":"open","paths":["first-launch.pdf"]}');
});
check('an unknown command rejects with the plain text', async () => {
  expectEqual(await rejection(shell.invoke('no_such_command', {})), 'Command no_such_command not found');
});
check('a facility outside the permissions is refused', async () => {
  const error = await rejection(shell.invoke('shell:window.set_title', { title: 'x' }));
  expectEqual(error, 'Command shell:window.set_title not allowed from this origin');
});
check('a file not picked in a dialog cannot be read', async () => {
  const error = await rejection(shell.fs.readFile('/etc/hostname'));
  if (typeof error !== 'string' || !error.startsWith('forbidden path: /etc/hostname')) throw new Error(error);
});
check('the version is 0.3.17', async () => {
  expectEqual(await shell.app.getVersion(), '0.3.17');
});
check('eval is blocked by the content-security policy', async () => {
  let blocked = false;
  try { (0, eval)('1'); } catch (e) { blocked = true; }
  expectEqual(blocked, true);
});
check('a navigation away from the app is refused', async () => {
  window.location.href = 'https://example.invalid/';
  await new Promise((resolve) => setTimeout(resolve, 700));
  expectEqual(window.location.protocol, 'velora:');
});
check("a second launch's file reaches the page as an event", async () => {
  await listening;
  await waitFor(() => opened.some((p) => p.paths && p.paths[0] === 'second-launch.pdf'), 15000);
});

let closeRequested = false;
const closing = shell
  ? shell.window.onCloseRequested((request) => {
      request.preventDefault();
      closeRequested = true;
    })
  : Promise.reject(new Error('no bridge'));
check('the close button reaches the page, which keeps the window', async () => {
  await closing;
  await waitFor(() => closeRequested, 15000);
});

let quitRequested = false;
const quitting = shell
  ? shell.listen('app-quit-requested', (e) => { quitRequested = e.payload === null; })
  : Promise.reject(new Error('no bridge'));
check('a quit by the user is announced, and the window stays', async () => {
  await quitting;
  await waitFor(() => quitRequested, 15000);
});

const progress = [];
const progressing = shell
  ? shell.listen('command-progress', (e) => progress.push(e.payload))
  : Promise.reject(new Error('no bridge'));
check("a command's progress reaches the page before its reply", async () => {
  await progressing;
  await shell.invoke('open_pdf', { path: 'first-launch.pdf' });
  await shell.invoke('compress_pdf', { savePath: 'compressed.pdf' });
  // Events that came after the reply are not in the list yet.
  const steps = progress.filter((p) => p.command === 'compress_pdf');
  if (steps.length < 2) throw new Error('before the reply: ' + JSON.stringify(progress));
  const last = steps[steps.length - 1];
  expectEqual(last.current, last.total);
});

function render() {
  const root = document.getElementById('root');
  const title = document.createElement('h1');
  title.textContent = 'Velora shell check';
  const list = document.createElement('ul');
  root.append(title, list);
  return checks.map((c) => {
    const item = document.createElement('li');
    const cell = document.createElement('div');
    cell.className = 'cell';
    const text = document.createElement('span');
    text.textContent = c.label;
    item.append(cell, text);
    list.append(item);
    return { cell, text };
  });
}

const rows = render();
checks.forEach((c, index) => {
  Promise.resolve()
    .then(c.run)
    .then(
      () => { rows[index].cell.style.background = `rgb(0, 160, ${10 * index})`; },
      (error) => {
        rows[index].cell.style.background = `rgb(220, 30, ${10 * index})`;
        rows[index].text.textContent = c.label + ': ' + (error && error.message ? error.message : String(error));
      },
    );
});

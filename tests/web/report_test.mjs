// A report, a copy without secrets and a comparison, made in the viewer out of an archive with hostile names
// and with secrets in every kind of text that a session holds.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';

import { comparedFindings, comparedQuantities } from '../../package/html/js/compare.js';
import { createSecrets, linesOut } from '../../package/html/js/secrets.js';
import { launchBrowser, MARKUP, openViewer, violationsInBoth } from './support/browser.mjs';

const folder = mkdtempSync(join(tmpdir(), 'report_test-'));
after(() => rmSync(folder, { recursive: true, force: true }));

const START = Date.UTC(2026, 9, 20, 6) / 1000;
const at = (seconds) => new Date((START + seconds) * 1000).toISOString().slice(0, 19);
const CORE = `coredumps/core.streamd.41.lobby-cam.${START + 4000}`;

/** None of these may be met, in any case of its letters. */
const SECRETS = ['anna', 'Jörg', 'j%c3%b6rg', 'hunter22', 'geheim99', 'p@ss!w', 'p%40ss', 'tok3n-77', 'tok3n-88', 'more9', 'Zm9vOmJhcjEy', 'lobby-cam', 'nvr7', 'reception', '192.168.7', '192o168o7', 'c0a80709',
  '2001:db8', 'fe80::77', '02a5c41e90b7', '02:a5:c4', '02-a5-c4', '02%3aa5', 'b8a44f', 'firma.at', 'MIIEvQ'];

/** Writes a session; `level` is the load of its second half. */
function makeSession(name, { level, firmware, secret }) {
  const root = join(folder, name);
  const write = (path, text) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  const rows = (path, header, row) => write(`system_monitoring/${path}`,
    `${header}\r\n${Array.from({ length: 400 }, (_, index) => `${at(index * 120).replace('T', ',')},${row(index)}\r\n`).join('')}`);
  rows('monitoring_load/load.csv', 'Date,Time,Load average (1 min),Load average (5 min),Load average (15 min)', (row) => {
    const value = (row < 200 ? 0.5 : level) + row % 7 / 100;
    return `${value},${value},${value}`;
  });
  rows('monitoring_environment/Main_board.csv', 'Date, Time, Temperature (Celsius)', (row) => (40 + row % 3 + (level > 1 && row > 300 ? 51 : 0)).toFixed(2));
  write('Session_Information.txt', `Model Name: ${MARKUP}\nSerial Number: 02A5C41E90B7\nFirmware version: ${firmware}\nIP: 192.168.7.1\n`);
  const log = 'system_monitoring/monitoring_basic';
  write(CORE, '\x7fELF\0\0secret of a process: hunter22');
  if (secret) {
    rows('monitoring_devicetest/devicetest_snapshots.csv', 'date,time,name,address,port,interval,total_pings,total_ping_fails,consecutive_fails,fail_threshold,connected_status',
      (row) => `Reception NVR,192.168.7.9,80,60,${row},0,0,1,1`);
    rows('monitoring_koral/others/anna@anna.csv', 'DATE,TIME,Number of calls,Average process time', () => '3,900');
    rows(`monitoring_environment/${MARKUP.replaceAll(/[/]/g, '_')}.csv`, 'Date, Time, Temperature (Celsius)', () => '41.00');
    write('.signature', 'Serial:02A5C41E90B7\nFolder:/var/spool/storage/SD_DISK/Vandrel_B8A44F112233/20261020_06_00_00\n');
    write(`${log}/Continuous_Syslog.txt`, [
      'streamd[1]: <script>alert(1)</script> from 02:a5:c4:1e:90:b7, also SN02A5C41E90B7 and 02-A5-C4-1E-90-B7', 'sshd[2]: Failed password for invalid user anna from 192.168.7.9 port 22',
      'app[3]: rtsp://Anna:p@ss!w@nvr7/live refused; url=rtsp%3A%2F%2Fanna%3Ap%2540ss!w%40nvr7%2Flive', 'app[3]: {"password":"geheim99","host":"nvr7.firma.at"} as fe80::77: refused',
      'app[3]: geheim99 was used again by Anna on NVR7', 'app[4]: mail to anna.b@firma.at, table entry C0A80709:0050',
      'Vandrel[5]: Creating systemlog trigger rule: token=tok3n-77'].map((words, index) => `${at(index * 60)}.1+00:00 lobby-cam [ ERR     ] ${words}\n`).join(''));
    write(`${log}/HTTP_log.txt`, `[20/Oct/2026:06:00:01 +0000] IPAddress:192.168.7.9 User:Jörg  "GET /tarvo-cgi/x.cgi?pwd=hunter22%26more9&next=%2Fx%3Ftoken%3Dtok3n-88%26b%3D1&name=J%C3%B6rg HTTP/1.1" Process Time:9ms HTTP Status:200\n`
      + '[20/Oct/2026:06:00:02 +0000] IPAddress:2001:db8::5 User:anna  "GET /x?mac=02%3AA5%3AC4%3A1E%3A90%3AB7 HTTP/1.1" Process Time:9ms HTTP Status:401\n');
    write(`${log}/Server_Reports/Server_Report_2026-10-20T061500UTC.txt`, Buffer.from('\ufeffroot.Network.HostName=lobby-cam\r\nroot.FTP.UserName=anna\r\nAuthorization: Basic Zm9vOmJhcjEy\r\n'
      + '-----BEGIN PRIVATE KEY-----\r\nMIIEvQIBADANBg\r\n-----END PRIVATE KEY-----\r\n', 'utf16le'));
    write('system_monitoring/monitoring_metadata/eventlistener.txt', `Timestamp: ${at(300)}.0Z\n topic1 = 'Vandrel'\n topic2 = 'nfd_not_ip192o168o7o9p80'\n`);
    write('network_device_test/Network_Device_Test_Log.txt', 'Tue Oct 20 06:00:00 UTC 2026 Network Device Test: [Reception NVR] Connection failed to host: nvr7.firma.at:80\r\n');
    write('system_monitoring/monitoring_vela_configs/guard/261020_06_00_00.json', '{"user": "Jörg", "url": "http://nvr7.firma.at/?auth=geheim99"}');
    write('notes_of_anna.txt', 'x\n');
    write('system_monitoring/monitoring_snapshots/20261020T060000.jpg', 'anna');
    write('unknown.dat', Buffer.from(Array.from({ length: 4000 }, (_, index) => index * 7 % 256)));
  }
  const archive = join(folder, `${name}.zip`);
  execFileSync('zip', ['-qr', archive, '.'], { cwd: root });
  return archive;
}

/** No secret stands in a text. */
function assertClean(text, what) {
  const low = text.toLowerCase();
  assert.deepEqual(SECRETS.filter((secret) => low.includes(secret.toLowerCase())), [], what);
}

test('a report and a copy have no secrets, a comparison tells what differs', async (t) => {
  const archive = makeSession('Vandrel_02A5C41E90B7', { level: 9, firmware: '11.4.6.3', secret: true });
  const other = makeSession('other', { level: 0.5, firmware: '11.4.7.0' });
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const { page, faults } = await openViewer(browser);
  await page.getByLabel('Archive', { exact: true }).setInputFiles(archive);
  const saved = async (button) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
    const path = join(folder, download.suggestedFilename());
    assertClean(download.suggestedFilename());
    await download.saveAs(path);
    return path;
  };

  await page.getByRole('button', { name: 'Report', exact: true }).click();
  const report = await saved('Save report');
  const html = readFileSync(report, 'utf8');
  assertClean(html, 'report');
  for (const words of ['11.4.6.3', 'reached 9', 'limit: ', 'What happened, 20', 'serial-1', '<svg', 'streamd crashed', '&lt;img src=x']) {
    assert.ok(html.includes(words), words);
  }
  const opened = await openViewer(browser, {}, '', report);
  assert.equal(await opened.page.getByRole('heading', { level: 1 }).count(), 1);
  assert.equal(await opened.page.locator('script, img, iframe, object, a, form, [onerror], [onload]').count(), 0);
  assert.match(await opened.page.locator('meta[http-equiv]').getAttribute('content'), /^default-src 'none'; img-src data:; style-src 'unsafe-inline'$/);
  assert.deepEqual(opened.faults, []);
  assert.deepEqual(await violationsInBoth(opened.page), []);

  const before = readFileSync(archive);
  const copy = await saved('Save a copy without secrets');
  assert.deepEqual(readFileSync(archive), before);
  const unpacked = join(folder, 'unpacked');
  execFileSync('unzip', ['-q', copy, '-d', unpacked]);
  const paths = readdirSync(unpacked, { recursive: true }).filter((path) => statSync(join(unpacked, path)).isFile());
  for (const path of paths) {
    assertClean(`${path}\n${readFileSync(join(unpacked, path), 'utf8')}`, path);
  }
  const left = readFileSync(join(unpacked, 'Left_out.txt'), 'utf8');
  for (const name of [CORE.replace('lobby-cam', 'host-\\d'), '20261020T060000.jpg', 'unknown.dat']) {
    assert.match(left, new RegExp(name));
    assert.ok(!paths.some((path) => new RegExp(`${name}$`).test(path)), name);
  }
  const load = 'system_monitoring/monitoring_load/load.csv';
  assert.equal(readFileSync(join(unpacked, load), 'utf8'), readFileSync(join(folder, 'Vandrel_02A5C41E90B7', load), 'utf8'));
  assert.match(readFileSync(join(unpacked, 'Session_Information.txt'), 'utf8'), /Serial Number: serial-1\nFirmware version: 11\.4\.6\.3\n/);
  // It opens as any archive does, and tells of the crash whose core it left out.
  await page.getByLabel('Archive', { exact: true }).setInputFiles(copy);
  await page.getByRole('table', { name: 'What happened' }).getByRole('row', { name: /streamd crashed/ }).waitFor();
  await page.getByLabel('Archive', { exact: true }).setInputFiles(archive);
  // One stand-in for one thing, wherever it stands.
  const log = readFileSync(join(unpacked, 'system_monitoring/monitoring_basic/Continuous_Syslog.txt'), 'utf8');
  const [, user, address] = /invalid user (user-\d+) from (address-\d+) port/.exec(log);
  assert.ok(log.includes(`//${user}:password-`) && paths.includes(`notes_of_${user}.txt`));
  assert.ok(readFileSync(join(unpacked, 'system_monitoring/monitoring_devicetest/devicetest_snapshots.csv'), 'utf8').includes(`,${address},80,`));

  await page.getByRole('button', { name: 'Compare with …' }).click();
  const card = page.getByRole('region', { name: 'Compare' });
  await card.getByRole('combobox').selectOption('First half and second half');
  await card.getByRole('button', { name: 'Show differences' }).press('Enter');
  const first = card.getByRole('table', { name: 'Quantities that differ' }).getByRole('row').nth(1);
  assert.match(await first.textContent(), /Load average: .*0\.5.*9\.0.*17 times/);
  await card.getByRole('combobox').selectOption('This one and an archive on this computer');
  await card.getByLabel('Archive to compare with').setInputFiles(other);
  await card.getByRole('button', { name: 'Show differences' }).click();
  await card.getByRole('row', { name: /Firmware version 11\.4\.6\.3 11\.4\.7\.0/ }).waitFor();
  assert.match(await card.textContent(), /Found only in A.*Temperature of Main board reached/);
  await card.getByRole('button', { name: /^Load average: 1 min/ }).press('Enter');
  await card.getByRole('heading', { name: 'Load average: 1 min' }).waitFor();
  assert.deepEqual(await card.getByRole('img', { name: /^Chart of both\./ }).evaluate(({ plot }) => [plot.data.length, plot.data[0][0], plot.data[0].at(-1)]), [3, 0, 399 * 120]);
  await page.getByRole('button', { name: 'Report', exact: true }).click();
  await page.getByRole('button', { name: 'Save report' }).waitFor();
  assert.deepEqual(await violationsInBoth(page), []);
  assert.deepEqual(faults, []);
});

test('what is no secret stays, and what can’t be looked through is left out', () => {
  const secrets = createSecrets(['load', 'kernel']);
  const text = ['firmware 10.12.114.1, v1.2.3.4', 'std::string at 08:46:09 on 2026-10-20', 'getty@tty1.service of root', 'the user load ran on localhost, 127.0.0.1 and ::1',
    'kernel: com.tarvo.Storage com/tarvo/Storage x.tar.gz ff:ff:ff:ff:ff:ff'].join('\n');
  secrets.learn(`${text}\nuser=load password=kernel`);
  assert.equal(secrets.hide(text), text.replace('the user load ran', 'the user load ran'));
  assert.deepEqual(secrets.counts(), []);
  const lines = [];
  const reader = linesOut((some) => lines.push(some));
  for (const part of ['a\nb', 'c\n', 'x'.repeat(3e6), 'y\nd\n-----BEGIN X-----\nk', 'ey\n-----END X-----\ne']) {
    reader.add(new TextEncoder().encode(part));
  }
  assert.equal(reader.finish(), true);
  assert.equal(lines.join(''), 'a\nbc\n[a line that is too long was left out]\nd\n[a key or certificate was left out]\ne');
});

test('differences are told by what is usual, not by odd values', async () => {
  const series = (name, value, more = {}) => ({ name, categories: null, times: Array.from({ length: 200 }, (_, row) => row * 60), values: Array.from({ length: 200 }, (_, row) => value(row)), ...more });
  const noise = (row) => 10 + row * 7919 % 13 / 10;
  const states = { categories: ['Running', 'Stopped'] };
  const chart = { id: 'x', title: 'X', rank: 1 };
  const { quantities, only } = await comparedQuantities([{
    chart,
    a: [series('same', noise), series('odd', noise), series('higher', noise), series('peaks', noise), series('fan', () => 0, states), series('gone', noise)],
    b: [series('same', (row) => noise(row + 5)), series('odd', (row) => (row === 7 ? 1e9 : noise(row))), series('higher', (row) => 3 * noise(row)),
      series('peaks', (row) => (row % 8 === 0 ? 60 : noise(row))), series('fan', (row) => Number(row < 150), states), series('gone', () => null)],
  }], [0, 12000], [0, 12000]);
  assert.deepEqual(quantities.filter(({ differs }) => differs).map(({ name, change }) => [name, change]), [['fan', 'Running −75%'], ['higher', '3.0 times'], ['peaks', 'highest: 5.4 times']]);
  assert.deepEqual(only, { a: ['X: gone'], b: [] });
  const finding = (rule, text) => ({ rule, text });
  assert.deepEqual(comparedFindings([finding('crash', 'streamd crashed 3 times'), finding('fan', 'Fan 0 stopped')], [finding('crash', 'streamd crashed 9 times')]),
    { a: [finding('fan', 'Fan 0 stopped')], b: [] });
});

// The nginx front of docs/deploy.md as the deploy test and
// bench/page_join.mjs run it: Debian's nginx.conf and default site, with
// packaging/nginx/chat-server.conf and chat-cluster.conf as they stand but
// for their certificate paths, ports and upstream addresses, and a
// certificate for chat.test made here. Needs root, in a network namespace of
// its own.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { kill, portAccepts, repo, running, start, waitFor } from '../browser/harness.mjs';

export const nginxBin = '/usr/sbin/nginx';

function run(cmd, args) {
  const done = spawnSync(cmd, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${cmd} ${args.join(' ')}:\n${done.stdout}${done.stderr}`);
  return done;
}

// A self-signed certificate for chat.test, and the base64 SHA-256 of its
// public key, which Chromium is told to trust.
export function makeCertificate(dir) {
  const cert = path.join(dir, 'chat.test.pem');
  const key = path.join(dir, 'chat.test.key');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=chat.test', '-addext', 'subjectAltName=DNS:chat.test',
    '-keyout', key, '-out', cert]);
  const spki = new crypto.X509Certificate(fs.readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  return { cert, key, spki: crypto.createHash('sha256').update(spki).digest('base64') };
}

// `text` with each [from, to] replaced; every `from` must be there, so a
// change to the file that the test no longer matches fails here.
function swap(text, pairs, what) {
  for (const [from, to] of pairs) {
    assert.ok(text.includes(from), `${what}: "${from}" not found`);
    text = text.replaceAll(from, to);
  }
  return text;
}

// Debian's nginx.conf, with its pid file, logs and sites-enabled moved into
// the test's directory, and a sites-enabled holding Debian's default site
// and the two files under test.
export function configureNginx(dir, certificate) {
  const sites = path.join(dir, 'sites-enabled');
  fs.mkdirSync(sites);
  const certPaths = [
    ['/etc/ssl/certs/ssl-cert-snakeoil.pem', certificate.cert],
    ['/etc/ssl/private/ssl-cert-snakeoil.key', certificate.key],
  ];
  const site = (name) => fs.readFileSync(path.join(repo, 'packaging/nginx', name), 'utf8');
  fs.copyFileSync('/etc/nginx/sites-available/default', path.join(sites, 'default'));
  fs.writeFileSync(path.join(sites, 'chat-server'), swap(site('chat-server.conf'), certPaths, 'chat-server.conf'));
  // The cluster's site on other ports beside it, so the page's origin has a
  // port that Host must carry through.
  fs.writeFileSync(path.join(sites, 'chat-cluster'), swap(site('chat-cluster.conf'), [
    ...certPaths,
    ['listen 443 ssl;', 'listen 8443 ssl;'], ['listen [::]:443 ssl;', 'listen [::]:8443 ssl;'],
    ['listen 80;', 'listen 8080;'], ['listen [::]:80;', 'listen [::]:8080;'],
    ['10.0.0.11:3001', '127.0.0.1:3001'], ['10.0.0.12:3001', '127.0.0.1:3002'],
  ], 'chat-cluster.conf'));
  const conf = swap(fs.readFileSync('/etc/nginx/nginx.conf', 'utf8'), [
    ['/run/nginx.pid', path.join(dir, 'nginx.pid')],
    ['/var/log/nginx/error.log', path.join(dir, 'error.log')],
    ['/var/log/nginx/access.log', path.join(dir, 'access.log')],
    ['/etc/nginx/sites-enabled/', `${sites}/`],
  ], 'nginx.conf');
  fs.writeFileSync(path.join(dir, 'nginx.conf'), conf);
  // The files as nginx reads them: nothing but the swapped values differs.
  const checked = spawnSync(nginxBin, ['-t', '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')],
    { encoding: 'utf8' });
  assert.equal(checked.status, 0, checked.stderr);
  // Not a warning either (a conflicting server name, a duplicate listen...).
  assert.doesNotMatch(checked.stderr, /\[(warn|emerg|alert)\]/, checked.stderr);
}

// Starts nginx on the configuration in `dir`; it serves on ports 80 and 443
// once this returns.
export async function startNginx(dir) {
  const nginx = start(nginxBin, ['-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log'),
    '-g', 'daemon off;']);
  await waitFor(async () => {
    assert.ok(running(nginx), `nginx exited early:\n${nginx.log}`);
    return portAccepts(443);
  }, 'nginx on port 443');
  return nginx;
}

// Chromium's switches that send chat.test (and other.test) to this machine
// and trust the certificate.
export function chromiumSwitches(certificate) {
  return ['--host-resolver-rules=MAP chat.test 127.0.0.1, MAP other.test 127.0.0.1',
    `--ignore-certificate-errors-spki-list=${certificate.spki}`];
}

export async function stopNginx(nginx) {
  await kill(nginx, 'SIGQUIT');
}

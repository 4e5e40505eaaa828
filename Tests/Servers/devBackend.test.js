// node --test Tests/Servers/devBackend.test.js
// Checks scripts/dev-backend: it fails loudly when it cannot listen, and says where it listens when it can.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'dev-backend');

// A listening socket on a free loopback port (close it to free the port).
function occupy() {
    return new Promise((resolve) => {
        const server = net.createServer();
        server.listen(0, '127.0.0.1', () => resolve(server));
    });
}
async function freePort() {
    const server = await occupy();
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

function run(env) {
    const child = spawn('bash', [script], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
    return { child, exited, stderr: () => stderr };
}

test('a port already taken makes it fail with a message, and leaves nothing running', async () => {
    for (const which of ['CONVEX', 'CLERK']) {
        const taken = await occupy();
        const takenPort = taken.address().port;
        const other = await freePort();
        const ports = which === 'CONVEX' ? { convex: takenPort, clerk: other } : { convex: other, clerk: takenPort };
        const { exited } = run({ QUILLSONG_DEV_CONVEX_PORT: String(ports.convex), QUILLSONG_DEV_CLERK_PORT: String(ports.clerk) });
        const result = await exited;
        taken.close();
        assert.notEqual(result.code, 0, which);
        assert.match(result.stderr, new RegExp(`cannot listen on 127\\.0\\.0\\.1:${takenPort}`), which);
        assert.doesNotMatch(result.stderr, /Convex at/, which);
        // The server that did start was stopped with it: its port is free again.
        await new Promise((resolve, reject) => {
            const probe = net.createServer().once('error', reject);
            probe.listen(other, '127.0.0.1', () => probe.close(resolve));
        });
    }
});

// Port 0 lets each server take a free port itself: a port found free beforehand can be taken by any other
// process (a loopback connection's own end, say) before the server gets to it.
test('once both servers listen it writes the URL and key that reach them', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dev-backend-'));
    const ready = path.join(dir, 'ready');
    const { child, exited, stderr } = run({
        QUILLSONG_DEV_CONVEX_PORT: '0',
        QUILLSONG_DEV_CLERK_PORT: '0',
        QUILLSONG_DEV_READY_FILE: ready,
    });
    let ended = false;
    exited.then(() => (ended = true));
    try {
        for (let i = 0; i < 300 && !ended && !fs.existsSync(ready); i++) await new Promise((r) => setTimeout(r, 100));
        assert.ok(fs.existsSync(ready), `no ready file; the script said: ${stderr()}`);
        const lines = fs.readFileSync(ready, 'utf8');
        const url = /^QUILLSONG_CONVEX_URL=http:\/\/127\.0\.0\.1:(\d+)$/m.exec(lines);
        assert.ok(url);
        const key = /^QUILLSONG_CLERK_PK=pk_test_(\S+)$/m.exec(lines);
        assert.ok(key);
        const clerk = /^127\.0\.0\.1:(\d+)\$$/.exec(Buffer.from(key[1], 'base64').toString());
        assert.ok(clerk);
        assert.notEqual(Number(url[1]), 0);
        assert.notEqual(Number(clerk[1]), 0);
        const answer = await fetch(`http://127.0.0.1:${clerk[1]}/v1/environment?_is_native=true`);
        assert.ok(answer.status < 500);
        // The deployment listens where the URL says.
        await new Promise((resolve, reject) => {
            const socket = net.connect(Number(url[1]), '127.0.0.1', () => socket.end(resolve)).once('error', reject);
        });
    } finally {
        child.kill('SIGTERM');
        await exited;
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

// A fake Clerk Frontend API for Quillsong's tests and local runs, on 127.0.0.1 only.
//
//   node clerk/server.js [--port N] [--key private-key.pem]
//
// --port 0 (the default) picks a free port. Once listening it prints exactly "LISTENING <port>" on stdout;
// everything else goes to stderr. Its issuer and base URL are http://127.0.0.1:<port>, so the matching
// publishable key is "pk_test_" + base64("127.0.0.1:<port>$").
//
// What it serves:
//   /v1/...                       the Frontend API for a native client (fapi.js): environment, client,
//                                 Google OAuth sign-ins, the transfer to a sign-up, session tokens (real
//                                 RS256 JWTs; template "convex" carries aud "convex"), sign-out
//   /fake-oauth/authorize         the fake Google page (oauthPage.js)
//   /.well-known/jwks.json        the public key the tokens are signed with (kid in the JWT header)
//   /.well-known/openid-configuration
//   /_control/...                 the test control channel (control.js)
//
// The key is generated at start unless --key names a PEM file with an RSA private key.

import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { Control } from './control.js';
import { Fapi } from './fapi.js';
import { ClerkHttpError, clerkErrorBody, parseBody, readBody, sendJson } from './http.js';
import { SigningKey } from './keys.js';
import { OAuthPage } from './oauthPage.js';
import { Store } from './store.js';

function parseArgs(argv) {
    const args = { port: 0, key: null };
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        if (a === '--port') args.port = Number(argv[++i]);
        else if (a === '--key') args.key = argv[++i];
        else {
            process.stderr.write(`fake clerk: unknown argument ${a}\n`);
            process.exit(2);
        }
    }
    if (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535) {
        process.stderr.write('fake clerk: --port needs a number\n');
        process.exit(2);
    }
    return args;
}

export function createFakeClerk({ key = null } = {}) {
    const store = new Store();
    const signingKey = new SigningKey(key);
    const oauthPage = new OAuthPage(store);
    const control = new Control(store, oauthPage);
    let fapi = null;
    let baseUrl = null;

    const server = http.createServer(async (req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        let method = req.method.toUpperCase();
        // Browser-style clients send PATCH/PUT/DELETE as POST with _method.
        const override = url.searchParams.get('_method');
        if (method === 'POST' && override) method = override.toUpperCase();
        const ctx = { req, res, url, method, body: {} };
        try {
            ctx.body = parseBody(req, await readBody(req));
            if (url.pathname === '/.well-known/jwks.json' && method === 'GET') {
                sendJson(res, 200, signingKey.jwks());
            } else if (url.pathname === '/.well-known/openid-configuration' && method === 'GET') {
                sendJson(res, 200, {
                    issuer: baseUrl,
                    jwks_uri: `${baseUrl}/.well-known/jwks.json`,
                    authorization_endpoint: `${baseUrl}/fake-oauth/authorize`,
                    response_types_supported: ['code'],
                    subject_types_supported: ['public'],
                    id_token_signing_alg_values_supported: ['RS256'],
                });
            } else if (!(control.handle(ctx) || oauthPage.handle(ctx) || (await fapi.handle(ctx)))) {
                throw new ClerkHttpError(404, 'resource_not_found', 'Not found');
            }
        } catch (err) {
            if (err instanceof ClerkHttpError) {
                if (!res.headersSent) sendJson(res, err.status, clerkErrorBody(err.code, err.message, err.longMessage, err.meta), { ...(ctx.responseHeaders || {}), ...(err.headers || {}) });
            } else {
                process.stderr.write(`fake clerk: internal error: ${err && err.stack}\n`);
                if (!res.headersSent) sendJson(res, 500, clerkErrorBody('internal_clerk_error', 'Internal error'));
            }
        }
        // Paths only: queries may hold nonces, and tokens are never logged.
        process.stderr.write(`fake clerk: ${method} ${url.pathname} -> ${res.statusCode}\n`);
    });

    return {
        store,
        signingKey,
        server,
        listen(port = 0) {
            return new Promise((resolve, reject) => {
                server.once('error', reject);
                server.listen(port, '127.0.0.1', () => {
                    const actual = server.address().port;
                    baseUrl = `http://127.0.0.1:${actual}`;
                    fapi = new Fapi(store, baseUrl, signingKey);
                    resolve(actual);
                });
            });
        },
        get baseUrl() {
            return baseUrl;
        },
        close() {
            return new Promise((resolve) => {
                server.closeAllConnections?.();
                server.close(() => resolve());
            });
        },
    };
}

const isMain = process.argv[1] !== undefined && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href;
if (isMain) {
    const args = parseArgs(process.argv.slice(2));
    const fake = createFakeClerk({ key: args.key });
    fake.listen(args.port).then(
        (port) => process.stdout.write(`LISTENING ${port}\n`),
        (err) => {
            process.stderr.write(`fake clerk: cannot listen: ${err.message}\n`);
            process.exit(1);
        },
    );
    for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => fake.close().then(() => process.exit(0)));
}

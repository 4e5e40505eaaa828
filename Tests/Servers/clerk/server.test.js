// node --test Tests/Servers/clerk/server.test.js
// Checks the fake Clerk on its own: the native sign-in flows, token minting and the control channel.

import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { verifyJwt } from './keys.js';
import { createFakeClerk } from './server.js';

let fake;
let base;

before(async () => {
    fake = createFakeClerk();
    const port = await fake.listen(0);
    base = `http://127.0.0.1:${port}`;
});
after(() => fake.close());
beforeEach(() => control('reset'));

async function control(path, body = {}) {
    const r = await fetch(`${base}/_control/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return r.json();
}

class NativeClient {
    token = null;
    async call(method, path, form = null) {
        const headers = { 'Clerk-API-Version': '2026-05-12' };
        if (this.token) headers.Authorization = this.token;
        if (form) headers['Content-Type'] = 'application/x-www-form-urlencoded';
        const sep = path.includes('?') ? '&' : '?';
        const r = await fetch(`${base}${path}${sep}_is_native=true`, { method, headers, body: form ? new URLSearchParams(form).toString() : undefined });
        const auth = r.headers.get('authorization');
        if (auth !== null) this.token = auth.trim() === '' || /^bearer$/i.test(auth.trim()) ? null : auth.trim();
        return { status: r.status, body: await r.json() };
    }
}

async function startSignIn(client) {
    const r = await client.call('POST', '/v1/client/sign_ins', { strategy: 'oauth_google', redirect_url: 'com.orvo.quillsong://callback' });
    assert.equal(r.status, 200);
    return r.body.response;
}

async function submitPage(verificationUrl, action) {
    const page = await fetch(verificationUrl);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<form method="post"/);
    const signIn = new URL(verificationUrl).searchParams.get('sign_in');
    const r = await fetch(`${base}/fake-oauth/authorize`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ sign_in: signIn, ...(action ? { action } : {}) }).toString(),
        redirect: 'manual',
    });
    assert.equal(r.status, 302);
    return r.headers.get('location');
}

test('sign-in, rotated token, convex token verifiable with the JWKS, sign-out', async () => {
    const c = new NativeClient();
    assert.equal((await c.call('GET', '/v1/client')).body.response, null);
    const signIn = await startSignIn(c);
    const firstToken = c.token;
    assert.ok(firstToken);
    const location = await submitPage(signIn.first_factor_verification.external_verification_redirect_url, 'allow');
    const nonce = new URL(location).searchParams.get('rotating_token_nonce');
    assert.ok(location.startsWith('com.orvo.quillsong://callback?rotating_token_nonce='));

    const done = await c.call('GET', `/v1/client/sign_ins/${signIn.id}?rotating_token_nonce=${encodeURIComponent(nonce)}`);
    assert.equal(done.body.response.status, 'complete');
    assert.notEqual(c.token, firstToken, 'the client token rotates at completion');
    const client = done.body.client;
    assert.equal(client.last_active_session_id, done.body.response.created_session_id);
    assert.equal(client.sessions[0].status, 'active');
    assert.equal(client.sessions[0].user.email_addresses[0].email_address, 'ada@example.com');

    const reused = await c.call('GET', `/v1/client/sign_ins/${signIn.id}?rotating_token_nonce=${encodeURIComponent(nonce)}`);
    assert.equal(reused.status, 400);
    assert.equal(reused.body.errors[0].code, 'rotating_token_nonce_invalid');

    const sid = client.last_active_session_id;
    const tok = await c.call('POST', `/v1/client/sessions/${sid}/tokens/convex`);
    assert.equal(tok.body.object, 'token');
    const jwks = await (await fetch(`${base}/.well-known/jwks.json`)).json();
    const { createPublicKey } = await import('node:crypto');
    const { header, claims } = verifyJwt(tok.body.jwt, createPublicKey({ key: jwks.keys[0], format: 'jwk' }));
    assert.equal(header.kid, jwks.keys[0].kid);
    assert.equal(claims.aud, 'convex');
    assert.equal(claims.iss, base);
    assert.equal(claims.sid, sid);
    assert.equal(claims.exp - claims.iat, 60);
    assert.equal(claims.nbf, claims.iat - 5);

    assert.equal((await c.call('POST', `/v1/client/sessions/${sid}/tokens/nope`)).status, 404);
    const out = await c.call('DELETE', '/v1/client/sessions');
    assert.equal(out.body.response.sessions.length, 0);
    assert.ok(c.token, 'sign-out keeps the client');
    assert.equal((await c.call('POST', `/v1/client/sessions/${sid}/tokens/convex`)).status, 401);
});

for (const [marker, needsLegal] of [['marker', false], ['bare', false], ['marker', true]]) {
    test(`transfer to a sign-up (${marker} callback, needsLegal=${needsLegal})`, async () => {
        await control('config', { userExists: false, transferMarker: marker, needsLegal });
        const c = new NativeClient();
        const signIn = await startSignIn(c);
        const location = await submitPage(signIn.first_factor_verification.external_verification_redirect_url);
        assert.equal(new URL(location).searchParams.has('rotating_token_nonce'), false);
        assert.equal(new URL(location).searchParams.get('__clerk_error_code'), marker === 'marker' ? 'external_account_not_found' : null);
        const reloaded = await c.call('GET', `/v1/client/sign_ins/${signIn.id}`);
        assert.equal(reloaded.body.response.first_factor_verification.status, 'transferable');
        const up = await c.call('POST', '/v1/client/sign_ups', { transfer: 'true' });
        if (needsLegal) {
            assert.equal(up.body.response.status, 'missing_requirements');
            assert.deepEqual(up.body.response.missing_fields, ['legal_accepted']);
        } else {
            assert.equal(up.body.response.status, 'complete');
            assert.equal(up.body.client.last_active_session_id, up.body.response.created_session_id);
        }
    });
}

test('cancel and provider error callbacks; injected failures; clock moves token times', async () => {
    const c = new NativeClient();
    let signIn = await startSignIn(c);
    let location = await submitPage(signIn.first_factor_verification.external_verification_redirect_url, 'cancel');
    assert.equal(new URL(location).searchParams.get('__clerk_error_code'), 'authentication_cancelled');
    signIn = await startSignIn(c);
    location = await submitPage(signIn.first_factor_verification.external_verification_redirect_url, 'deny');
    assert.equal(new URL(location).searchParams.get('error'), 'access_denied');

    await control('fail', { path: '^/v1/environment$', status: 429, code: 'too_many_requests', retryAfter: 1 });
    const failed = await fetch(`${base}/v1/environment`);
    assert.equal(failed.status, 429);
    assert.equal(failed.headers.get('retry-after'), '1');
    assert.equal((await fetch(`${base}/v1/environment`)).status, 200);

    signIn = await startSignIn(c);
    const { location: loc } = await control('consent', {});
    await c.call('GET', `/v1/client/sign_ins/${signIn.id}?rotating_token_nonce=${new URL(loc).searchParams.get('rotating_token_nonce')}`);
    const sid = (await c.call('GET', '/v1/client')).body.response.last_active_session_id;
    await control('clock', { advanceSec: 3600 });
    const jwt = (await c.call('POST', `/v1/client/sessions/${sid}/tokens`)).body.jwt;
    const claims = JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString());
    assert.ok(claims.iat > Date.now() / 1000 + 3500);
    assert.equal(claims.aud, undefined);

    await control('sessions/end', {});
    const after = await c.call('GET', '/v1/client');
    assert.equal(after.body.response.last_active_session_id, null);
});

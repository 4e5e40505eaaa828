// Checks the fake deployment against the official npm client (convex@1.48.0): if the official client is
// happy with it and it sees no protocol violation from that client, the fake speaks the protocol as a
// real deployment does. Raw sockets then check that it refuses what a real deployment refuses.
//
// Run: node --test Tests/Servers/convex/conformance.test.mjs

import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { ConvexClient } from "convex/browser";
import WebSocket from "ws";

const here = path.dirname(fileURLToPath(import.meta.url));
let server;
let base;

before(async () => {
    server = spawn(process.execPath, [path.join(here, "server.js"), "--port", "0", "--test-keys", "--test-functions", "--ping-ms", "400"], {
        stdio: ["ignore", "pipe", process.env.CONVEX_FAKE_VERBOSE ? "inherit" : "ignore"],
    });
    const port = await new Promise((resolve, reject) => {
        let out = "";
        server.stdout.on("data", (d) => {
            out += d;
            const m = /LISTENING (\d+)/.exec(out);
            if (m) resolve(Number(m[1]));
        });
        server.on("exit", (code) => reject(new Error(`server exited with ${code}`)));
    });
    base = `http://127.0.0.1:${port}`;
});

const clients = [];
after(async () => {
    while (clients.length) await clients.pop().close();
    server.kill();
});

beforeEach(async () => {
    while (clients.length) await clients.pop().close();
    await control("POST", "reset");
});

async function control(method, name, body) {
    const response = await fetch(`${base}/_control/${name}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: method === "POST" ? JSON.stringify(body ?? {}) : undefined,
    });
    const value = await response.json();
    if (!response.ok) throw new Error(`control ${name}: ${value.error}`);
    return value;
}

const token = async (options = {}) => (await control("POST", "token", options)).token;

function newClient() {
    const client = new ConvexClient(base, { logger: false });
    clients.push(client);
    return client;
}

async function waitFor(predicate, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await predicate();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 10));
    }
}

async function signedIn(client, sub = "user_a", tokens = null) {
    let fetches = 0;
    const states = [];
    client.setAuth(
        async () => {
            fetches += 1;
            return tokens ? tokens(fetches) : token({ sub });
        },
        (authed) => states.push(authed),
    );
    await waitFor(() => states.includes(true) || states.includes(false), "an auth state");
    return { states, fetches: () => fetches };
}

async function noViolations() {
    assert.deepEqual((await control("GET", "violations")).violations, []);
}

function watch(client, name, args) {
    const seen = { values: [], errors: [] };
    seen.unsubscribe = client.onUpdate(name, args, (v) => seen.values.push(v), (e) => seen.errors.push(e));
    seen.last = () => seen.values[seen.values.length - 1];
    return seen;
}

test("subscriptions follow changes and a mutation resolves after its write is visible", async () => {
    const client = newClient();
    const auth = await signedIn(client);
    assert.equal(auth.states.at(-1), true);
    const accountId = await client.mutation("accounts:ensureAccount", {});
    assert.match(accountId, /^acc_/);

    const balance = watch(client, "ledger:getBalance", {});
    const vocab = watch(client, "vocab:get", {});
    await waitFor(() => balance.values.length && vocab.values.length, "first results");
    assert.deepEqual(balance.last(), { coins: 10, microUsd: 100000 });
    assert.deepEqual(vocab.last(), []);

    await client.mutation("vocab:set", { words: ["Quillsong", "Convex"] });
    assert.deepEqual(vocab.last(), ["Quillsong", "Convex"], "read-your-writes");

    await control("POST", "account", { sub: "user_a", coins: 3.5 });
    await waitFor(() => balance.last().coins === 3.5, "balance change pushed");

    vocab.unsubscribe();
    await waitFor(async () => {
        const conn = (await control("GET", "state")).connections.find((c) => c.open);
        return conn && conn.queries.length === 1;
    }, "query removed");
    await noViolations();
});

test("a dictation goes live, finalizes, rewrites and is done; chunks are kept by seq", async () => {
    const client = newClient();
    await signedIn(client);
    await control("POST", "transcriber", { text: "one two three four", rewriteText: "One, two, three, four.", finalizeDelayMs: 40, rewriteDelayMs: 40 });
    const id = await client.mutation("dictation:start", { rewrite: true, lang: "eng" });
    const record = watch(client, "dictation:get", { dictationId: id });
    await waitFor(() => record.values.length, "first record");
    assert.equal(record.last().status, "live");

    const b64 = Buffer.alloc(3200, 1).toString("base64");
    for (const seq of [0, 2, 1, 2]) await client.mutation("dictation:pushChunk", { dictationId: id, seq, b64 });
    assert.equal(record.last().liveText, "one two three");
    await client.mutation("dictation:end", { dictationId: id });
    await waitFor(() => record.last()?.status === "done", "done");
    const statuses = [...new Set(record.values.map((r) => r.status))];
    assert.deepEqual(statuses, ["live", "finalizing", "rewriting", "done"]);
    assert.equal(record.last().rawText, "one two three four");
    assert.equal(record.last().finalText, "One, two, three, four.");

    const { dictations } = await control("GET", "dictations");
    assert.deepEqual(dictations[0].arrival, [0, 2, 1, 2]);
    assert.deepEqual(dictations[0].seqs, [0, 1, 2]);
    assert.deepEqual(dictations[0].duplicates, [2]);
    assert.deepEqual(dictations[0].gaps, []);
    assert.equal(dictations[0].lang, "eng");

    const stats = await client.query("stats:totals", {});
    assert.equal(stats.dictations, 1);
    assert.equal(Object.keys(stats).length, 13);
    assert.equal((await client.query("ledger:getBalance", {})).coins, 9);

    await client.mutation("dictation:discard", { dictationId: id });
    await waitFor(() => record.last() === null, "discarded record gone");
    assert.equal((await control("GET", "dictations")).discards[0].dictationId, id);

    // A gap is recorded as such, and a scripted transcriber error ends in "error".
    await control("POST", "transcriber", { error: "Audio could not be decoded" });
    const id2 = await client.mutation("dictation:start", { rewrite: false });
    await client.mutation("dictation:pushChunk", { dictationId: id2, seq: 0, b64 });
    await client.mutation("dictation:pushChunk", { dictationId: id2, seq: 3, b64 });
    await client.mutation("dictation:end", { dictationId: id2 });
    const failed = await waitFor(async () => {
        const r = await client.query("dictation:get", { dictationId: id2 });
        return r.status === "error" && r;
    }, "error status");
    assert.equal(failed.errorMsg, "Audio could not be decoded");
    const report = (await control("GET", "dictations")).dictations.find((d) => d.id === id2);
    assert.deepEqual(report.gaps, [1, 2]);
    await noViolations();
});

test("refusals: no credits, signed out, bad arguments, unknown functions", async () => {
    const anonymous = newClient();
    await assert.rejects(anonymous.mutation("dictation:start", { rewrite: false }), /Not authenticated/);
    assert.equal(await anonymous.query("ledger:getBalance", {}), null);
    assert.deepEqual(await anonymous.query("vocab:get", {}), []);
    await assert.rejects(anonymous.action("checkout:start", {}), /Not authenticated/);

    const client = newClient();
    await signedIn(client, "user_poor");
    await control("POST", "account", { sub: "user_poor", coins: 0.5 });
    await assert.rejects(client.mutation("dictation:start", { rewrite: false }), (e) => {
        assert.match(e.message, /Not enough credits/);
        assert.deepEqual(e.data, { code: "INSUFFICIENT_CREDITS" });
        return true;
    });
    await control("POST", "account", { sub: "user_poor", coins: 5 });
    const id = await client.mutation("dictation:start", { rewrite: false });
    // A 64-bit integer is not a number, and extra or missing fields are refused.
    await assert.rejects(client.mutation("dictation:pushChunk", { dictationId: id, seq: 3n, b64: "" }), /ArgumentValidationError/);
    await assert.rejects(client.mutation("dictation:pushChunk", { dictationId: id, seq: 3, b64: "", extra: 1 }), /extra field/);
    await assert.rejects(client.mutation("dictation:end", {}), /missing the required field/);
    await assert.rejects(client.mutation("nothing:here", {}), /Could not find public function/);
    await assert.rejects(client.mutation("dictation:get", { dictationId: id }), /defined as Query/);
    await noViolations();
});

test("actions answer; an action in flight fails when the connection drops", async () => {
    const client = newClient();
    await signedIn(client);
    const url = await client.action("checkout:start", {});
    assert.ok(url.startsWith(`${base}/checkout?session=`));

    await control("POST", "actionDelay", { ms: 500 });
    const pending = client.action("checkout:start", {});
    await waitFor(async () => (await control("GET", "state")).callCounts["checkout:start"] === 2, "action started");
    await control("POST", "drop", {});
    await assert.rejects(pending, /Connection lost while action was in flight/);
    await noViolations();
});

test("a mutation pending across a reconnect is applied exactly once", async () => {
    const client = newClient();
    await signedIn(client);
    await client.mutation("accounts:ensureAccount", {});
    // The mutation resolved on a Transition, so from here on every Connect of this client carries the
    // highest timestamp it has seen. (Its first Connect may already count 1: a socket that opens while the
    // token is being fetched counts as opened, so the count alone does not tell a reconnect.)
    const observedBy = Math.max(0, ...(await control("GET", "state")).connections.map((c) => c.id));

    // The socket drops after the commit, before the response: the replay gets the stored outcome.
    await control("POST", "dropOnMutation", { function: "vocab:set", when: "afterCommit" });
    await client.mutation("vocab:set", { words: ["once"] });
    // The covering Transition is held back, then the socket drops twice: each replay is answered again, and
    // the mutation still runs once.
    await control("POST", "hold", { hold: true });
    let resolved = false;
    const second = client.mutation("vocab:set", { words: ["twice"] }).then(() => (resolved = true));
    await waitFor(async () => (await control("GET", "state")).callCounts["vocab:set"] === 2, "second mutation ran");
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(resolved, false, "no covering transition yet");
    await control("POST", "drop", { mode: "terminate" });
    await waitFor(async () => (await control("GET", "state")).replays.length === 2, "the first replay answered");
    await control("POST", "drop", { mode: "terminate" });
    await control("POST", "hold", { hold: false });
    await second;

    const state = await control("GET", "state");
    assert.equal(state.callCounts["vocab:set"], 2);
    assert.equal(state.replays.length, 3);
    assert.deepEqual(state.accounts[0].vocab, ["twice"]);
    const sessionId = state.connections[0].sessionId;
    const reconnects = state.connections.filter((c) => c.id > observedBy && c.sessionId === sessionId);
    assert.ok(reconnects.length >= 3, `three drops, ${reconnects.length} reconnects`);
    assert.ok(reconnects.every((c) => typeof c.maxObservedTimestamp === "string"), JSON.stringify(reconnects.map((c) => c.maxObservedTimestamp)));
    // It is the highest seen, so it never goes back from one reconnect to the next.
    const seen = reconnects.map((c) => Buffer.from(c.maxObservedTimestamp, "base64").readBigUInt64LE());
    assert.ok(seen.every((ts, i) => i === 0 || ts >= seen[i - 1]), seen.join(" "));
    await noViolations();
});

test("auth: invalid tokens are refused, an expired identity is refreshed", async () => {
    for (const bad of [{ badSignature: true }, { aud: "other" }, { iss: "https://elsewhere.invalid" }, { ttlSeconds: -10 }]) {
        const client = newClient();
        const auth = await signedIn(client, "user_a", () => token(bad));
        await waitFor(() => auth.states.includes(false), `refusal of ${JSON.stringify(bad)}`);
        assert.ok(!auth.states.includes(true), JSON.stringify(bad));
        await client.close();
    }
    assert.ok((await control("GET", "state")).authErrors.length >= 4);

    const client = newClient();
    const auth = await signedIn(client, "user_b");
    assert.equal(await client.query("testing:whoami", {}), "user_b");
    // Once its first token is confirmed the client fetches a fresh one at once, and until the deployment has
    // confirmed that one too it ignores an expiry (it is about to change the token anyway). Expire only then.
    await waitFor(async () => auth.fetches() >= 2 && (await control("GET", "state")).connections.some((c) => c.open && c.subject === "user_b" && c.identityVersion >= 2), "the fresh token confirmed");
    const before = auth.fetches();
    await control("POST", "expireIdentity", {});
    await waitFor(() => auth.fetches() > before, "a fresh token asked for");
    await waitFor(async () => (await control("GET", "state")).connections.some((c) => c.open && c.subject === "user_b"), "authenticated again");

    // Rejecting a token makes the client fetch a fresh one and try again.
    await control("POST", "rejectTokens", { count: 1 });
    const c2 = newClient();
    const auth2 = await signedIn(c2, "user_c");
    await waitFor(() => auth2.states.includes(true), "authenticated after one refusal");
    await noViolations();
});

test("values round-trip in the Convex JSON encoding", async () => {
    const client = newClient();
    const bytes = new Uint8Array([1, 2, 3, 250]).buffer;
    const value = { big: 5n, neg: -7n, bytes, nan: NaN, inf: -Infinity, negZero: -0, n: 3, s: "é", list: [1, "a", null, true], nested: { a: { b: [] } } };
    for (const call of [() => client.mutation("testing:echo", value), () => client.query("testing:echoQuery", value), () => client.action("testing:echoAction", value)]) {
        const got = await call();
        assert.equal(got.big, 5n);
        assert.equal(got.neg, -7n);
        assert.deepEqual([...new Uint8Array(got.bytes)], [1, 2, 3, 250]);
        assert.ok(Number.isNaN(got.nan));
        assert.equal(got.inf, -Infinity);
        assert.ok(Object.is(got.negZero, -0));
        assert.deepEqual(got.list, [1, "a", null, true]);
        assert.deepEqual(got.nested, { a: { b: [] } });
    }
    const wire = (await control("GET", "messages")).messages.find((m) => m.message.type === "Mutation").message;
    assert.deepEqual(wire.args[0].big, { $integer: "BQAAAAAAAAA=" });
    assert.deepEqual(wire.args[0].negZero, { $float: "AAAAAAAAAIA=" });
    await noViolations();
});

// ---- raw sockets: what a real deployment refuses ----

function rawSocket(pathname = "/api/1.48.0/sync") {
    const ws = new WebSocket(base.replace("http", "ws") + pathname);
    const received = [];
    ws.on("message", (d) => received.push(JSON.parse(d.toString())));
    const closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
    const opened = new Promise((resolve, reject) => {
        ws.on("open", resolve);
        ws.on("error", reject);
    });
    return { ws, received, closed, opened, send: (m) => ws.send(typeof m === "string" ? m : JSON.stringify(m)) };
}

const connect = (extra = {}) => ({ type: "Connect", sessionId: "8f1c2a52-3c1e-4a4e-9d55-0b6a8e6d7f10", connectionCount: 0, lastCloseReason: "InitialConnect", clientTs: Date.now(), ...extra });

test("strict validation: malformed client messages end the socket with FatalError", async () => {
    const cases = [
        ["not JSON", ["{"]],
        ["message before Connect", [{ type: "ModifyQuerySet", baseVersion: 0, newVersion: 1, modifications: [] }]],
        ["unknown type", [connect(), { type: "Hello" }]],
        ["Connect without clientTs", [{ ...connect(), clientTs: undefined }]],
        ["extra field", [connect(), { type: "ModifyQuerySet", baseVersion: 0, newVersion: 1, modifications: [], extra: 1 }]],
        ["broken query-set chain", [connect(), { type: "ModifyQuerySet", baseVersion: 1, newVersion: 2, modifications: [] }]],
        ["missing modifications", [connect(), { type: "ModifyQuerySet", baseVersion: 0, newVersion: 1 }]],
        ["broken identity chain", [connect(), { type: "Authenticate", baseVersion: 1, tokenType: "None" }]],
        ["args not wrapped in an array", [connect(), { type: "Mutation", requestId: 0, udfPath: "vocab:set", args: { words: [] } }]],
        ["invalid $integer", [connect(), { type: "Mutation", requestId: 0, udfPath: "testing:echo", args: [{ x: { $integer: "AQ==" } }] }]],
        ["field starting with $", [connect(), { type: "Mutation", requestId: 0, udfPath: "testing:echo", args: [{ $x: 1 }] }]],
        ["request id reused on one socket", [connect(), { type: "Mutation", requestId: 0, udfPath: "testing:echo", args: [{}] }, { type: "Mutation", requestId: 0, udfPath: "testing:echo", args: [{}] }]],
        ["query id reused", [connect(), { type: "ModifyQuerySet", baseVersion: 0, newVersion: 1, modifications: [{ type: "Add", queryId: 0, udfPath: "vocab:get", args: [{}] }, { type: "Add", queryId: 0, udfPath: "vocab:get", args: [{}] }] }]],
        ["binary frame", [connect(), Buffer.from([1, 2, 3])]],
    ];
    for (const [name, messages] of cases) {
        await control("POST", "reset");
        const s = rawSocket();
        await s.opened;
        for (const m of messages) {
            if (Buffer.isBuffer(m)) s.ws.send(m);
            else s.send(m);
        }
        await s.closed;
        assert.ok(s.received.some((m) => m.type === "FatalError"), `${name}: FatalError`);
        assert.equal((await control("GET", "violations")).violations.length, 1, `${name}: one violation`);
    }
});

test("protocol basics: paths, Transition chaining, Ping, AuthError", async () => {
    await assert.rejects(rawSocket("/api/notaversion/sync").opened);
    await assert.rejects(rawSocket("/elsewhere").opened);
    for (const p of ["/api/sync", "//api/1.48.0/sync"]) {
        const s = rawSocket(p);
        await s.opened;
        s.ws.close();
    }

    const s = rawSocket();
    await s.opened;
    s.send(connect());
    s.send({ type: "ModifyQuerySet", baseVersion: 0, newVersion: 1, modifications: [{ type: "Add", queryId: 7, udfPath: "vocab:get", args: [{}] }] });
    await waitFor(() => s.received.some((m) => m.type === "Transition"), "first transition");
    s.send({ type: "Mutation", requestId: 0, udfPath: "testing:echo", args: [{ a: 1 }] });
    await waitFor(() => s.received.filter((m) => m.type === "Transition").length >= 2, "two transitions");
    const transitions = s.received.filter((m) => m.type === "Transition");
    assert.deepEqual(transitions[0].startVersion, { querySet: 0, identity: 0, ts: "AAAAAAAAAAA=" });
    assert.deepEqual(transitions[1].startVersion, transitions[0].endVersion);
    const response = s.received.find((m) => m.type === "MutationResponse");
    assert.deepEqual(response.result, { a: 1 });
    const ts = (b) => Buffer.from(b, "base64").readBigUInt64LE(0);
    assert.ok(ts(transitions.at(-1).endVersion.ts) >= ts(response.ts), "covering transition");
    await waitFor(() => s.received.some((m) => m.type === "Ping"), "Ping after silence", 3000);

    s.send({ type: "Authenticate", baseVersion: 0, tokenType: "User", value: "not-a-jwt" });
    const code = await s.closed;
    assert.equal(code, 1005);
    const authError = s.received.find((m) => m.type === "AuthError");
    assert.equal(authError.baseVersion, 0);
    assert.equal(authError.authUpdateAttempted, true);
    await noViolations();
});

// ---- the identity contract with the fake Clerk ----

test("tokens of the fake Clerk's convex template are accepted with --issuer", async () => {
    const { createFakeClerk } = await import("../clerk/server.js");
    const clerk = createFakeClerk();
    const clerkBase = `http://127.0.0.1:${await clerk.listen(0)}`;
    const deployment = spawn(process.execPath, [path.join(here, "server.js"), "--port", "0", "--issuer", clerkBase], { stdio: ["ignore", "pipe", "ignore"] });
    try {
        const port = await new Promise((resolve) => {
            let out = "";
            deployment.stdout.on("data", (d) => {
                out += d;
                const m = /LISTENING (\d+)/.exec(out);
                if (m) resolve(Number(m[1]));
            });
        });

        // A native sign-in through the fake Google page, then a "convex" session token.
        let clientToken = null;
        const fapi = async (method, p, form) => {
            const headers = {};
            if (clientToken) headers.Authorization = clientToken;
            if (form) headers["Content-Type"] = "application/x-www-form-urlencoded";
            const r = await fetch(`${clerkBase}${p}${p.includes("?") ? "&" : "?"}_is_native=true`, { method, headers, body: form ? new URLSearchParams(form).toString() : undefined });
            const auth = r.headers.get("authorization");
            if (auth && auth.trim()) clientToken = auth.trim();
            return r.json();
        };
        const signIn = (await fapi("POST", "/v1/client/sign_ins", { strategy: "oauth_google", redirect_url: "com.orvo.quillsong://callback" })).response;
        const consent = await fetch(`${clerkBase}/fake-oauth/authorize`, {
            method: "POST",
            headers: { "Content-Type": "application/x-www-form-urlencoded" },
            body: new URLSearchParams({ sign_in: new URL(signIn.first_factor_verification.external_verification_redirect_url).searchParams.get("sign_in"), action: "allow" }).toString(),
            redirect: "manual",
        });
        const nonce = new URL(consent.headers.get("location")).searchParams.get("rotating_token_nonce");
        const done = await fapi("GET", `/v1/client/sign_ins/${signIn.id}?rotating_token_nonce=${encodeURIComponent(nonce)}`);
        const sid = done.client.last_active_session_id;
        const jwt = (await fapi("POST", `/v1/client/sessions/${sid}/tokens/convex`)).jwt;
        assert.ok(jwt);

        const client = new ConvexClient(`http://127.0.0.1:${port}`, { logger: false });
        clients.push(client);
        const states = [];
        client.setAuth(async () => jwt, (authed) => states.push(authed));
        await waitFor(() => states.includes(true) || states.includes(false), "auth state");
        assert.equal(states[0], true);
        const accountId = await client.mutation("accounts:ensureAccount", {});
        assert.match(accountId, /^acc_/);
    } finally {
        deployment.kill();
        clerk.close();
    }
});

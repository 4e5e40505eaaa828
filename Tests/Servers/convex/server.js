// A fake Convex deployment for Quillsong's tests and local runs.
//
// It speaks the Convex sync protocol on ws://127.0.0.1:<port>/api[/<version>]/sync, runs the program's
// backend functions against an in-memory database with a scriptable transcriber, and offers a control
// channel for tests under http://127.0.0.1:<port>/_control/… (JSON in, JSON out). It was written from the
// protocol's description, not from the program's client, and is checked against the official npm client.
//
// Usage: node server.js [--port N] [--issuer URL [--jwks-file FILE]] [--test-keys] [--test-functions]
//                       [--ping-ms N]
//   --port N          port on 127.0.0.1 (0: any free port). Prints "LISTENING <port>" on stdout once it
//                     listens; everything else goes to stderr.
//   --issuer URL      identity tokens must be RS256 JWTs from this issuer (e.g. the fake Clerk's base URL),
//                     audience "convex", not expired; keys from <issuer>/.well-known/jwks.json, fetched on
//                     first use and again once when a token names an unknown kid.
//   --jwks-file FILE  use the keys in FILE instead of fetching them.
//   --test-keys       without --issuer: generate a signing key for this run and accept tokens signed with it
//                     (issuer "https://test-issuer.invalid"); tests mint tokens with POST /_control/token.
//   --test-functions  also offer testing:echo (mutation), testing:echoQuery, testing:echoAction and
//                     testing:whoami, for checking the value encoding.
//   --ping-ms N       send the protocol's {"type":"Ping"} after N ms without other traffic (default 15000).
//
// Control channel (POST unless noted; bodies and answers are JSON):
//   GET  /_control/state       connections, violations, auth errors, replays, call counts, accounts
//   GET  /_control/messages    every client message received, in order ({conn, message})
//   GET  /_control/violations  protocol violations (a correct client causes none)
//   GET  /_control/dictations  every dictation: chunks by seq and in arrival order, gaps, duplicates,
//                              status; and the discards
//   POST /_control/reset       forget all data, faults and records (keys stay)
//   POST /_control/token       {sub, email, name, ttlSeconds, iatOffsetSeconds, aud, iss, kid, badSignature}
//                              → {token}  (--test-keys only)
//   POST /_control/account     {sub, coins, vocab, email} create or change an account
//   POST /_control/startingCoins {coins}  coins of accounts created from now on (default 10)
//   POST /_control/transcriber {text, rewriteText, error, finalizeDelayMs, rewriteDelayMs, wordsPerChunk,
//                              chargeCoins}  script for dictations started from now on
//   POST /_control/override    {function, value} results of that function are this wire value, unchecked;
//                              {function, error, errorData} it fails; {function} removes the override
//   POST /_control/hold        {hold: true|false} hold back every Transition / release them
//   POST /_control/drop        {mode: "close"|"terminate", code, reason} drop every open socket
//   POST /_control/dropOnMutation {function, when: "beforeCommit"|"afterCommit"} drop the socket on the
//                              next call of that mutation, before it runs or after it committed
//   POST /_control/actionDelay {ms} actions take this long
//   POST /_control/checkoutUrl {url} what checkout:start returns (null: a made-up page on this server)
//   POST /_control/rejectTokens {count} refuse the next count tokens whatever they are
//   POST /_control/expireIdentity  tell every authenticated socket its token expired (AuthError, close)
//   POST /_control/send        {frame} send this raw text frame to every open socket
//   POST /_control/updateThenFail {function, value, error} on every open socket that follows the query, send
//                              one Transition that updates it to value and then fails it with error

import http from "node:http";
import { WebSocketServer } from "ws";
import { Clock, encodeValue } from "./values.js";
import { JwtVerifier, TestKeyIssuer } from "./jwt.js";
import { Database, FUNCTIONS, TEST_FUNCTIONS, FunctionError, lookup, checkArgs } from "./functions.js";
import { SyncConnection, errorFields } from "./sync.js";

const TEST_ISSUER = "https://test-issuer.invalid";
const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

function parseOptions(argv) {
    const options = { port: 3210, issuer: null, jwksFile: null, testKeys: false, testFunctions: false, pingMs: 15000 };
    for (let i = 0; i < argv.length; i++) {
        const arg = argv[i];
        const value = () => {
            if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
            return argv[++i];
        };
        if (arg === "--port") options.port = Number(value());
        else if (arg === "--issuer") options.issuer = value().replace(/\/+$/, "");
        else if (arg === "--jwks-file") options.jwksFile = value();
        else if (arg === "--test-keys") options.testKeys = true;
        else if (arg === "--test-functions") options.testFunctions = true;
        else if (arg === "--ping-ms") options.pingMs = Number(value());
        else throw new Error(`unknown option ${arg}`);
    }
    if (!options.issuer && !options.testKeys) throw new Error("give --issuer URL or --test-keys");
    return options;
}

class Deployment {
    constructor(options) {
        this.options = options;
        this.pingMs = options.pingMs;
        this.clock = new Clock();
        this.registry = { ...FUNCTIONS, ...(options.testFunctions ? TEST_FUNCTIONS : {}) };
        if (options.testKeys && !options.issuer) {
            this.testIssuer = new TestKeyIssuer(TEST_ISSUER);
            this.verifier = new JwtVerifier({ issuer: TEST_ISSUER, jwks: this.testIssuer.jwks });
        } else {
            this.testIssuer = null;
            this.verifier = new JwtVerifier({ issuer: options.issuer, jwksFile: options.jwksFile });
        }
        this.connections = [];
        this.nextConnectionId = 1;
        this.db = new Database(() => this.notifyAll());
        this.resetRecords();
    }

    resetRecords() {
        this.sessions = new Map();
        this.violations = [];
        this.messages = [];
        this.authErrors = [];
        this.replays = [];
        this.callCounts = {};
        this.holdTransitions = false;
        this.mutationFaults = [];
        this.rejectTokens = 0;
    }

    log(line) {
        process.stderr.write(`convex: ${line}\n`);
    }

    session(sessionId) {
        let s = this.sessions.get(sessionId);
        if (!s) {
            s = { lastConnectionCount: null, mutations: new Map(), actionIds: new Set(), queries: new Map() };
            this.sessions.set(sessionId, s);
        }
        return s;
    }

    recordViolation(conn, error) {
        this.log(`connection ${conn.id}: protocol violation: ${error}`);
        this.violations.push({ conn: conn.id, sessionId: conn.sessionId, error });
    }

    recordMessage(conn, message) {
        this.messages.push({ conn: conn.id, message });
    }

    async verifyToken(token) {
        if (this.rejectTokens > 0) {
            this.rejectTokens -= 1;
            throw new Error("token rejected by the test control");
        }
        return this.verifier.verify(token);
    }

    takeMutationFault(udfPath) {
        const i = this.mutationFaults.findIndex((f) => f.function === udfPath);
        if (i < 0) return null;
        return this.mutationFaults.splice(i, 1)[0].when;
    }

    notifyAll() {
        for (const c of this.connections) c.scheduleFlush();
    }

    count(udfPath) {
        this.callCounts[udfPath] = (this.callCounts[udfPath] ?? 0) + 1;
    }

    // Looks the function up, checks its arguments and records the call (queries are not recorded);
    // → { fn, override }. Throws what failure() turns into the call's outcome.
    prepare(udfPath, kind, identity, args) {
        const fn = lookup(this.registry, udfPath, kind);
        checkArgs(udfPath, fn, args);
        if (kind !== "query") {
            this.count(udfPath);
            this.db.calls.push({ name: udfPath, kind, subject: identity?.sub ?? null, args: encodeValue(args) });
        }
        return { fn, override: this.db.overrides.get(udfPath) };
    }

    failure(udfPath, e) {
        if (e instanceof FunctionError) return { ok: false, error: errorFields(e) };
        this.log(`${udfPath} threw: ${e.stack ?? e}`);
        return { ok: false, error: { result: "Server Error: Uncaught internal error" } };
    }

    // A query or a mutation, run at once.
    // → { ok: true, result: wire JSON } | { ok: false, error: { result: message, errorData? } }
    run(udfPath, kind, identity, args) {
        try {
            const { fn, override } = this.prepare(udfPath, kind, identity, args);
            if (override) return this.overrideOutcome(override);
            const value = fn.handler({ identity, db: this.db, baseUrl: this.baseUrl }, args);
            return { ok: true, result: encodeValue(value) };
        } catch (e) {
            return this.failure(udfPath, e);
        }
    }

    overrideOutcome(override) {
        if ("error" in override) {
            const error = { result: String(override.error) };
            if (override.errorData !== undefined) error.errorData = override.errorData;
            return { ok: false, error };
        }
        return { ok: true, result: override.value };
    }

    runQuery(udfPath, identity, args) {
        return this.run(udfPath, "query", identity, args);
    }

    // The same outcome as run(), later.
    async runAction(udfPath, identity, args) {
        try {
            const { fn, override } = this.prepare(udfPath, "action", identity, args);
            // Every action takes the delay the test set (POST /_control/actionDelay), overridden or not.
            if (this.db.actionDelayMs > 0) await new Promise((r) => setTimeout(r, this.db.actionDelayMs));
            if (override) return this.overrideOutcome(override);
            const value = await fn.handler({ identity, db: this.db, baseUrl: this.baseUrl }, args);
            return { ok: true, result: encodeValue(value) };
        } catch (e) {
            return this.failure(udfPath, e);
        }
    }

    openConnections() {
        return this.connections.filter((c) => !c.closed);
    }

    // ---- control channel ----
    control(method, name, body) {
        const db = this.db;
        const get = {
            state: () => ({
                connections: this.connections.map((c) => c.describe()),
                violations: this.violations,
                authErrors: this.authErrors,
                replays: this.replays,
                callCounts: this.callCounts,
                accounts: [...db.accounts.values()].map((a) => ({ id: a.id, subject: a.subject, email: a.email, microUsd: a.microUsd, vocab: a.vocab, totals: a.totals })),
                calls: db.calls,
                holdTransitions: this.holdTransitions,
            }),
            messages: () => ({ messages: this.messages }),
            violations: () => ({ violations: this.violations }),
            dictations: () => ({ dictations: [...db.dictations.values()].map((d) => db.dictationReport(d)), discards: db.discards }),
        };
        const post = {
            reset: () => {
                db.reset();
                for (const c of this.openConnections()) c.drop({ mode: "close", code: 1001, reason: "reset" });
                this.resetRecords();
                this.connections = [];
                return {};
            },
            token: () => {
                if (!this.testIssuer) throw new Error("tokens are minted only with --test-keys");
                return { token: this.testIssuer.sign(body) };
            },
            account: () => {
                if (typeof body.sub !== "string") throw new Error("account needs sub");
                const a = db.setAccount(body.sub, body);
                return { id: a.id };
            },
            startingCoins: () => {
                db.startingCoins = Number(body.coins);
                return {};
            },
            transcriber: () => {
                Object.assign(db.transcriber, body);
                return { transcriber: db.transcriber };
            },
            override: () => {
                if (typeof body.function !== "string") throw new Error("override needs function");
                if ("value" in body || "error" in body) db.overrides.set(body.function, body);
                else db.overrides.delete(body.function);
                this.notifyAll();
                return {};
            },
            hold: () => {
                this.holdTransitions = Boolean(body.hold);
                if (!this.holdTransitions) this.notifyAll();
                return {};
            },
            drop: () => {
                const open = this.openConnections();
                for (const c of open) c.drop(body);
                return { dropped: open.length };
            },
            dropOnMutation: () => {
                this.mutationFaults.push({ function: body.function, when: body.when ?? "afterCommit" });
                return {};
            },
            actionDelay: () => {
                db.actionDelayMs = Number(body.ms) || 0;
                return {};
            },
            checkoutUrl: () => {
                db.checkoutUrl = body.url ?? null;
                return {};
            },
            rejectTokens: () => {
                this.rejectTokens = Number(body.count) || 0;
                return {};
            },
            expireIdentity: () => {
                const open = this.openConnections().filter((c) => c.identity);
                for (const c of open) c.expireIdentity();
                return { expired: open.length };
            },
            updateThenFail: () => {
                let sent = 0;
                for (const c of this.openConnections()) sent += c.sendUpdateThenFail(String(body.function), body.value, String(body.error));
                return { sent };
            },
            send: () => {
                const open = this.openConnections();
                for (const c of open) c.ws.send(String(body.frame));
                return { sent: open.length };
            },
        };
        const table = method === "GET" ? get : method === "POST" ? post : {};
        const handler = Object.hasOwn(table, name) ? table[name] : null;
        return handler ? handler() : undefined;
    }

    handleHttp(req, res) {
        const url = new URL(req.url, "http://127.0.0.1");
        const reply = (status, value) => {
            res.writeHead(status, { "Content-Type": "application/json" });
            res.end(JSON.stringify(value));
        };
        if (url.pathname.startsWith("/_control/")) {
            let body = "";
            req.setEncoding("utf8");
            req.on("data", (chunk) => (body += chunk));
            req.on("end", () => {
                try {
                    const parsed = body.trim() ? JSON.parse(body) : {};
                    const result = this.control(req.method, url.pathname.slice("/_control/".length), parsed);
                    if (result === undefined) reply(404, { error: "no such control" });
                    else reply(200, result);
                } catch (e) {
                    reply(400, { error: e.message });
                }
            });
            return;
        }
        if (url.pathname === "/checkout" && req.method === "GET") {
            res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
            res.end("<!doctype html><title>Buy credits</title><h1>Buy credits (test checkout)</h1>");
            return;
        }
        reply(404, { code: "NotFound", message: "Not found" });
    }

    // /api/sync, /api/<semver>/sync, and the doubled slash a deployment URL with a trailing slash gives.
    acceptsUpgrade(pathname) {
        const m = /^\/+api(?:\/([^/]+))?\/sync$/.exec(pathname);
        if (!m) return { ok: false, status: 404 };
        if (m[1] !== undefined && !SEMVER.test(m[1])) return { ok: false, status: 400 };
        return { ok: true };
    }

    listen(port) {
        const server = http.createServer((req, res) => this.handleHttp(req, res));
        const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
        server.on("upgrade", (req, socket, head) => {
            // Not new URL(): a doubled leading slash would be read as a host name.
            const pathname = req.url.split("?")[0];
            const verdict = this.acceptsUpgrade(pathname);
            if (!verdict.ok) {
                socket.end(`HTTP/1.1 ${verdict.status} ${verdict.status === 404 ? "Not Found" : "Bad Request"}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
                return;
            }
            if (req.headers["sec-websocket-protocol"]) {
                this.log("refusing a subprotocol request");
                socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            wss.handleUpgrade(req, socket, head, (ws) => {
                const conn = new SyncConnection(this, ws, {
                    id: this.nextConnectionId++,
                    path: pathname,
                    convexClient: req.headers["convex-client"] ?? null,
                });
                this.connections.push(conn);
                this.log(`connection ${conn.id} opened on ${pathname} (client ${conn.convexClientHeader ?? "unknown"})`);
                ws.on("close", (code) => this.log(`connection ${conn.id} closed (${code})`));
            });
        });
        server.on("error", (e) => {
            process.stderr.write(`convex: cannot listen on 127.0.0.1:${port}: ${e.message}\n`);
            process.exit(1);
        });
        server.listen(port, "127.0.0.1", () => {
            const actual = server.address().port;
            this.baseUrl = `http://127.0.0.1:${actual}`;
            process.stdout.write(`LISTENING ${actual}\n`);
            this.log(`deployment at ${this.baseUrl} (${this.testIssuer ? "test keys" : `issuer ${this.options.issuer}`})`);
        });
        for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(0));
    }
}

let options;
try {
    options = parseOptions(process.argv.slice(2));
} catch (e) {
    process.stderr.write(`convex: ${e.message}\n`);
    process.exit(2);
}
new Deployment(options).listen(options.port);

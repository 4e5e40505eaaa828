// One client socket of the sync protocol.
//
// Every client message is validated strictly: an unknown type, a missing or extra field, a wrong type,
// a broken version chain, a reused id or an argument that is not valid Convex JSON is a protocol
// violation. A violation is recorded (the control channel shows them, so a test fails on it), answered
// with FatalError and ends the socket, as a real deployment does for bad requests.

import { decodeValue, encodeValue, tsFromWire, tsToWire, ConvexValueError } from "./values.js";
import { FunctionError } from "./functions.js";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const UDF_PATH = /^[A-Za-z0-9_][A-Za-z0-9_\-./]*:[A-Za-z_][A-Za-z0-9_]*$/;
const MAX_TIMER_MS = 2 ** 31 - 1;

class Violation extends Error {}

function isU32(x) {
    return Number.isInteger(x) && x >= 0 && x <= 0xffffffff;
}

function shape(msg, required, optional = []) {
    for (const key of required) {
        if (!(key in msg)) throw new Violation(`${msg.type} lacks ${key}`);
    }
    for (const key of Object.keys(msg)) {
        if (!required.includes(key) && !optional.includes(key)) throw new Violation(`${msg.type} has unexpected field ${key}`);
    }
}

function requireU32(msg, key) {
    if (!isU32(msg[key])) throw new Violation(`${msg.type}.${key} must be a u32`);
    return msg[key];
}

function parseUdfPath(msg) {
    if (typeof msg.udfPath !== "string" || !UDF_PATH.test(msg.udfPath)) {
        throw new Violation(`${msg.type} has an invalid udfPath ${JSON.stringify(msg.udfPath)}`);
    }
    return msg.udfPath;
}

// args: an array holding exactly one Convex JSON object.
function parseArgs(msg) {
    const args = msg.args;
    if (!Array.isArray(args) || args.length !== 1) throw new Violation(`${msg.type}.args must be an array with one element`);
    const raw = args[0];
    if (raw === null || typeof raw !== "object" || Array.isArray(raw)) throw new Violation(`${msg.type}.args[0] must be an object`);
    try {
        const decoded = decodeValue(raw);
        if (Buffer.isBuffer(decoded) || typeof decoded !== "object") throw new ConvexValueError("not an object");
        return { decoded, key: JSON.stringify(raw) };
    } catch (e) {
        throw new Violation(`${msg.type}.args is not valid Convex JSON: ${e.message}`);
    }
}

function errorFields(e) {
    const out = { result: e.message };
    if (e instanceof FunctionError && e.data !== undefined) out.errorData = encodeValue(e.data);
    return out;
}

export class SyncConnection {
    constructor(server, ws, info) {
        this.server = server;
        this.ws = ws;
        this.id = info.id;
        this.path = info.path;
        this.convexClientHeader = info.convexClient;
        this.sessionId = null;
        this.connectionCount = null;
        this.lastCloseReason = undefined;
        this.maxObservedTimestamp = null;
        this.clockSkew = null;
        this.qsVersion = 0;
        this.idVersion = 0;
        this.sent = { querySet: 0, identity: 0, ts: 0n };
        this.queries = new Map();
        this.removedQueryIds = new Set();
        this.pendingRemovals = [];
        this.requestIds = new Set();
        this.identity = null;
        this.needTs = 0n;
        // A successful MutationResponse is always followed by a Transition at the latest timestamp, even when
        // an earlier Transition already covered the commit: clients release the result only on a later one.
        this.transitionOwed = false;
        this.flushScheduled = false;
        this.closed = false;
        this.closeInfo = null;
        this.queue = Promise.resolve();
        this.expiryTimer = null;
        this.pingTimer = null;
        this.resetPingTimer();
        this.wsPing = setInterval(() => {
            if (!this.closed) this.ws.ping();
        }, 5000);

        ws.on("message", (data, isBinary) => {
            const text = isBinary ? null : data.toString("utf8");
            this.queue = this.queue.then(() => this.receive(text, isBinary)).catch((e) => this.internalError(e));
        });
        ws.on("close", (code, reason) => {
            this.closed = true;
            this.closeInfo = { code, reason: reason.toString() };
            this.stopTimers();
        });
        ws.on("error", (e) => this.server.log(`connection ${this.id}: socket error ${e.message}`));
    }

    stopTimers() {
        clearTimeout(this.pingTimer);
        clearTimeout(this.expiryTimer);
        clearInterval(this.wsPing);
    }

    describe() {
        return {
            id: this.id,
            path: this.path,
            convexClient: this.convexClientHeader,
            sessionId: this.sessionId,
            connectionCount: this.connectionCount,
            lastCloseReason: this.lastCloseReason,
            maxObservedTimestamp: this.maxObservedTimestamp,
            open: !this.closed,
            close: this.closeInfo,
            subject: this.identity?.sub ?? null,
            querySetVersion: this.qsVersion,
            identityVersion: this.idVersion,
            queries: [...this.queries.entries()].map(([queryId, q]) => ({ queryId, udfPath: q.udfPath, args: q.argsKey })),
        };
    }

    send(message) {
        if (this.closed) return;
        this.ws.send(JSON.stringify(message));
        this.resetPingTimer();
    }

    resetPingTimer() {
        clearTimeout(this.pingTimer);
        this.pingTimer = setTimeout(() => this.send({ type: "Ping" }), this.server.pingMs);
    }

    // Close without a status code, as the deployment does after AuthError and FatalError.
    closeQuietly() {
        if (this.closed) return;
        this.closed = true;
        this.stopTimers();
        this.ws.close();
    }

    drop({ mode = "close", code = 1011, reason = "InternalServerError" } = {}) {
        if (this.closed) return;
        this.closed = true;
        this.stopTimers();
        if (mode === "terminate") this.ws.terminate();
        else this.ws.close(code, reason);
    }

    violation(message) {
        this.server.recordViolation(this, message);
        this.send({ type: "FatalError", error: message });
        this.closeQuietly();
    }

    internalError(e) {
        this.server.log(`connection ${this.id}: internal error: ${e.stack ?? e}`);
        this.drop();
    }

    async receive(text, isBinary) {
        if (this.closed) return;
        try {
            if (isBinary) throw new Violation("binary frames are not part of the protocol");
            let msg;
            try {
                msg = JSON.parse(text);
            } catch {
                throw new Violation("WSMessageInvalidJson: message is not JSON");
            }
            this.server.recordMessage(this, msg);
            if (msg === null || typeof msg !== "object" || Array.isArray(msg)) throw new Violation("message is not a JSON object");
            if (this.sessionId === null && msg.type !== "Connect") throw new Violation(`${msg.type} before Connect`);
            switch (msg.type) {
                case "Connect":
                    return this.onConnect(msg);
                case "ModifyQuerySet":
                    return this.onModifyQuerySet(msg);
                case "Authenticate":
                    return await this.onAuthenticate(msg);
                case "Mutation":
                    return this.onMutation(msg);
                case "Action":
                    return this.onAction(msg);
                case "Event":
                    shape(msg, ["type", "eventType", "event"]);
                    if (typeof msg.eventType !== "string") throw new Violation("Event.eventType must be a string");
                    return;
                default:
                    throw new Violation(`unknown message type ${JSON.stringify(msg.type)}`);
            }
        } catch (e) {
            if (e instanceof Violation) this.violation(e.message);
            else throw e;
        }
    }

    onConnect(msg) {
        if (this.sessionId !== null) throw new Violation("second Connect on one socket");
        shape(msg, ["type", "sessionId", "connectionCount", "lastCloseReason", "clientTs"], ["maxObservedTimestamp"]);
        if (typeof msg.sessionId !== "string" || !UUID.test(msg.sessionId)) throw new Violation("Connect.sessionId must be a lowercase UUID");
        requireU32(msg, "connectionCount");
        if (msg.lastCloseReason !== null && typeof msg.lastCloseReason !== "string") throw new Violation("Connect.lastCloseReason must be a string or null");
        if (typeof msg.clientTs !== "number" || !Number.isFinite(msg.clientTs)) throw new Violation("Connect.clientTs must be a number");
        const session = this.server.session(msg.sessionId);
        // The count never goes back within a session. (The official client may repeat a value when a
        // socket is replaced while it is still opening, so equal is accepted.)
        if (session.lastConnectionCount !== null && msg.connectionCount < session.lastConnectionCount) {
            throw new Violation(`Connect.connectionCount ${msg.connectionCount} went back for this session`);
        }
        if (msg.connectionCount > 0 && msg.lastCloseReason === "InitialConnect") {
            throw new Violation("Connect.lastCloseReason InitialConnect on a reconnect");
        }
        session.lastConnectionCount = msg.connectionCount;
        this.session = session;
        this.sessionId = msg.sessionId;
        this.connectionCount = msg.connectionCount;
        this.lastCloseReason = msg.lastCloseReason;
        this.clockSkew = Math.round(msg.clientTs - Date.now());
        if ("maxObservedTimestamp" in msg) {
            let ts;
            try {
                ts = tsFromWire(msg.maxObservedTimestamp);
            } catch (e) {
                throw new Violation(`Connect.maxObservedTimestamp: ${e.message}`);
            }
            this.maxObservedTimestamp = msg.maxObservedTimestamp;
            if (ts > this.server.clock.current()) {
                // The linearizability guard of a real deployment: a client that has seen the future.
                this.server.recordViolation(this, "Connect.maxObservedTimestamp is newer than the deployment");
                this.drop();
            }
        }
    }

    onModifyQuerySet(msg) {
        shape(msg, ["type", "baseVersion", "newVersion", "modifications"]);
        const base = requireU32(msg, "baseVersion");
        const next = requireU32(msg, "newVersion");
        if (base !== this.qsVersion) throw new Violation(`Base version ${base} passed up doesn't match the current version ${this.qsVersion}`);
        if (next <= base) throw new Violation(`newVersion ${next} is not after baseVersion ${base}`);
        if (!Array.isArray(msg.modifications)) throw new Violation("ModifyQuerySet lacks modifications");
        for (const mod of msg.modifications) {
            if (mod === null || typeof mod !== "object" || Array.isArray(mod)) throw new Violation("query modification is not an object");
            if (mod.type === "Add") {
                shape(mod, ["type", "queryId", "udfPath", "args"], ["journal"]);
                const queryId = requireU32(mod, "queryId");
                const udfPath = parseUdfPath(mod);
                const { decoded, key } = parseArgs(mod);
                if (mod.journal !== undefined && mod.journal !== null && typeof mod.journal !== "string") throw new Violation("Add.journal must be a string or null");
                if (this.queries.has(queryId)) throw new Violation(`queryId ${queryId} is already in the query set`);
                if (this.removedQueryIds.has(queryId)) throw new Violation(`queryId ${queryId} was reused`);
                const identityKey = `${udfPath}\n${key}`;
                const known = this.session.queries.get(queryId);
                if (known !== undefined && known !== identityKey) throw new Violation(`queryId ${queryId} was reused for another query`);
                this.session.queries.set(queryId, identityKey);
                this.queries.set(queryId, { udfPath, args: decoded, argsKey: key, journal: mod.journal ?? null, lastKey: undefined });
            } else if (mod.type === "Remove") {
                shape(mod, ["type", "queryId"]);
                const queryId = requireU32(mod, "queryId");
                if (!this.queries.has(queryId)) throw new Violation(`Remove of queryId ${queryId} that is not in the query set`);
                this.queries.delete(queryId);
                this.removedQueryIds.add(queryId);
                this.pendingRemovals.push(queryId);
            } else {
                throw new Violation(`unknown query modification ${JSON.stringify(mod.type)}`);
            }
        }
        this.qsVersion = next;
        this.scheduleFlush();
    }

    async onAuthenticate(msg) {
        shape(msg, ["type", "baseVersion", "tokenType"], ["value"]);
        const base = requireU32(msg, "baseVersion");
        if (base !== this.idVersion) throw new Violation(`Authenticate.baseVersion ${base} doesn't match the identity version ${this.idVersion}`);
        if (msg.tokenType === "None") {
            if ("value" in msg) throw new Violation("Authenticate None carries a value");
            this.setIdentity(null);
            return;
        }
        if (msg.tokenType !== "User") throw new Violation(`Authenticate.tokenType ${JSON.stringify(msg.tokenType)} is not accepted`);
        if (typeof msg.value !== "string" || msg.value === "") throw new Violation("Authenticate User lacks a token");
        let claims;
        try {
            claims = await this.server.verifyToken(msg.value);
        } catch (e) {
            this.server.log(`connection ${this.id}: token refused: ${e.message}`);
            this.server.authErrors.push({ conn: this.id, error: e.message });
            this.send({
                type: "AuthError",
                error: `Could not verify OIDC token claim. Check that the token signature is valid and the token hasn't expired. (${e.message})`,
                baseVersion: this.idVersion,
                authUpdateAttempted: true,
            });
            this.closeQuietly();
            return;
        }
        if (this.closed) return;
        this.setIdentity(claims);
    }

    setIdentity(claims) {
        this.identity = claims;
        this.idVersion += 1;
        clearTimeout(this.expiryTimer);
        if (claims) {
            const ms = Math.min(MAX_TIMER_MS, Math.max(0, claims.exp * 1000 - Date.now()));
            this.expiryTimer = setTimeout(() => this.expireIdentity(), ms);
        }
        this.scheduleFlush();
    }

    // The accepted token ran out while the socket is in use.
    expireIdentity() {
        if (this.closed || !this.identity) return;
        // A Transition still queued (one confirming the token, say) goes first: a deployment answers in order,
        // so a client never learns of an expiry before it has seen its token accepted.
        this.flush();
        this.send({ type: "AuthError", error: "Token expired", baseVersion: this.idVersion, authUpdateAttempted: false });
        this.closeQuietly();
    }

    checkRequestId(msg) {
        const requestId = requireU32(msg, "requestId");
        if (this.requestIds.has(requestId)) throw new Violation(`requestId ${requestId} sent twice on one socket`);
        if (this.session.actionIds.has(requestId)) throw new Violation(`requestId ${requestId} was already used by an action`);
        this.requestIds.add(requestId);
        return requestId;
    }

    onMutation(msg) {
        shape(msg, ["type", "requestId", "udfPath", "args"]);
        const requestId = this.checkRequestId(msg);
        const udfPath = parseUdfPath(msg);
        const { decoded, key } = parseArgs(msg);
        const known = this.session.mutations.get(requestId);
        if (known && (known.udfPath !== udfPath || known.argsKey !== key)) {
            throw new Violation(`requestId ${requestId} was replayed with another mutation`);
        }
        // A replay keeps the record of the first: its commit must still be known to the replay after it.
        if (!known) this.session.mutations.set(requestId, { udfPath, argsKey: key });

        if (known?.committed) {
            // A replay after a reconnect: answer with the stored outcome, run nothing again.
            this.server.replays.push({ conn: this.id, requestId, udfPath });
            this.send({ type: "MutationResponse", requestId, success: true, result: known.committed.result, ts: tsToWire(known.committed.ts), logLines: [] });
            this.needTs = known.committed.ts;
            this.transitionOwed = true;
            this.scheduleFlush();
            return;
        }

        const fault = this.server.takeMutationFault(udfPath);
        if (fault === "beforeCommit") {
            this.drop({ mode: "terminate" });
            return;
        }
        const outcome = this.server.run(udfPath, "mutation", this.identity, decoded);
        if (outcome.ok) {
            const ts = this.server.clock.next();
            this.session.mutations.get(requestId).committed = { result: outcome.result, ts };
            this.server.notifyAll();
            if (fault === "afterCommit") {
                this.drop({ mode: "terminate" });
                return;
            }
            this.send({ type: "MutationResponse", requestId, success: true, result: outcome.result, ts: tsToWire(ts), logLines: [] });
            this.needTs = ts;
            this.transitionOwed = true;
            this.scheduleFlush();
        } else {
            this.send({ type: "MutationResponse", requestId, success: false, ts: null, logLines: [], ...outcome.error });
        }
    }

    onAction(msg) {
        shape(msg, ["type", "requestId", "udfPath", "args"]);
        const requestId = this.checkRequestId(msg);
        if (this.session.mutations.has(requestId)) throw new Violation(`requestId ${requestId} was already used by a mutation`);
        const udfPath = parseUdfPath(msg);
        const { decoded } = parseArgs(msg);
        this.session.actionIds.add(requestId);
        this.server.runAction(udfPath, this.identity, decoded).then((outcome) => {
            if (outcome.ok) this.send({ type: "ActionResponse", requestId, success: true, result: outcome.result, logLines: [] });
            else this.send({ type: "ActionResponse", requestId, success: false, logLines: [], ...outcome.error });
            this.server.notifyAll();
        });
    }

    scheduleFlush() {
        if (this.flushScheduled || this.closed) return;
        this.flushScheduled = true;
        setImmediate(() => {
            this.flushScheduled = false;
            this.flush();
        });
    }

    // One well-chained Transition that updates the query of udfPath and then fails it, for tests of what a
    // client delivers when a result and a failure arrive together. Returns the number of queries hit.
    sendUpdateThenFail(udfPath, value, errorMessage) {
        if (this.closed || this.sessionId === null) return 0;
        const modifications = [];
        for (const [queryId, q] of this.queries) {
            if (q.udfPath !== udfPath) continue;
            modifications.push({ type: "QueryUpdated", queryId, value, logLines: [], journal: q.journal });
            modifications.push({ type: "QueryFailed", queryId, errorMessage, logLines: [], journal: q.journal });
            // The query stays in the set until the client removes it; its current result counts as sent, so
            // no later Transition revives it.
            q.lastKey = JSON.stringify(this.server.runQuery(q.udfPath, this.identity, q.args));
        }
        if (modifications.length === 0) return 0;
        this.sendTransition(modifications);
        return modifications.length / 2;
    }

    // Sends one Transition with every query whose result changed since the last one, when anything is
    // due: changed results, removals, a newer query-set or identity version, or a commit to cover.
    flush() {
        if (this.closed || this.sessionId === null || this.server.holdTransitions) return;
        const modifications = [];
        for (const [queryId, q] of this.queries) {
            const outcome = this.server.runQuery(q.udfPath, this.identity, q.args);
            const key = JSON.stringify(outcome);
            if (key === q.lastKey) continue;
            q.lastKey = key;
            if (outcome.ok) modifications.push({ type: "QueryUpdated", queryId, value: outcome.result, logLines: [], journal: q.journal });
            else modifications.push({ type: "QueryFailed", queryId, errorMessage: outcome.error.result, logLines: [], journal: q.journal, ...(outcome.error.errorData !== undefined ? { errorData: outcome.error.errorData } : {}) });
        }
        for (const queryId of this.pendingRemovals) modifications.push({ type: "QueryRemoved", queryId });
        this.pendingRemovals = [];
        const due =
            modifications.length > 0 ||
            this.sent.querySet !== this.qsVersion ||
            this.sent.identity !== this.idVersion ||
            this.needTs > this.sent.ts ||
            this.transitionOwed;
        if (!due) return;
        this.sendTransition(modifications);
    }

    // One Transition from the last version sent to the latest one, chained exactly.
    sendTransition(modifications) {
        const end = { querySet: this.qsVersion, identity: this.idVersion, ts: this.server.clock.current() };
        const wire = (v) => ({ querySet: v.querySet, identity: v.identity, ts: tsToWire(v.ts) });
        this.send({
            type: "Transition",
            startVersion: wire(this.sent),
            endVersion: wire(end),
            modifications,
            clientClockSkew: this.clockSkew,
            serverTs: Number(this.server.clock.wall()),
        });
        this.sent = end;
        this.transitionOwed = false;
    }
}

export { errorFields };

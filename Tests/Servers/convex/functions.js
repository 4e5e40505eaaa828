// The deployment's backend functions and the data they keep.
//
// Each function has a kind (query, mutation, action), an argument validator that is as strict as a real
// deployment's (extra fields, missing fields and wrong types are refused; a 64-bit integer is not a
// number) and a handler. Handlers get { identity, db } and decoded arguments; queries must not change
// anything. Every change goes through `db.changed()`, which makes the sync layer re-run live queries.

import crypto from "node:crypto";

export class FunctionError extends Error {
    // data: optional ConvexError payload (sent as errorData)
    constructor(message, data) {
        super(message);
        this.data = data;
    }
}

// ---- argument validators ----------------------------------------------------------------------------
const v = {
    string: () => ({ kind: "string", check: (x) => typeof x === "string" }),
    boolean: () => ({ kind: "boolean", check: (x) => typeof x === "boolean" }),
    number: () => ({ kind: "number", check: (x) => typeof x === "number" }),
    array: (item) => ({ kind: `array of ${item.kind}`, check: (x) => Array.isArray(x) && x.every((e) => item.check(e)) }),
    optional: (inner) => ({ ...inner, optional: true }),
};

function validateArgs(fnName, validator, args) {
    if (args === null || typeof args !== "object" || Array.isArray(args) || Buffer.isBuffer(args)) {
        throw new FunctionError(`ArgumentValidationError: Arguments of ${fnName} must be an object`);
    }
    for (const key of Object.keys(args)) {
        if (!(key in validator)) {
            throw new FunctionError(`ArgumentValidationError: Object contains extra field \`${key}\` that is not in the validator.`);
        }
    }
    for (const [key, rule] of Object.entries(validator)) {
        if (!(key in args)) {
            if (rule.optional) continue;
            throw new FunctionError(`ArgumentValidationError: Object is missing the required field \`${key}\`.`);
        }
        if (!rule.check(args[key])) {
            throw new FunctionError(`ArgumentValidationError: Value does not match validator. Path: .${key} Validator: v.${rule.kind}()`);
        }
    }
}

// ---- the data ---------------------------------------------------------------------------------------
const MICRO_USD_PER_COIN = 10000;
const TYPING_WPM = 40;
const PCM_BYTES_PER_SECOND = 32000; // 16 kHz, mono, 16-bit

export const DEFAULT_TRANSCRIBER = Object.freeze({
    text: "hello from the test transcriber",
    rewriteText: null, // null: a tidied copy of the text
    error: null, // a message: the dictation ends in "error" with it
    finalizeDelayMs: 30,
    rewriteDelayMs: 30,
    wordsPerChunk: 1,
    chargeCoins: 1,
});

function words(text) {
    return text.split(/\s+/).filter((w) => w.length > 0);
}

function tidy(text) {
    const t = text.trim();
    if (!t) return t;
    const s = t[0].toUpperCase() + t.slice(1);
    return /[.!?]$/.test(s) ? s : s + ".";
}

export class Database {
    constructor(onChange) {
        this.onChange = onChange;
        this.reset();
    }

    reset() {
        this.accounts = new Map(); // subject → account
        this.dictations = new Map(); // id → dictation
        this.discards = []; // { dictationId, subject, known }
        this.calls = []; // { name, kind, subject, args } of every executed mutation/action
        this.startingCoins = 10;
        this.transcriber = { ...DEFAULT_TRANSCRIBER };
        this.overrides = new Map(); // function name → { value } | { error, errorData }
        this.actionDelayMs = 0;
        this.checkoutUrl = null;
        this.timers?.forEach((t) => clearTimeout(t));
        this.timers = new Set();
        this.onChange?.();
    }

    changed() {
        this.onChange?.();
    }

    later(ms, fn) {
        const t = setTimeout(() => {
            this.timers.delete(t);
            fn();
            this.changed();
        }, ms);
        this.timers.add(t);
    }

    account(subject, create = false, claims = {}) {
        let acc = this.accounts.get(subject);
        if (!acc && create) {
            acc = {
                id: "acc_" + crypto.createHash("sha256").update(subject).digest("hex").slice(0, 16),
                subject,
                email: claims.email ?? null,
                microUsd: this.startingCoins * MICRO_USD_PER_COIN,
                vocab: [],
                totals: { dictations: 0, rewrites: 0, wordsCaptured: 0, wordsTyped: 0, wordsTrimmed: 0, talkSec: 0 },
            };
            this.accounts.set(subject, acc);
        }
        return acc ?? null;
    }

    setAccount(subject, { coins, vocab, email } = {}) {
        const acc = this.account(subject, true, { email });
        if (typeof coins === "number") acc.microUsd = Math.round(coins * MICRO_USD_PER_COIN);
        if (Array.isArray(vocab)) acc.vocab = vocab.slice();
        if (typeof email === "string") acc.email = email;
        this.changed();
        return acc;
    }

    // What the control channel shows of a dictation: chunks in arrival and in seq order, gaps, duplicates.
    dictationReport(d) {
        const seqs = [...d.chunks.keys()].sort((a, b) => a - b);
        const max = seqs.length ? seqs[seqs.length - 1] : -1;
        const gaps = [];
        for (let s = 0; s <= max; s++) if (!d.chunks.has(s)) gaps.push(s);
        return {
            id: d.id,
            subject: d.subject,
            rewrite: d.rewrite,
            lang: d.lang,
            status: d.status,
            liveText: d.liveText,
            rawText: d.rawText,
            finalText: d.finalText,
            errorMsg: d.errorMsg,
            ended: d.ended,
            discarded: d.discarded,
            arrival: d.arrival.slice(),
            seqs,
            gaps,
            duplicates: d.duplicates.slice(),
            audioBytes: d.audioBytes,
            chunks: seqs.map((s) => d.chunks.get(s)),
        };
    }
}

function requireIdentity(identity) {
    if (!identity) throw new FunctionError("Uncaught Error: Not authenticated");
    return identity;
}

function ownDictation(db, identity, id) {
    const d = db.dictations.get(id);
    if (!d || d.discarded || d.subject !== identity.sub) throw new FunctionError("Uncaught Error: Dictation not found");
    return d;
}

function coinsOf(acc) {
    return acc.microUsd / MICRO_USD_PER_COIN;
}

function finishDictation(db, d) {
    const script = d.script;
    if (script.error !== null && script.error !== undefined) {
        d.status = "error";
        d.errorMsg = String(script.error);
        return;
    }
    d.rawText = script.text;
    d.liveText = script.text;
    const complete = () => {
        d.status = "done";
        const acc = db.account(d.subject);
        if (!acc) return;
        acc.microUsd -= script.chargeCoins * MICRO_USD_PER_COIN;
        const captured = words(d.rawText).length;
        const typed = words(d.finalText ?? d.rawText).length;
        const t = acc.totals;
        t.dictations += 1;
        t.rewrites += d.rewrite ? 1 : 0;
        t.wordsCaptured += captured;
        t.wordsTyped += typed;
        t.wordsTrimmed += Math.max(0, captured - typed);
        t.talkSec += d.audioBytes / PCM_BYTES_PER_SECOND;
    };
    if (d.rewrite) {
        d.status = "rewriting";
        db.later(script.rewriteDelayMs, () => {
            if (d.discarded) return;
            d.finalText = script.rewriteText ?? tidy(script.text);
            complete();
        });
    } else {
        complete();
    }
}

function statsOf(acc) {
    const t = acc.totals;
    const typingSec = (t.wordsTyped / TYPING_WPM) * 60;
    const timeSavedSec = Math.max(0, typingSec - t.talkSec);
    const perDictation = (x) => (t.dictations > 0 ? x / t.dictations : 0);
    const perMinuteOfTalk = (x) => (t.talkSec > 0 ? x / (t.talkSec / 60) : 0);
    return {
        speedMultiplier: t.talkSec > 0 ? typingSec / t.talkSec : 0,
        wordsTyped: t.wordsTyped,
        rewrites: t.rewrites,
        timeSavedSec,
        wordsCaptured: t.wordsCaptured,
        talkSec: t.talkSec,
        dictations: t.dictations,
        spokenWpm: perMinuteOfTalk(t.wordsCaptured),
        outputWpm: perMinuteOfTalk(t.wordsTyped),
        avgWordsPerDictation: perDictation(t.wordsTyped),
        avgTimeSavedSec: perDictation(timeSavedSec),
        optimizationRate: perDictation(t.rewrites),
        wordsTrimmed: t.wordsTrimmed,
    };
}

// ---- the functions ----------------------------------------------------------------------------------
export const FUNCTIONS = {
    "dictation:start": {
        kind: "mutation",
        args: { rewrite: v.boolean(), lang: v.optional(v.string()) },
        handler({ identity, db }, { rewrite, lang }) {
            requireIdentity(identity);
            const acc = db.account(identity.sub, true, identity);
            if (coinsOf(acc) < 1) {
                throw new FunctionError("Uncaught ConvexError: Not enough credits", { code: "INSUFFICIENT_CREDITS" });
            }
            const id = "dict_" + crypto.randomBytes(8).toString("hex");
            db.dictations.set(id, {
                id,
                subject: identity.sub,
                createdAt: Date.now(),
                rewrite,
                lang: lang ?? null,
                status: "live",
                liveText: "",
                rawText: "",
                finalText: null,
                errorMsg: null,
                ended: false,
                discarded: false,
                chunks: new Map(),
                arrival: [],
                duplicates: [],
                audioBytes: 0,
                script: { ...db.transcriber },
            });
            return id;
        },
    },
    "dictation:pushChunk": {
        kind: "mutation",
        args: { dictationId: v.string(), seq: v.number(), b64: v.string() },
        handler({ identity, db }, { dictationId, seq, b64 }) {
            requireIdentity(identity);
            if (!Number.isInteger(seq) || seq < 0) throw new FunctionError("Uncaught Error: seq must be a non-negative integer");
            if (b64.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(b64)) {
                throw new FunctionError("Uncaught Error: b64 is not valid base64");
            }
            const d = ownDictation(db, identity, dictationId);
            if (d.status !== "live") throw new FunctionError("Uncaught Error: Dictation is not live");
            d.arrival.push(seq);
            if (d.chunks.has(seq)) {
                d.duplicates.push(seq);
                return null;
            }
            d.chunks.set(seq, b64);
            d.audioBytes += Buffer.from(b64, "base64").length;
            const script = d.script;
            const n = Math.min(words(script.text).length, Math.ceil(d.chunks.size * script.wordsPerChunk));
            d.liveText = words(script.text).slice(0, n).join(" ");
            return null;
        },
    },
    "dictation:end": {
        kind: "mutation",
        args: { dictationId: v.string() },
        handler({ identity, db }, { dictationId }) {
            requireIdentity(identity);
            const d = ownDictation(db, identity, dictationId);
            if (d.ended) return null;
            d.ended = true;
            d.status = "finalizing";
            db.later(d.script.finalizeDelayMs, () => {
                if (!d.discarded) finishDictation(db, d);
            });
            return null;
        },
    },
    "dictation:discard": {
        kind: "mutation",
        args: { dictationId: v.string() },
        handler({ identity, db }, { dictationId }) {
            requireIdentity(identity);
            const d = db.dictations.get(dictationId);
            const mine = d && d.subject === identity.sub;
            db.discards.push({ dictationId, subject: identity.sub, known: Boolean(mine) });
            if (mine) d.discarded = true;
            return null;
        },
    },
    "dictation:get": {
        kind: "query",
        args: { dictationId: v.string() },
        handler({ identity, db }, { dictationId }) {
            if (!identity) return null;
            const d = db.dictations.get(dictationId);
            if (!d || d.discarded || d.subject !== identity.sub) return null;
            return {
                _id: d.id,
                _creationTime: d.createdAt,
                status: d.status,
                liveText: d.liveText,
                rawText: d.rawText,
                finalText: d.finalText ?? undefined,
                errorMsg: d.errorMsg ?? undefined,
                rewrite: d.rewrite,
            };
        },
    },
    "accounts:ensureAccount": {
        kind: "mutation",
        args: {},
        handler({ identity, db }) {
            requireIdentity(identity);
            return db.account(identity.sub, true, identity).id;
        },
    },
    "ledger:getBalance": {
        kind: "query",
        args: {},
        handler({ identity, db }) {
            if (!identity) return null;
            const acc = db.account(identity.sub);
            return acc ? { coins: coinsOf(acc), microUsd: acc.microUsd } : null;
        },
    },
    "stats:totals": {
        kind: "query",
        args: {},
        handler({ identity, db }) {
            if (!identity) return null;
            const acc = db.account(identity.sub);
            return acc ? statsOf(acc) : null;
        },
    },
    "vocab:get": {
        kind: "query",
        args: {},
        handler({ identity, db }) {
            if (!identity) return [];
            return db.account(identity.sub)?.vocab.slice() ?? [];
        },
    },
    "vocab:set": {
        kind: "mutation",
        args: { words: v.array(v.string()) },
        handler({ identity, db }, { words: list }) {
            requireIdentity(identity);
            if (list.length > 1000) throw new FunctionError("Uncaught Error: Too many vocabulary entries");
            db.account(identity.sub, true, identity).vocab = list.slice();
            return null;
        },
    },
    "checkout:start": {
        kind: "action",
        args: {},
        handler({ identity, db, baseUrl }) {
            requireIdentity(identity);
            if (db.checkoutUrl !== null) return db.checkoutUrl;
            return `${baseUrl}/checkout?session=cs_test_${crypto.randomBytes(6).toString("hex")}`;
        },
    },
};

// Functions for exercising the value encoding; present only with --test-functions.
export const TEST_FUNCTIONS = {
    "testing:echo": { kind: "mutation", args: null, handler: (_ctx, args) => args },
    "testing:echoQuery": { kind: "query", args: null, handler: (_ctx, args) => args },
    "testing:echoAction": { kind: "action", args: null, handler: (_ctx, args) => args },
    "testing:whoami": { kind: "query", args: {}, handler: ({ identity }) => identity?.sub ?? null },
};

// The function of that path and kind, or a FunctionError with the message a real deployment gives.
export function lookup(registry, udfPath, kind) {
    const fn = registry[udfPath];
    if (!fn) throw new FunctionError(`Could not find public function for '${udfPath}'. Did you forget to run \`npx convex dev\` or \`npx convex deploy\`?`);
    if (fn.kind !== kind) {
        const cap = (s) => s[0].toUpperCase() + s.slice(1);
        throw new FunctionError(`Trying to execute ${udfPath} as ${cap(kind)}, but it is defined as ${cap(fn.kind)}.`);
    }
    return fn;
}

export function checkArgs(udfPath, fn, args) {
    if (fn.args) validateArgs(udfPath, fn.args, args);
}

// Convex JSON: the value encoding used on the sync socket.
//
// Plain JSON covers null, booleans, strings, finite numbers (always 64-bit floats), arrays and objects.
// The rest travels as single-key objects: {"$integer": base64 of 8 LE bytes} for 64-bit integers,
// {"$float": base64 of 8 LE bytes} for NaN, the infinities and -0, and {"$bytes": base64} for byte strings.
// Decoding is strict: anything a real deployment would refuse is refused here too, so a client that
// sends a malformed value fails a test instead of being quietly accepted.

export class ConvexValueError extends Error {}

const MAX_ARRAY = 8192;
const MAX_KEY = 1024;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function strictBase64(text, what) {
    if (typeof text !== "string" || text.length % 4 !== 0 || !BASE64.test(text)) {
        throw new ConvexValueError(`${what} is not standard base64`);
    }
    return Buffer.from(text, "base64");
}

export function checkFieldName(key) {
    if (key.startsWith("$")) throw new ConvexValueError(`Field name ${JSON.stringify(key)} starts with a '$'`);
    if (key.length > MAX_KEY) throw new ConvexValueError(`Field name is longer than ${MAX_KEY} characters`);
    for (let i = 0; i < key.length; i++) {
        const c = key.charCodeAt(i);
        if (c < 0x20 || c > 0x7e) throw new ConvexValueError(`Field name ${JSON.stringify(key)} has invalid character`);
    }
}

function defineOwn(obj, key, value) {
    Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

// Wire JSON → JS value (bigint for $integer, Buffer for $bytes).
export function decodeValue(json, depth = 0) {
    if (depth > 64) throw new ConvexValueError("Value is nested too deeply");
    if (json === null || typeof json === "boolean" || typeof json === "string") return json;
    if (typeof json === "number") {
        if (!Number.isFinite(json)) throw new ConvexValueError("Number is not finite");
        return json;
    }
    if (Array.isArray(json)) {
        if (json.length > MAX_ARRAY) throw new ConvexValueError(`Array has more than ${MAX_ARRAY} elements`);
        return json.map((v) => decodeValue(v, depth + 1));
    }
    if (typeof json === "object") {
        const keys = Object.keys(json);
        if (keys.length === 1 && keys[0].startsWith("$")) {
            const [key] = keys;
            const body = json[key];
            if (key === "$integer") {
                const bytes = strictBase64(body, "$integer");
                if (bytes.length !== 8) throw new ConvexValueError("$integer must hold exactly 8 bytes");
                return bytes.readBigInt64LE(0);
            }
            if (key === "$float") {
                const bytes = strictBase64(body, "$float");
                if (bytes.length !== 8) throw new ConvexValueError("$float must hold exactly 8 bytes");
                const f = bytes.readDoubleLE(0);
                if (Number.isFinite(f) && !Object.is(f, -0)) {
                    throw new ConvexValueError(`Float64 ${f} should be encoded as a number`);
                }
                return f;
            }
            if (key === "$bytes") return strictBase64(body, "$bytes");
            throw new ConvexValueError(`Unknown special value ${key}`);
        }
        const out = {};
        for (const key of keys) {
            checkFieldName(key);
            defineOwn(out, key, decodeValue(json[key], depth + 1));
        }
        return out;
    }
    throw new ConvexValueError(`Unsupported JSON value of type ${typeof json}`);
}

function eightBytes(write) {
    const b = Buffer.alloc(8);
    write(b);
    return b.toString("base64");
}

// JS value → wire JSON. Object keys are sorted and undefined members dropped, as the official client does.
export function encodeValue(value) {
    if (value === null || typeof value === "boolean" || typeof value === "string") return value;
    if (value === undefined) return null; // a function returning nothing returns null
    if (typeof value === "number") {
        if (!Number.isFinite(value) || Object.is(value, -0)) return { $float: eightBytes((b) => b.writeDoubleLE(value)) };
        return value;
    }
    if (typeof value === "bigint") return { $integer: eightBytes((b) => b.writeBigInt64LE(value)) };
    if (Buffer.isBuffer(value) || value instanceof Uint8Array) return { $bytes: Buffer.from(value).toString("base64") };
    if (Array.isArray(value)) return value.map(encodeValue);
    if (typeof value === "object") {
        const out = {};
        for (const key of Object.keys(value).sort()) {
            if (value[key] === undefined) continue;
            defineOwn(out, key, encodeValue(value[key]));
        }
        return out;
    }
    throw new ConvexValueError(`Cannot encode ${typeof value}`);
}

// Timestamps: u64 nanoseconds, on the wire as base64 of the 8 little-endian bytes.
export function tsToWire(ts) {
    return eightBytes((b) => b.writeBigUInt64LE(BigInt(ts)));
}

export function tsFromWire(text) {
    const bytes = strictBase64(text, "timestamp");
    if (bytes.length !== 8) throw new ConvexValueError("timestamp must hold exactly 8 bytes");
    return bytes.readBigUInt64LE(0);
}

// A wall-clock nanosecond clock that never goes backwards, so timestamps stay monotonic across restarts
// of this server (a reconnecting client reports the highest timestamp it has seen).
export class Clock {
    constructor() {
        this.last = 0n;
    }
    wall() {
        return BigInt(Date.now()) * 1000000n;
    }
    current() {
        const w = this.wall();
        if (w > this.last) this.last = w;
        return this.last;
    }
    next() {
        const w = this.wall();
        this.last = w > this.last ? w : this.last + 1n;
        return this.last;
    }
}

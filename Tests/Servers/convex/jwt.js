// Identity tokens: RS256 JWTs checked against the issuer's published keys.
//
// An identity is accepted only when the signature verifies with a key of the issuer's JWKS (matched by
// kid), `iss` equals the configured issuer, `aud` is (or contains) "convex" and the token has not expired.
// The JWKS is fetched lazily from <issuer>/.well-known/jwks.json and fetched again once when a token names
// a kid that is not known yet (the issuer may have rotated its key).

import crypto from "node:crypto";
import fs from "node:fs";

export const AUDIENCE = "convex";
// Allowed clock difference for nbf/iat only; expiry is checked exactly.
const NOT_BEFORE_LEEWAY_S = 5;

function b64urlDecode(text) {
    if (typeof text !== "string" || !/^[A-Za-z0-9_-]*$/.test(text)) throw new Error("malformed base64url");
    return Buffer.from(text, "base64url");
}

function b64urlJson(text) {
    const value = JSON.parse(b64urlDecode(text).toString("utf8"));
    if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error("not a JSON object");
    return value;
}

export class JwtVerifier {
    // options: { issuer, jwks (object, fixed), jwksFile (path), fetchJwks (async () => jwks) }
    constructor({ issuer, jwks = null, jwksFile = null }) {
        this.issuer = issuer;
        this.fixedJwks = jwks ?? (jwksFile ? JSON.parse(fs.readFileSync(jwksFile, "utf8")) : null);
        this.keys = new Map();
        this.fetched = false;
        if (this.fixedJwks) this.loadJwks(this.fixedJwks);
    }

    loadJwks(jwks) {
        this.keys.clear();
        for (const jwk of jwks.keys ?? []) {
            try {
                this.keys.set(jwk.kid ?? "", crypto.createPublicKey({ key: jwk, format: "jwk" }));
            } catch (e) {
                process.stderr.write(`convex: ignoring unusable JWKS key ${jwk.kid}: ${e.message}\n`);
            }
        }
    }

    async refresh() {
        if (this.fixedJwks) return;
        const url = `${this.issuer}/.well-known/jwks.json`;
        const response = await fetch(url);
        if (!response.ok) throw new Error(`JWKS fetch failed with HTTP ${response.status}`);
        this.loadJwks(await response.json());
        this.fetched = true;
    }

    async keyFor(kid) {
        if (!this.fetched && !this.fixedJwks) await this.refresh();
        if (!this.keys.has(kid) && !this.fixedJwks) await this.refresh();
        const key = this.keys.get(kid);
        if (!key) throw new Error(`unknown signing key ${kid}`);
        return key;
    }

    // Resolves with the claims, or rejects with an Error whose message says why (never the token).
    async verify(token) {
        if (typeof token !== "string") throw new Error("token is not a string");
        const parts = token.split(".");
        if (parts.length !== 3) throw new Error("token is not a JWT");
        let header, claims;
        try {
            header = b64urlJson(parts[0]);
            claims = b64urlJson(parts[1]);
        } catch {
            throw new Error("token is not a JWT");
        }
        if (header.alg !== "RS256") throw new Error(`unsupported algorithm ${header.alg}`);
        const key = await this.keyFor(header.kid ?? "");
        const ok = crypto.verify(
            "RSA-SHA256",
            Buffer.from(`${parts[0]}.${parts[1]}`),
            key,
            b64urlDecode(parts[2]),
        );
        if (!ok) throw new Error("invalid signature");
        if (claims.iss !== this.issuer) throw new Error("wrong issuer");
        const aud = Array.isArray(claims.aud) ? claims.aud : [claims.aud];
        if (!aud.includes(AUDIENCE)) throw new Error("wrong audience");
        const now = Date.now() / 1000;
        if (typeof claims.exp !== "number" || claims.exp <= now) throw new Error("token expired");
        if (typeof claims.nbf === "number" && claims.nbf > now + NOT_BEFORE_LEEWAY_S) throw new Error("token not yet valid");
        if (typeof claims.sub !== "string" || claims.sub === "") throw new Error("token has no subject");
        return claims;
    }
}

// Test signing key generated per run, for running the deployment without the fake Clerk.
export class TestKeyIssuer {
    constructor(issuer) {
        this.issuer = issuer;
        const { privateKey, publicKey } = crypto.generateKeyPairSync("rsa", { modulusLength: 2048 });
        this.privateKey = privateKey;
        this.kid = "test-" + crypto.randomBytes(4).toString("hex");
        this.jwks = { keys: [{ ...publicKey.export({ format: "jwk" }), kid: this.kid, alg: "RS256", use: "sig" }] };
    }

    // options: sub, email, name, ttlSeconds (default 3600), iatOffsetSeconds, aud, iss, kid, badSignature,
    // extra (merged into the claims).
    sign(options = {}) {
        const now = Math.floor(Date.now() / 1000) + (options.iatOffsetSeconds ?? 0);
        const claims = {
            iss: options.iss ?? this.issuer,
            aud: options.aud ?? AUDIENCE,
            sub: options.sub ?? "user_test",
            sid: options.sid ?? "sess_test",
            email: options.email ?? "test@example.com",
            name: options.name ?? "Test User",
            iat: now,
            nbf: now,
            exp: now + (options.ttlSeconds ?? 3600),
            jti: crypto.randomBytes(8).toString("hex"),
            ...(options.extra ?? {}),
        };
        const header = { alg: "RS256", typ: "JWT", kid: options.kid ?? this.kid };
        const data = `${Buffer.from(JSON.stringify(header)).toString("base64url")}.${Buffer.from(JSON.stringify(claims)).toString("base64url")}`;
        let signature = crypto.sign("RSA-SHA256", Buffer.from(data), this.privateKey);
        if (options.badSignature) signature = Buffer.from(signature.map((b, i) => (i === 0 ? b ^ 0xff : b)));
        return `${data}.${signature.toString("base64url")}`;
    }
}

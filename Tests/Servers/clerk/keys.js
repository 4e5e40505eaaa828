// RSA signing key of the fake Clerk, its JWKS, and RS256 JWT signing.
//
// The key is generated at start unless a PEM file is given, so every run has its own key and the fake
// Convex deployment has to fetch the JWKS to verify tokens, as it would against the real service.

import crypto from 'node:crypto';
import fs from 'node:fs';

function base64url(buffer) {
    return Buffer.from(buffer).toString('base64url');
}

export class SigningKey {
    constructor(keyFile) {
        if (keyFile) {
            this.privateKey = crypto.createPrivateKey(fs.readFileSync(keyFile));
        } else {
            this.privateKey = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey;
        }
        this.publicKey = crypto.createPublicKey(this.privateKey);
        const jwk = this.publicKey.export({ format: 'jwk' });
        // RFC 7638 thumbprint: a stable kid for the same key material.
        const thumbprintInput = JSON.stringify({ e: jwk.e, kty: jwk.kty, n: jwk.n });
        this.kid = 'ins_fake_' + crypto.createHash('sha256').update(thumbprintInput).digest('base64url').slice(0, 16);
        this.jwk = { kty: jwk.kty, n: jwk.n, e: jwk.e, kid: this.kid, alg: 'RS256', use: 'sig' };
    }

    jwks() {
        return { keys: [this.jwk] };
    }

    sign(claims) {
        const header = { alg: 'RS256', kid: this.kid, typ: 'JWT' };
        const signingInput = base64url(JSON.stringify(header)) + '.' + base64url(JSON.stringify(claims));
        const signature = crypto.sign('sha256', Buffer.from(signingInput), this.privateKey);
        return signingInput + '.' + base64url(signature);
    }
}

// Verifies a token made by sign(); used by the server's own tests.
export function verifyJwt(token, publicKey) {
    const [h, p, s] = token.split('.');
    const ok = crypto.verify('sha256', Buffer.from(h + '.' + p), publicKey, Buffer.from(s, 'base64url'));
    if (!ok) throw new Error('bad signature');
    return {
        header: JSON.parse(Buffer.from(h, 'base64url').toString()),
        claims: JSON.parse(Buffer.from(p, 'base64url').toString()),
    };
}

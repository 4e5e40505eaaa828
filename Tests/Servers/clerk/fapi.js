// The Frontend API routes of the fake Clerk, for a native client: the client token travels in the
// Authorization header (raw or "Bearer <token>"), any response may hand back a new one in its own
// Authorization header, bodies are form-encoded, resources come wrapped as {response, client}.

import crypto from 'node:crypto';
import { ClerkHttpError, isTrue, sendJson } from './http.js';
import { randomId } from './store.js';

const API_VERSIONS = new Set(['2021-02-05', '2024-10-01', '2025-04-10', '2025-11-10', '2026-05-12']);

export function clientTokenOf(req) {
    let value = (req.headers['authorization'] || '').trim();
    if (/^bearer(\s|$)/i.test(value)) value = value.slice(6).trim();
    return value.length > 0 ? value : null;
}

function notFound(what) {
    return new ClerkHttpError(404, 'resource_not_found', `${what} not found`, `The requested ${what} could not be found.`);
}

export class Fapi {
    constructor(store, baseUrl, signingKey) {
        this.store = store;
        this.baseUrl = baseUrl;
        this.key = signingKey;
    }

    // Returns true when the request was a Frontend API request and has been answered.
    async handle(ctx) {
        const { req, res, url } = ctx;
        if (!url.pathname.startsWith('/v1/')) return false;
        const store = this.store;

        const headerVersion = req.headers['clerk-api-version'];
        const queryVersion = url.searchParams.get('__clerk_api_version');
        if (headerVersion && queryVersion) throw new ClerkHttpError(400, 'api_version_invalid', 'Send the API version either as a header or as a query parameter');
        const version = headerVersion || queryVersion;
        if (version && !API_VERSIONS.has(version)) throw new ClerkHttpError(400, 'api_version_invalid', `Unknown API version ${version}`);

        const token = clientTokenOf(req);
        ctx.client = store.clientForToken(token);
        ctx.responseHeaders = {};
        store.requests.push({ method: ctx.method, path: url.pathname, hadToken: token !== null, knownClient: ctx.client !== null });

        const failure = this.injectedFailure(ctx.method, url.pathname);
        if (failure) {
            const headers = { ...(failure.headers || {}) };
            if (failure.retryAfter !== undefined) headers['Retry-After'] = String(failure.retryAfter);
            if (failure.body !== undefined) {
                const text = typeof failure.body === 'string' ? failure.body : JSON.stringify(failure.body);
                res.writeHead(failure.status, { 'Content-Type': 'application/json', ...headers });
                res.end(text);
                return true;
            }
            const err = new ClerkHttpError(failure.status, failure.code || 'internal_clerk_error', failure.message || 'Injected failure');
            err.headers = headers;
            throw err;
        }

        if (!store.config.nativeApiEnabled && url.pathname !== '/v1/environment') {
            throw new ClerkHttpError(400, 'native_api_disabled', 'The Native API is disabled for this instance');
        }

        const routes = [
            ['GET', /^\/v1\/environment$/, () => this.environment()],
            ['GET', /^\/v1\/client$/, () => this.getClient(ctx)],
            ['POST', /^\/v1\/client$/, () => this.createClient(ctx)],
            ['PUT', /^\/v1\/client$/, () => this.createClient(ctx)],
            ['DELETE', /^\/v1\/client$/, () => this.deleteClient(ctx)],
            ['POST', /^\/v1\/client\/sign_ins$/, () => this.createSignIn(ctx)],
            ['POST', /^\/v1\/client\/sign_ins\/([^/]+)\/prepare_first_factor$/, (m) => this.prepareFirstFactor(ctx, m[1])],
            ['GET', /^\/v1\/client\/sign_ins\/([^/]+)$/, (m) => this.getSignIn(ctx, m[1])],
            ['POST', /^\/v1\/client\/sign_ups$/, () => this.createSignUp(ctx)],
            ['PATCH', /^\/v1\/client\/sign_ups\/([^/]+)$/, (m) => this.updateSignUp(ctx, m[1])],
            ['POST', /^\/v1\/client\/sessions\/([^/]+)\/tokens(?:\/([^/]+))?$/, (m) => this.mintToken(ctx, m[1], m[2])],
            ['POST', /^\/v1\/client\/sessions\/([^/]+)\/remove$/, (m) => this.removeSession(ctx, m[1])],
            ['POST', /^\/v1\/client\/sessions\/([^/]+)\/touch$/, (m) => this.touchSession(ctx, m[1])],
            ['DELETE', /^\/v1\/client\/sessions$/, () => this.removeAllSessions(ctx)],
        ];
        for (const [method, pattern, fn] of routes) {
            const match = url.pathname.match(pattern);
            if (match && method === ctx.method) {
                const [status, body] = fn(match);
                sendJson(res, status, body, ctx.responseHeaders);
                return true;
            }
        }
        throw new ClerkHttpError(404, 'resource_not_found', 'Not found', `No route for ${ctx.method} ${url.pathname}`);
    }

    injectedFailure(method, path) {
        const failures = this.store.failures;
        for (let i = 0; i < failures.length; i++) {
            const f = failures[i];
            if (f.method && f.method !== method) continue;
            if (f.path && !new RegExp(f.path).test(path)) continue;
            f.times -= 1;
            if (f.times <= 0) failures.splice(i, 1);
            return f;
        }
        return null;
    }

    requireClient(ctx) {
        if (!ctx.client) throw new ClerkHttpError(401, 'authentication_invalid', 'Invalid authentication', 'The client token is missing or unknown.');
        return ctx.client;
    }

    // A request without a usable token may create the client; the new token rides back in the header.
    clientOrNew(ctx) {
        if (ctx.client) return ctx.client;
        ctx.client = this.store.createClient();
        ctx.responseHeaders['Authorization'] = ctx.client.token;
        return ctx.client;
    }

    wrap(ctx, resource) {
        return [200, { response: resource, client: this.store.clientJson(ctx.client) }];
    }

    environment() {
        const c = this.store.config;
        return [200, {
            object: 'environment',
            id: 'env_fake',
            auth_config: {
                object: 'auth_config',
                id: 'aac_fake',
                single_session_mode: true,
                native_settings: { api_enabled: c.nativeApiEnabled },
            },
            user_settings: {
                attributes: { email_address: { enabled: true, required: true, used_for_first_factor: true } },
                social: { oauth_google: { enabled: true, required: false, authenticatable: true, strategy: 'oauth_google', name: 'Google' } },
                sign_up: { legal_consent_enabled: c.needsLegal, mode: 'public' },
                actions: { delete_self: true, create_organization: false },
            },
            display_config: {
                object: 'display_config',
                instance_environment_type: 'development',
                application_name: 'Quillsong (fake)',
                preferred_sign_in_strategy: 'otp',
                branded: false,
                logo_image_url: '',
                home_url: this.baseUrl,
            },
            organization_settings: { enabled: false },
            maintenance_mode: false,
        }];
    }

    getClient(ctx) {
        return [200, { response: this.store.clientJson(ctx.client), client: null }];
    }

    createClient(ctx) {
        if (!ctx.client) {
            ctx.client = this.store.createClient();
        }
        ctx.responseHeaders['Authorization'] = ctx.client.token;
        return [200, { response: this.store.clientJson(ctx.client), client: null }];
    }

    deleteClient(ctx) {
        if (ctx.client) this.store.deleteClient(ctx.client);
        ctx.client = null;
        ctx.responseHeaders['Authorization'] = 'Bearer ';
        return [200, { response: null, client: null }];
    }

    createSignIn(ctx) {
        const body = ctx.body;
        if (body.strategy !== 'oauth_google') {
            throw new ClerkHttpError(422, body.strategy ? 'form_param_value_invalid' : 'form_param_missing', 'strategy must be oauth_google', undefined, { param_name: 'strategy' });
        }
        if (!body.redirect_url) {
            throw new ClerkHttpError(422, 'form_param_missing', 'redirect_url is missing', 'Enter redirect_url.', { param_name: 'redirect_url' });
        }
        const client = this.clientOrNew(ctx);
        if (client.lastActiveSessionId) {
            throw new ClerkHttpError(400, 'session_exists', "You're already signed in.", undefined, { session_id: client.lastActiveSessionId });
        }
        const store = this.store;
        const id = randomId('sia_');
        const signIn = {
            id,
            clientId: client.id,
            status: 'needs_first_factor',
            redirectUrl: body.redirect_url,
            verificationStatus: 'unverified',
            verificationError: null,
            authorizeUrl: `${this.baseUrl}/fake-oauth/authorize?sign_in=${encodeURIComponent(id)}`,
            expireAt: store.now() + 10 * 60 * 1000,
            nonce: null,
            createdSessionId: null,
        };
        store.signIns.set(id, signIn);
        client.signInId = id;
        client.signUpId = null;
        store.touchClient(client);
        return this.wrap(ctx, store.signInJson(signIn));
    }

    signInOfClient(ctx, id) {
        const client = this.requireClient(ctx);
        const signIn = this.store.signIns.get(id);
        if (!signIn || signIn.clientId !== client.id) throw notFound('sign in');
        return signIn;
    }

    prepareFirstFactor(ctx, id) {
        const signIn = this.signInOfClient(ctx, id);
        if (ctx.body.strategy !== 'oauth_google') throw new ClerkHttpError(422, 'form_param_value_invalid', 'strategy must be oauth_google', undefined, { param_name: 'strategy' });
        if (ctx.body.redirect_url) signIn.redirectUrl = ctx.body.redirect_url;
        signIn.verificationStatus = 'unverified';
        signIn.verificationError = null;
        return this.wrap(ctx, this.store.signInJson(signIn));
    }

    getSignIn(ctx, id) {
        const store = this.store;
        const nonce = ctx.url.searchParams.get('rotating_token_nonce');
        if (nonce === null) return this.wrap(ctx, store.signInJson(this.signInOfClient(ctx, id)));

        // The nonce itself proves the browser leg; it is good for exactly one use.
        const signIn = store.signIns.get(id);
        if (!signIn) throw notFound('sign in');
        const nonceOk = signIn.nonce !== null && nonce.length === signIn.nonce.length &&
            crypto.timingSafeEqual(Buffer.from(nonce), Buffer.from(signIn.nonce));
        if (!nonceOk) {
            throw new ClerkHttpError(400, 'rotating_token_nonce_invalid', 'The rotating token nonce is invalid', 'The rotating token nonce is invalid, expired or has already been used.');
        }
        signIn.nonce = null;
        const client = store.clients.get(signIn.clientId);
        if (!client) throw notFound('client');
        ctx.client = client;
        const session = store.createSession(client);
        signIn.status = 'complete';
        signIn.verificationStatus = 'verified';
        signIn.createdSessionId = session.id;
        ctx.responseHeaders['Authorization'] = store.issueToken(client);
        return this.wrap(ctx, store.signInJson(signIn));
    }

    createSignUp(ctx) {
        const store = this.store;
        const client = this.requireClient(ctx);
        if (!isTrue(ctx.body.transfer)) {
            throw new ClerkHttpError(422, 'form_param_missing', 'Only transfer sign-ups are supported here', undefined, { param_name: 'transfer' });
        }
        const signIn = store.signIns.get(client.signInId);
        if (!signIn || signIn.verificationStatus !== 'transferable') {
            throw new ClerkHttpError(400, 'transfer_invalid', 'There is no transferable sign-in', 'The sign-in attempt is not transferable.');
        }
        store.config.userExists = true;
        const signUp = {
            id: randomId('sua_'),
            clientId: client.id,
            status: 'missing_requirements',
            createdSessionId: null,
            createdUserId: null,
            legalAcceptedAt: null,
            expireAt: store.now() + 24 * 3600 * 1000,
        };
        store.signUps.set(signUp.id, signUp);
        client.signUpId = signUp.id;
        client.signInId = null;
        if (!store.config.needsLegal || isTrue(ctx.body.legal_accepted)) this.completeSignUp(client, signUp, isTrue(ctx.body.legal_accepted));
        store.touchClient(client);
        return this.wrap(ctx, store.signUpJson(signUp));
    }

    updateSignUp(ctx, id) {
        const store = this.store;
        const client = this.requireClient(ctx);
        const signUp = store.signUps.get(id);
        if (!signUp || signUp.clientId !== client.id) throw notFound('sign up');
        if (signUp.status === 'missing_requirements' && isTrue(ctx.body.legal_accepted)) this.completeSignUp(client, signUp, true);
        return this.wrap(ctx, store.signUpJson(signUp));
    }

    completeSignUp(client, signUp, legalAccepted) {
        const store = this.store;
        if (legalAccepted) {
            signUp.legalAcceptedAt = store.now();
            store.legalAcceptedAt = signUp.legalAcceptedAt;
        }
        const session = store.createSession(client);
        signUp.status = 'complete';
        signUp.createdSessionId = session.id;
        signUp.createdUserId = store.userId;
    }

    sessionOfClient(ctx, sid) {
        const client = this.requireClient(ctx);
        const session = this.store.sessions.get(sid);
        if (!session) throw notFound('session');
        if (session.clientId !== client.id || !client.sessionIds.includes(sid) || session.status !== 'active') {
            throw new ClerkHttpError(401, 'authentication_invalid', 'Invalid authentication', `The session is ${session.status}.`);
        }
        return session;
    }

    mintToken(ctx, sid, template) {
        const store = this.store;
        const session = this.sessionOfClient(ctx, sid);
        if (template !== undefined && !store.config.templates.includes(decodeURIComponent(template))) {
            throw new ClerkHttpError(404, 'resource_not_found', 'JWT template not found', `No JWT template exists with name: ${decodeURIComponent(template)}`);
        }
        const c = store.config;
        const iat = Math.floor(store.now() / 1000);
        const claims = {
            azp: 'com.orvo.quillsong',
            iss: this.baseUrl,
            sub: store.userId,
            sid: session.id,
            iat,
            nbf: iat - c.clockSkewSec,
            exp: iat + c.tokenLifetimeSec,
            jti: crypto.randomBytes(10).toString('hex'),
        };
        if (template !== undefined) {
            claims.aud = 'convex';
            claims.email = c.email;
            claims.name = `${c.firstName} ${c.lastName}`.trim();
        } else {
            claims.v = 2;
            claims.fva = [0, -1];
            if (c.defaultTokenAudConvex) claims.aud = 'convex';
        }
        store.tokensMinted += 1;
        return [200, { object: 'token', jwt: this.key.sign(claims) }];
    }

    removeSession(ctx, sid) {
        const store = this.store;
        const client = this.requireClient(ctx);
        const session = store.sessions.get(sid);
        if (!session || session.clientId !== client.id) throw notFound('session');
        store.removeSession(client, session, 'removed');
        return this.wrap(ctx, store.sessionJson(session));
    }

    touchSession(ctx, sid) {
        const store = this.store;
        const session = this.sessionOfClient(ctx, sid);
        session.lastActiveAt = store.now();
        session.updatedAt = store.now();
        ctx.client.lastActiveSessionId = sid;
        store.touchClient(ctx.client);
        return this.wrap(ctx, store.sessionJson(session));
    }

    removeAllSessions(ctx) {
        const client = this.requireClient(ctx);
        this.store.removeAllSessions(client, 'removed');
        return [200, { response: this.store.clientJson(client), client: null }];
    }
}

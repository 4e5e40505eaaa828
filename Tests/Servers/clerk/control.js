// The control channel tests use to steer the fake Clerk: plain HTTP under /_control/, JSON in, JSON out.
//
//   GET  /_control/state            clients, sessions (id, status), config, clock, number of tokens minted
//   POST /_control/reset            forget everything, back to the default config and the real clock
//   POST /_control/config           merge fields into the config (see defaultConfig() in store.js):
//                                   email, firstName, lastName, userExists, needsLegal, oauthOutcome,
//                                   transferMarker, tokenLifetimeSec, clockSkewSec, templates,
//                                   defaultTokenAudConvex, nativeApiEnabled
//   POST /_control/clock            {advanceSec} | {advanceMs} | {nowMs} (fixes the clock) | {real: true}
//   POST /_control/fail             make the next matching Frontend API request(s) fail:
//                                   {method?, path? (regex), status, code?, message?, times? (1),
//                                    retryAfter? (seconds, sent as Retry-After), headers? (extra response
//                                    headers), body? (this JSON or text instead of a Clerk error; with a
//                                    2xx status it stands in for the real answer)}
//   POST /_control/fail/clear       forget the failures still pending: the service heals
//   POST /_control/sessions/end     end sessions on the service side, as another device or an admin
//                                   would: {sessionId? (all when absent), status? ("revoked")}; they
//                                   leave their client
//   POST /_control/sessions/touch   refresh a session's record (updated_at, last_active_at):
//                                   {sessionId? (all active ones when absent)}
//   GET  /_control/requests         the Frontend API requests seen: [{method, path, hadToken, knownClient}]
//   POST /_control/requests/clear   forget them
//   POST /_control/consent          submit the fake Google page for a sign-in ({signIn? (the newest when
//                                   absent), action? }) and answer {location} instead of redirecting

import { ClerkHttpError, sendJson } from './http.js';

export class Control {
    constructor(store, oauthPage) {
        this.store = store;
        this.oauthPage = oauthPage;
    }

    handle(ctx) {
        const { url, method, body, res } = ctx;
        if (!url.pathname.startsWith('/_control/')) return false;
        const store = this.store;
        const route = method + ' ' + url.pathname.slice('/_control'.length);
        switch (route) {
            case 'GET /state':
                sendJson(res, 200, this.state());
                return true;
            case 'POST /reset':
                store.reset();
                sendJson(res, 200, { ok: true });
                return true;
            case 'POST /config': {
                for (const [k, v] of Object.entries(body)) {
                    if (!(k in store.config)) throw new ClerkHttpError(400, 'unknown_config', `Unknown config field ${k}`);
                    store.config[k] = v;
                }
                sendJson(res, 200, { config: store.config });
                return true;
            }
            case 'POST /clock': {
                if (body.real) {
                    store.fixedNowMs = null;
                    store.clockOffsetMs = 0;
                } else if (typeof body.nowMs === 'number') {
                    store.fixedNowMs = body.nowMs;
                } else {
                    const delta = (typeof body.advanceMs === 'number' ? body.advanceMs : 0) + (typeof body.advanceSec === 'number' ? body.advanceSec * 1000 : 0);
                    if (store.fixedNowMs !== null) store.fixedNowMs += delta;
                    else store.clockOffsetMs += delta;
                }
                sendJson(res, 200, { nowMs: store.now() });
                return true;
            }
            case 'POST /fail': {
                if (typeof body.status !== 'number') throw new ClerkHttpError(400, 'bad_control', 'status is required');
                store.failures.push({ ...body, times: typeof body.times === 'number' ? body.times : 1 });
                sendJson(res, 200, { pending: store.failures.length });
                return true;
            }
            case 'POST /fail/clear':
                store.failures = [];
                sendJson(res, 200, { pending: 0 });
                return true;
            case 'POST /sessions/end': {
                const ended = [];
                for (const client of store.clients.values()) {
                    for (const id of [...client.sessionIds]) {
                        if (body.sessionId && body.sessionId !== id) continue;
                        store.removeSession(client, store.sessions.get(id), body.status || 'revoked');
                        ended.push(id);
                    }
                }
                sendJson(res, 200, { ended });
                return true;
            }
            case 'POST /sessions/touch': {
                const touched = [];
                for (const session of store.sessions.values()) {
                    if (session.status !== 'active') continue;
                    if (body.sessionId && body.sessionId !== session.id) continue;
                    session.updatedAt = store.now();
                    session.lastActiveAt = store.now();
                    touched.push(session.id);
                }
                sendJson(res, 200, { touched });
                return true;
            }
            case 'GET /requests':
                sendJson(res, 200, { requests: store.requests });
                return true;
            case 'POST /requests/clear':
                store.requests = [];
                sendJson(res, 200, { ok: true });
                return true;
            case 'POST /consent': {
                let signIn = body.signIn ? store.signIns.get(body.signIn) : [...store.signIns.values()].at(-1);
                if (!signIn) throw new ClerkHttpError(404, 'resource_not_found', 'No such sign-in');
                if (signIn.verificationStatus !== 'unverified') throw new ClerkHttpError(400, 'bad_control', 'Sign-in already used');
                sendJson(res, 200, { location: this.oauthPage.finish(signIn, body.action || 'allow') });
                return true;
            }
            default:
                throw new ClerkHttpError(404, 'resource_not_found', `No control route ${route}`);
        }
    }

    state() {
        const store = this.store;
        return {
            nowMs: store.now(),
            config: store.config,
            userId: store.userId,
            clients: [...store.clients.values()].map((c) => ({
                id: c.id,
                lastActiveSessionId: c.lastActiveSessionId,
                sessions: c.sessionIds,
                signIn: c.signInId,
                signUp: c.signUpId,
            })),
            sessions: [...store.sessions.values()].map((s) => ({ id: s.id, status: s.status, clientId: s.clientId })),
            signIns: [...store.signIns.values()].map((s) => ({ id: s.id, status: s.status, verification: s.verificationStatus })),
            tokensMinted: store.tokensMinted,
            pendingFailures: store.failures.length,
        };
    }
}

// The fake Google page. It stands in for Google's consent screen and for the Frontend API's own OAuth
// callback hop: the "browser" opens GET /fake-oauth/authorize?sign_in=<id>, which shows a small form;
// submitting it (POST, or GET with the same fields) answers 302 to the sign-in's redirect URL with the
// query the real service would put there. Tests submit the form themselves and hand the Location to the
// program as its callback URL.
//
// Form fields: sign_in (the sign-in id) and action: "allow" (continue as the configured Google account),
// "cancel" (the user backs out) or "deny" (Google answers access_denied). Without an action the
// control channel's oauthOutcome decides.

import crypto from 'node:crypto';
import { escapeHtml, redirect, sendHtml } from './http.js';

function withQuery(url, params) {
    const query = new URLSearchParams(params).toString();
    if (!query) return url;
    return url + (url.includes('?') ? '&' : '?') + query;
}

export class OAuthPage {
    constructor(store) {
        this.store = store;
    }

    handle(ctx) {
        const { url, method } = ctx;
        if (url.pathname !== '/fake-oauth/authorize') return false;
        const fields = method === 'POST' ? ctx.body : Object.fromEntries(url.searchParams);
        const signIn = this.store.signIns.get(fields.sign_in || '');
        if (!signIn) {
            sendHtml(ctx.res, 404, '<!doctype html><title>Error</title><p>Unknown sign-in.</p>');
            return true;
        }
        if (method === 'GET' && fields.action === undefined) {
            this.page(ctx, signIn);
            return true;
        }
        if (method !== 'GET' && method !== 'POST') {
            sendHtml(ctx.res, 405, '<!doctype html><p>Method not allowed.</p>');
            return true;
        }
        if (signIn.verificationStatus !== 'unverified') {
            sendHtml(ctx.res, 400, '<!doctype html><title>Error</title><p>This sign-in has already been used.</p>');
            return true;
        }
        const action = fields.action || { allow: 'allow', cancel: 'cancel', provider_error: 'deny' }[this.store.config.oauthOutcome] || 'allow';
        redirect(ctx.res, this.finish(signIn, action));
        return true;
    }

    page(ctx, signIn) {
        const email = escapeHtml(this.store.config.email);
        const id = escapeHtml(signIn.id);
        sendHtml(ctx.res, 200, `<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in with Google (fake)</title></head>
<body>
<h1>Sign in with Google</h1>
<p>to continue to Quillsong</p>
<form method="post" action="/fake-oauth/authorize">
<input type="hidden" name="sign_in" value="${id}">
<button type="submit" name="action" value="allow">Continue as ${email}</button>
<button type="submit" name="action" value="cancel">Cancel</button>
<button type="submit" name="action" value="deny">Deny access</button>
</form>
</body></html>
`);
    }

    // Returns the callback URL the browser is sent to.
    finish(signIn, action) {
        const store = this.store;
        if (action === 'cancel') {
            return withQuery(signIn.redirectUrl, { __clerk_status: 'failed', __clerk_error_code: 'authentication_cancelled' });
        }
        if (action === 'deny') {
            signIn.verificationStatus = 'failed';
            signIn.verificationError = {
                code: 'oauth_access_denied',
                message: 'You did not grant access to your Google account',
                long_message: 'You did not grant access to your Google account',
                meta: {},
            };
            return withQuery(signIn.redirectUrl, { error: 'access_denied', error_description: 'The user denied access' });
        }
        if (!store.config.userExists) {
            signIn.verificationStatus = 'transferable';
            signIn.verificationError = {
                code: 'external_account_not_found',
                message: 'The External Account was not found.',
                long_message: 'The External Account was not found.',
                meta: {},
            };
            if (store.config.transferMarker === 'bare') return signIn.redirectUrl;
            return withQuery(signIn.redirectUrl, { __clerk_status: 'failed', __clerk_error_code: 'external_account_not_found' });
        }
        signIn.nonce = crypto.randomBytes(18).toString('base64url');
        signIn.verificationStatus = 'pending_nonce';
        return withQuery(signIn.redirectUrl, { rotating_token_nonce: signIn.nonce });
    }
}

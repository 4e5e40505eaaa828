// In-memory state of the fake Clerk: clients (keyed by their client token), sign-ins, sign-ups, sessions,
// the one configurable Google account / user, the knobs tests turn through the control channel, and an
// adjustable clock. Resource serialisers produce the Frontend API's JSON shapes (times in milliseconds).

import crypto from 'node:crypto';

function randomId(prefix) {
    return prefix + crypto.randomBytes(12).toString('hex');
}

export function defaultConfig() {
    return {
        // The Google account the fake page signs in with, and whether a user already exists for it.
        email: 'ada@example.com',
        firstName: 'Ada',
        lastName: 'Lovelace',
        userExists: true,
        // The instance asks for legal consent at sign-up: a transferred sign-up stays missing_requirements.
        needsLegal: false,
        // What the fake page does when its form is submitted without an explicit action:
        // "allow", "cancel" (the user backs out) or "provider_error" (Google answers access_denied).
        oauthOutcome: 'allow',
        // How a callback for a Google account without a user looks: "marker" carries
        // __clerk_status=failed&__clerk_error_code=external_account_not_found, "bare" carries nothing.
        transferMarker: 'marker',
        tokenLifetimeSec: 60,
        clockSkewSec: 5,
        templates: ['convex'],
        // When true the default session token also carries aud "convex".
        defaultTokenAudConvex: false,
        nativeApiEnabled: true,
    };
}

export class Store {
    constructor() {
        this.reset();
    }

    reset() {
        this.config = defaultConfig();
        this.clockOffsetMs = 0;
        this.fixedNowMs = null;
        this.clients = new Map(); // client id -> client
        this.tokens = new Map(); // client token -> client id
        this.signIns = new Map();
        this.signUps = new Map();
        this.sessions = new Map(); // every session ever made, by id (removed ones keep their status)
        this.userId = 'user_' + crypto.randomBytes(8).toString('hex');
        this.emailId = 'idn_' + crypto.randomBytes(8).toString('hex');
        this.userCreatedAt = this.now();
        this.legalAcceptedAt = null;
        this.failures = [];
        this.requests = [];
        this.tokensMinted = 0;
    }

    now() {
        if (this.fixedNowMs !== null) return this.fixedNowMs;
        return Date.now() + this.clockOffsetMs;
    }

    // --- clients and their tokens ---

    newClientToken() {
        return 'ct_' + crypto.randomBytes(24).toString('base64url');
    }

    createClient() {
        const now = this.now();
        const client = {
            id: randomId('client_'),
            sessionIds: [],
            signInId: null,
            signUpId: null,
            lastActiveSessionId: null,
            lastAuthenticationStrategy: null,
            createdAt: now,
            updatedAt: now,
            token: null,
        };
        this.clients.set(client.id, client);
        this.issueToken(client);
        return client;
    }

    issueToken(client) {
        if (client.token) this.tokens.delete(client.token);
        client.token = this.newClientToken();
        this.tokens.set(client.token, client.id);
        return client.token;
    }

    clientForToken(token) {
        if (!token) return null;
        const id = this.tokens.get(token);
        return id ? this.clients.get(id) : null;
    }

    deleteClient(client) {
        this.removeAllSessions(client, 'removed');
        this.tokens.delete(client.token);
        this.clients.delete(client.id);
    }

    touchClient(client) {
        client.updatedAt = this.now();
    }

    // --- users ---

    user() {
        const c = this.config;
        return {
            object: 'user',
            id: this.userId,
            first_name: c.firstName,
            last_name: c.lastName,
            username: null,
            image_url: '',
            has_image: false,
            primary_email_address_id: this.emailId,
            primary_phone_number_id: null,
            primary_web3_wallet_id: null,
            email_addresses: [
                {
                    id: this.emailId,
                    object: 'email_address',
                    email_address: c.email,
                    reserved: false,
                    verification: { object: 'verification_from_oauth', status: 'verified', strategy: 'from_oauth_google', attempts: null, expire_at: null },
                    linked_to: [],
                    created_at: this.userCreatedAt,
                    updated_at: this.userCreatedAt,
                },
            ],
            phone_numbers: [],
            web3_wallets: [],
            external_accounts: [],
            password_enabled: false,
            two_factor_enabled: false,
            legal_accepted_at: this.legalAcceptedAt,
            public_metadata: {},
            unsafe_metadata: {},
            created_at: this.userCreatedAt,
            updated_at: this.userCreatedAt,
        };
    }

    // --- sessions ---

    createSession(client) {
        const now = this.now();
        const session = {
            id: randomId('sess_'),
            clientId: client.id,
            status: 'active',
            createdAt: now,
            updatedAt: now,
            lastActiveAt: now,
            expireAt: now + 7 * 24 * 3600 * 1000,
            abandonAt: now + 30 * 24 * 3600 * 1000,
        };
        this.sessions.set(session.id, session);
        client.sessionIds.push(session.id);
        client.lastActiveSessionId = session.id;
        client.lastAuthenticationStrategy = 'oauth_google';
        this.touchClient(client);
        return session;
    }

    removeSession(client, session, status) {
        session.status = status;
        session.updatedAt = this.now();
        client.sessionIds = client.sessionIds.filter((id) => id !== session.id);
        if (client.lastActiveSessionId === session.id) client.lastActiveSessionId = null;
        this.touchClient(client);
    }

    removeAllSessions(client, status) {
        for (const id of [...client.sessionIds]) this.removeSession(client, this.sessions.get(id), status);
    }

    // --- serialisers ---

    sessionJson(session) {
        const c = this.config;
        return {
            object: 'session',
            id: session.id,
            status: session.status,
            expire_at: session.expireAt,
            abandon_at: session.abandonAt,
            last_active_at: session.lastActiveAt,
            last_active_token: null,
            last_active_organization_id: null,
            actor: null,
            tasks: [],
            user: this.user(),
            public_user_data: {
                first_name: c.firstName,
                last_name: c.lastName,
                image_url: '',
                has_image: false,
                identifier: c.email,
                user_id: this.userId,
            },
            factor_verification_age: [0, -1],
            created_at: session.createdAt,
            updated_at: session.updatedAt,
        };
    }

    signInJson(signIn) {
        if (!signIn) return null;
        return {
            object: 'sign_in_attempt',
            id: signIn.id,
            status: signIn.status,
            supported_identifiers: [],
            supported_first_factors: [{ strategy: 'oauth_google' }],
            supported_second_factors: null,
            first_factor_verification: {
                object: 'verification_oauth',
                // Between the consent page and the nonce the verification still looks unverified.
                status: signIn.verificationStatus === 'pending_nonce' ? 'unverified' : signIn.verificationStatus,
                strategy: 'oauth_google',
                external_verification_redirect_url: signIn.verificationStatus === 'unverified' ? signIn.authorizeUrl : null,
                error: signIn.verificationError,
                expire_at: signIn.expireAt,
                attempts: null,
            },
            second_factor_verification: null,
            identifier: null,
            user_data: null,
            created_session_id: signIn.createdSessionId,
            abandon_at: signIn.expireAt,
        };
    }

    signUpJson(signUp) {
        if (!signUp) return null;
        return {
            object: 'sign_up_attempt',
            id: signUp.id,
            status: signUp.status,
            required_fields: this.config.needsLegal ? ['legal_accepted'] : [],
            optional_fields: [],
            missing_fields: signUp.status === 'missing_requirements' ? ['legal_accepted'] : [],
            unverified_fields: [],
            verifications: {
                email_address: null,
                phone_number: null,
                web3_wallet: null,
                external_account: { object: 'verification_oauth', status: 'verified', strategy: 'oauth_google', error: null, expire_at: signUp.expireAt, attempts: null },
            },
            username: null,
            email_address: this.config.email,
            phone_number: null,
            web3_wallet: null,
            password_enabled: false,
            first_name: this.config.firstName,
            last_name: this.config.lastName,
            unsafe_metadata: {},
            created_session_id: signUp.createdSessionId,
            created_user_id: signUp.createdUserId,
            abandon_at: signUp.expireAt,
            legal_accepted_at: signUp.legalAcceptedAt,
        };
    }

    clientJson(client) {
        if (!client) return null;
        return {
            object: 'client',
            id: client.id,
            sessions: client.sessionIds.map((id) => this.sessionJson(this.sessions.get(id))),
            sign_in: this.signInJson(this.signIns.get(client.signInId)),
            sign_up: this.signUpJson(this.signUps.get(client.signUpId)),
            last_active_session_id: client.lastActiveSessionId,
            last_authentication_strategy: client.lastAuthenticationStrategy,
            cookie_expires_at: null,
            captcha_bypass: false,
            created_at: client.createdAt,
            updated_at: client.updatedAt,
        };
    }
}

export { randomId };

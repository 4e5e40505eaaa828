// Small HTTP helpers shared by the fake Clerk's route modules.

export class ClerkHttpError extends Error {
    constructor(status, code, message, longMessage, meta = {}) {
        super(message);
        this.status = status;
        this.code = code;
        this.longMessage = longMessage || message;
        this.meta = meta;
    }
}

export function clerkErrorBody(code, message, longMessage, meta = {}) {
    return {
        errors: [{ code, message, long_message: longMessage || message, meta }],
        meta: {},
        clerk_trace_id: 'fake',
    };
}

export function sendJson(res, status, body, headers = {}) {
    const text = JSON.stringify(body);
    res.writeHead(status, {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
        'Cache-Control': 'no-store',
        ...headers,
    });
    res.end(text);
}

export function sendHtml(res, status, html) {
    res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
    res.end(html);
}

export function redirect(res, location) {
    res.writeHead(302, { Location: location, 'Content-Length': 0 });
    res.end();
}

export function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let size = 0;
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > 1 << 20) {
                reject(new ClerkHttpError(413, 'request_too_large', 'Request body too large'));
                req.destroy();
                return;
            }
            chunks.push(chunk);
        });
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
        req.on('error', reject);
    });
}

// Form bodies (the Frontend API's own format) and JSON bodies (the control channel) both become a plain
// object of strings / values.
export function parseBody(req, text) {
    const type = (req.headers['content-type'] || '').toLowerCase();
    if (text.length === 0) return {};
    if (type.startsWith('application/json')) {
        try {
            const value = JSON.parse(text);
            return value && typeof value === 'object' ? value : {};
        } catch {
            throw new ClerkHttpError(400, 'malformed_request', 'Request body is not valid JSON');
        }
    }
    return Object.fromEntries(new URLSearchParams(text));
}

export function isTrue(value) {
    return value === true || value === 'true' || value === '1';
}

export function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

/*
 * Implements the secret store on libsecret's asynchronous password calls. Each operation converts
 * its strings to UTF-8, starts one call through a GAsyncAwaiter and suspends until GLib delivers
 * the completion on Qt's event loop. It then turns the finish call's result into a status. When
 * the constructor finds that loop not running GLib, every operation answers Unavailable without
 * calling libsecret.
 */
#include "Platform/linux/LibsecretSecretStore.h"

#include "Platform/SystemLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <coroutine>

// GLib's headers use "signals" as an identifier; Qt defines it as a keyword.
#undef signals
#include <libsecret/secret.h>
// Restores Qt's meaning of signals for any code after the GLib headers.
#define signals Q_SIGNALS

namespace {

const SecretSchema* schema() {
    // The attribute list ends at the entry with a null name; the zero and null values after it
    // fill the struct's remaining members.
    static const SecretSchema s = {"com.orvo.quillsong.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Awaits one libsecret call (used as a named local: it owns a reference that must be dropped once): start()
// begins it with this object's callback; the callback keeps the result and resumes the waiting coroutine on
// the main thread (GLib dispatches it from Qt's event loop).
struct GAsyncAwaiter {
    std::function<void(GAsyncReadyCallback, gpointer)> start;
    GAsyncResult* result = nullptr;
    std::coroutine_handle<> handle{};

    ~GAsyncAwaiter() {
        if (result)
            g_object_unref(result);
    }
    // Never ready, so each co_await suspends and starts the call from await_suspend.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        // The handle is stored before start, so it is already in place whenever done runs.
        handle = h;
        start(&GAsyncAwaiter::done, this);
    }
    GAsyncResult* await_resume() const noexcept { return result; }

    static void done(GObject*, GAsyncResult* res, gpointer self) {
        auto* awaiter = static_cast<GAsyncAwaiter*>(self);
        // The extra reference keeps the result alive after this callback returns, until the finish
        // call reads it; the destructor drops it.
        awaiter->result = G_ASYNC_RESULT(g_object_ref(res));
        awaiter->handle.resume();
    }
};

// One line per failure kind, without the secret or the account's value.
void logError(const char* operation, GError* error) {
    // A null error, which the store path can pass after a false result, is logged as unknown
    // error.
    SystemLog::write(
        QStringLiteral("Secret Service %1 failed: %2")
            .arg(QLatin1String(operation), QString::fromUtf8(error ? error->message : "unknown error")));
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore() {
    auto* dispatcher = QAbstractEventDispatcher::instance(
        QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    // Completions arrive only through the GLib main context, so without a GLib-based dispatcher a
    // call would never resume.
    usable_ = dispatcher && dispatcher->inherits("QEventDispatcherGlib");
    if (!usable_)
        SystemLog::write(QStringLiteral("Secret Service not usable: the event loop does not run GLib"));
}

QCoro::Task<SecretStore::Lookup> LibsecretSecretStore::load(QString service, QString account) {
    if (!usable_)
        co_return Lookup{Status::Unavailable, {}};
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    // Captures s and a by reference: they live in the coroutine frame, and start runs inside
    // await_suspend.
    GAsyncAwaiter call{[&](GAsyncReadyCallback cb, gpointer self) {
        secret_password_lookup(schema(), nullptr, cb, self, "service", s.constData(), "account",
                               a.constData(), nullptr);
    }};
    GAsyncResult* res = co_await call;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(res, &error);
    // An error means the service could not answer; a null secret without an error means no item
    // matched.
    if (error) {
        logError("lookup", error);
        g_error_free(error);
        co_return Lookup{Status::Unavailable, {}};
    }
    if (!secret)
        co_return Lookup{Status::NotFound, {}};
    Lookup found{Status::Ok, QString::fromUtf8(secret)};
    secret_password_free(secret); // wipes the copy libsecret made
    co_return found;
}

QCoro::Task<SecretStore::Status> LibsecretSecretStore::save(QString service, QString account,
                                                            QString secret) {
    if (!usable_)
        co_return Status::Unavailable;
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), value = secret.toUtf8();
    // The label is what the secret store shows for the item; it names the account, never the
    // secret.
    const QByteArray label = QStringLiteral("Quillsong sign-in (%1)").arg(account).toUtf8();
    GAsyncAwaiter call{[&](GAsyncReadyCallback cb, gpointer self) {
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(),
                              nullptr, cb, self, "service", s.constData(), "account", a.constData(), nullptr);
    }};
    GAsyncResult* res = co_await call;
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(res, &error);
    // Either a GError or a false result counts as a failure.
    if (error || !ok) {
        logError("store", error);
        if (error)
            g_error_free(error);
        co_return Status::Unavailable;
    }
    co_return Status::Ok;
}

QCoro::Task<SecretStore::Status> LibsecretSecretStore::remove(QString service, QString account) {
    if (!usable_)
        co_return Status::Unavailable;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GAsyncAwaiter call{[&](GAsyncReadyCallback cb, gpointer self) {
        secret_password_clear(schema(), nullptr, cb, self, "service", s.constData(), "account", a.constData(),
                              nullptr);
    }};
    GAsyncResult* res = co_await call;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_finish(res, &error);
    if (error) {
        logError("clear", error);
        g_error_free(error);
        co_return Status::Unavailable;
    }
    // clear reports false when no item matched, which becomes NotFound rather than an error.
    co_return removed ? Status::Ok : Status::NotFound;
}

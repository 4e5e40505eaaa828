/*
 * Remembers the value each variable had before this object first changed it, through set or unset.
 * The destructor puts every remembered variable back.
 */
#include "Support/ScopedEnvironment.h"

#include <QtGlobal>
#include <algorithm>

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        // A saved value, even an empty one, is put back as set; nullopt means the variable was
        // unset, and it is unset again.
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::remember(const char* name) {
    // Only the first change of a name is recorded. Setting "A" twice still restores A's value from
    // before the first set.
    if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& saved) { return saved.first == name; }))
        return;
    saved_.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name)
                                              ? std::optional<QByteArray>(qgetenv(name))
                                              : std::nullopt);
}

void ScopedEnvironment::set(const char* name, const QByteArray& value) {
    remember(name);
    qputenv(name, value);
}

void ScopedEnvironment::unset(const char* name) {
    remember(name);
    qunsetenv(name);
}

#pragma once

#include <QByteArray>
#include <optional>
#include <utility>
#include <vector>

// Sets or unsets environment variables for the life of the object, and puts each one back as it was (unset
// when it was unset, not set to "") on every way out of the scope, a failed ASSERT's early return included.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    // The value before this object first changed the variable; none when it was unset.
    void remember(const char* name);
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

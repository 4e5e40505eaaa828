#pragma once

#include <utility>
#include <variant>

// A value or an error: what every operation of the two service clients gives back. `ok()` tells which one
// it holds. The clients name it with their own error type (ConvexResult<T>, ClerkResult<T>).
template <class T, class E> class Result {
public:
    // An empty error, never a success: a result nobody filled in must not pass for one. It exists only so
    // that results can live in containers and in coroutine helpers that construct before they assign.
    Result() : state_(std::in_place_index<1>, E{}) {}
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// The value of an operation that only succeeds or fails. (Not std::monostate: QCoro uses that internally.)
struct Done {
    bool operator==(const Done&) const = default;
};

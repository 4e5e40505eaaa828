#pragma once

#include <QObject>
#include <functional>
#include <utility>

// Follows one published property: fn receives the current value at once, then the value after every
// assignment (setters emit also when the value is unchanged). Deliveries stop when context is destroyed.
template <class Obj, class Getter, class Signal, class Fn>
QMetaObject::Connection observe(Obj* object, Getter getter, Signal changed, const QObject* context, Fn fn) {
    fn(std::invoke(getter, object));
    return QObject::connect(object, changed, context, [object, getter, fn = std::move(fn)]() mutable {
        fn(std::invoke(getter, object));
    });
}

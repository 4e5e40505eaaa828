#include "Quillsong/interface/ShakeAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ShakeAnimation {
namespace {

struct Motion {
    double value;
    double velocity;
};

// A damped spring pulling value towards target: response is the period of the undamped spring in seconds,
// bounce 0 is critically damped and larger values overshoot more (damping ratio 1 - bounce).
Motion spring(Motion start, double target, double response, double bounce, double t) {
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = 1 - bounce;
    const double decay = zeta * omega;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double a = start.value - target;
    const double b = (start.velocity + decay * a) / damped;
    const double envelope = std::exp(-decay * t);
    const double c = std::cos(damped * t), s = std::sin(damped * t);
    return {target + envelope * (a * c + b * s),
            envelope * ((b * damped - decay * a) * c - (a * damped + decay * b) * s)};
}

// A cubic segment between two keyframes; the keyframes around each one are level, so every tangent is 0.
double cubic(double from, double to, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    return from + (to - from) * p * p * (3 - 2 * p);
}

constexpr double out = 0.12, back = 0.42;

} // namespace

ShakePhase at(double elapsed) {
    if (!(elapsed > 0) || elapsed >= duration)
        return {};
    ShakePhase phase;
    if (elapsed < out) {
        phase.x = spring({0, 0}, 3, out, 0.3, elapsed).value;
        phase.angle = cubic(0, 0.45, elapsed / out);
    } else {
        const Motion pushed = spring({0, 0}, 3, out, 0.3, out);
        phase.x = spring(pushed, 0, back, 0.55, elapsed - out).value;
        phase.angle = cubic(0.45, 0, (elapsed - out) / back);
    }
    return phase;
}

} // namespace ShakeAnimation

#pragma once

// The card's shake when the number of live words changes: a quick push to the right with a slight turn,
// then a springy return. Evaluated per frame from the time since the shake started.
namespace ShakeAnimation {

struct ShakePhase {
    double x = 0;     // horizontal offset in pixels
    double angle = 0; // rotation in degrees
};

// How long one run lasts, in seconds; from then on the card is at rest.
inline constexpr double duration = 0.12 + 0.42;

// The offset and turn elapsed seconds after the start; at rest before 0 and from `duration` on.
ShakePhase at(double elapsed);

} // namespace ShakeAnimation

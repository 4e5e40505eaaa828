#!/usr/bin/env bash
# Makes the three sound cues from scratch (sox for the tones, lame for MP3). Each is a short chime of soft
# sine notes with a quick attack and a gentle decay, distinct by their contour:
#   cue-start       two notes rising (E5 → A5): "listening"
#   cue-processing  two notes falling (A5 → E5): "got it, working"
#   cue-done        three notes rising (C6 E6 G6): "finished"
# Run from anywhere: bash Resources/make-cues.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# note <file> <frequency> <seconds>: a sine with its octave quietly on top, 4 ms attack, decay to the end.
note() {
  sox -n -r 44100 -c 1 -b 16 "$work/$1" synth "$3" sine "$2" sine "$(awk "BEGIN { print $2 * 2 }")" \
      remix 1v0.8,2v0.2 fade q 0.004 "$3" "$(awk "BEGIN { print $3 * 0.85 }")"
}

# cue <name> <note files…>: the notes one after another, 10 ms of silence at the end, peak at -4 dBFS.
cue() {
  local name=$1; shift
  local parts=()
  for part in "$@"; do parts+=("$work/$part"); done
  sox "${parts[@]}" "$work/$name.wav" pad 0 0.01 gain -n -4
  lame --quiet --noreplaygain -m m -b 96 "$work/$name.wav" "$name.mp3"
}

note e5.wav 659.25 0.09
note a5.wav 880.00 0.16
note a5s.wav 880.00 0.09
note e5l.wav 659.25 0.16
note c6.wav 1046.50 0.07
note e6.wav 1318.51 0.07
note g6.wav 1567.98 0.20

cue cue-start e5.wav a5.wav
cue cue-processing a5s.wav e5l.wav
cue cue-done c6.wav e6.wav g6.wav

pragma ComponentBehavior: Bound

import QtQuick

// Bars that follow the clock, not the audio, each 0.8 rad behind the one before it.
Item {
    id: waveform
    objectName: "waveform"
    property real t
    property color tint
    property int bars: 5
    width: 32
    height: 20
    Repeater {
        model: waveform.bars
        Rectangle {
            required property int index
            readonly property real rowWidth: waveform.bars * 3.5 + (waveform.bars - 1) * 3
            x: (waveform.width - rowWidth) / 2 + index * (3.5 + 3)
            width: 3.5
            height: ((Math.sin(7 * waveform.t + 0.8 * index) + 1) * 0.5) * 14 + 4
            y: (waveform.height - height) / 2
            radius: width / 2
            color: waveform.tint
        }
    }
}

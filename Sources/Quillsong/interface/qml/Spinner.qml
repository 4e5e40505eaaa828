pragma ComponentBehavior: Bound

import QtQuick
import Quillsong.Views

// A small indeterminate spinner: twelve spokes, the bright one going round once a second.
Item {
    id: spinner
    objectName: "spinner"
    property real t
    width: 16
    height: 16
    Repeater {
        model: 12
        Rectangle {
            id: spoke
            required property int index
            readonly property int lead: Math.floor(spinner.t * 12) % 12
            x: 7
            y: 0
            width: 2
            height: 5
            radius: 1
            color: Theme.ink
            opacity: 0.25 + 0.75 * (((index - lead + 12) % 12) / 11)
            transform: Rotation { origin.x: 1; origin.y: 8; angle: spoke.index * 30 }
        }
    }
}

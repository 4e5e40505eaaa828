import QtQuick
import QtQuick.Templates as T
import Quillsong.Views

// A capsule button with a text label on the blue of the theme; the whole capsule takes the clicks. As wide
// as its text and paddings unless a layout stretches it; dimmed while disabled.
//
//     Pill { text: "Copy"; font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold) }
T.AbstractButton {
    id: pill

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    opacity: enabled ? 1 : 0.75

    contentItem: Text {
        text: pill.text
        font: pill.font
        color: Theme.ink
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Style.capsuleRadius(height)
        color: Theme.scaleBlue
    }
}

import QtQuick
import QtQuick.Templates as T
import Quillsong.Views

// A round button showing one symbol: a button of the controls, so the keyboard reaches it too.
//
//     IconButton { symbol: "xmark"; onClicked: overlay.close() }
//     IconButton { symbol: "trash"; diameter: Style.rowIconButtonSize; symbolSize: Style.rowIconSize; fill: 0.35 }
T.AbstractButton {
    id: button

    property string symbol
    property real diameter: Style.cardIconButtonSize
    property real symbolSize: Style.cardIconSize
    // The opacity of the white disc behind the symbol.
    property real fill: 0.3

    implicitWidth: diameter
    implicitHeight: diameter
    padding: 0

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            width: button.symbolSize
            height: button.symbolSize
            name: button.symbol
            color: Style.withAlpha(Theme.ink, 0.7)
        }
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(1, 1, 1, button.fill)
    }
}

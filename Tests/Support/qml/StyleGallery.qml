import QtQuick
import Quillsong.Views

// A sheet of the text styles, colours and symbols of the views, for a person checking how they look.
Rectangle {
    id: gallery
    objectName: "styleGallery"
    width: 560
    height: column.implicitHeight + 32
    color: "white"

    readonly property var textStyles: [
        ["largeTitle", Style.largeTitle], ["title1", Style.title1], ["title2", Style.title2],
        ["title3", Style.title3], ["headline", Style.headline], ["body", Style.body],
        ["callout", Style.callout], ["subheadline", Style.subheadline], ["footnote", Style.footnote],
        ["caption", Style.caption], ["caption2", Style.caption2]
    ]
    readonly property var themeColours: [
        ["pink", Theme.pink], ["pinkDeep", Theme.pinkDeep], ["scaleBlue", Theme.scaleBlue],
        ["ink", Theme.ink], ["bone", Theme.bone], ["nsPink", Theme.nsPink]
    ]
    readonly property var systemColours: [
        ["primaryLabel", Style.primaryLabel], ["secondaryLabel", Style.secondaryLabel],
        ["tertiaryLabel", Style.tertiaryLabel], ["systemGray", Style.systemGray], ["red", Style.red],
        ["orange", Style.orange], ["yellow", Style.yellow]
    ]
    readonly property var symbols: ["checkmark", "doc.on.doc", "xmark", "trash"]

    component Swatch: Column {
        property string label
        property color swatch
        spacing: 4
        Rectangle {
            objectName: "swatch." + parent.label
            width: 64
            height: 32
            radius: 8
            color: parent.swatch
            border.color: Qt.rgba(0, 0, 0, 0.1)
        }
        Text {
            text: parent.label
            font: Style.caption
            color: Style.secondaryLabel
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        spacing: 12

        Row {
            spacing: 12
            Image {
                objectName: "applicationIcon"
                source: Style.applicationIcon
                sourceSize: Qt.size(64, 64)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Quillsong — hold § to dictate"
                font: Style.rounded(Style.title2)
                color: Theme.ink
            }
        }

        Column {
            spacing: 2
            Repeater {
                model: gallery.textStyles
                Text {
                    objectName: "style." + modelData[0]
                    text: modelData[0] + " — 1,234 words in 3m 07s"
                    font: modelData[1]
                    color: Style.primaryLabel
                }
            }
        }

        Flow {
            width: gallery.width - 32
            spacing: 8
            Repeater {
                model: gallery.themeColours
                Swatch {
                    label: modelData[0]
                    swatch: modelData[1]
                }
            }
        }

        Flow {
            width: gallery.width - 32
            spacing: 8
            Repeater {
                model: gallery.systemColours
                Swatch {
                    label: modelData[0]
                    swatch: modelData[1]
                }
            }
        }

        Row {
            spacing: 16
            Repeater {
                model: gallery.symbols
                Column {
                    spacing: 4
                    SymbolIcon {
                        objectName: "symbol." + modelData
                        name: modelData
                        color: index % 2 === 0 ? Theme.pinkDeep : Theme.ink
                        width: 24
                        height: 24
                    }
                    Text {
                        text: modelData
                        font: Style.caption
                        color: Style.secondaryLabel
                    }
                }
            }
            Rectangle {
                objectName: "capsule"
                width: 120
                height: 28
                radius: Style.capsuleRadius(height)
                color: Theme.pink
                Text {
                    anchors.centerIn: parent
                    text: "Copy"
                    font: Style.headline
                    color: Theme.ink
                }
            }
        }
    }
}

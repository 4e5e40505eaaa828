pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Quillsong.Views

// The Statistics window: the invitation until the first dictation, then the headline, the two proof tiles,
// the time-saved sentences and the grid of eight figures. `view` (a StatsView) gives every text ready made.
Window {
    id: window

    required property StatsView view

    color: Style.palette.window

    // A proof tile: a large value over its label, on a light grey card.
    component Proof: Rectangle {
        id: proof
        property string value
        property string label
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: proofColumn.implicitHeight + 32
        radius: 12
        color: Style.withAlpha(Style.systemGray, 0.08)

        ColumnLayout {
            id: proofColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 2
            Text {
                objectName: "proofValue"
                Layout.fillWidth: true
                text: proof.value
                font: Style.rounded(Style.systemFont(30, Font.Bold))
                color: Style.primaryLabel
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 18
                elide: Text.ElideNone
            }
            Text {
                Layout.fillWidth: true
                text: proof.label
                font: Style.callout
                color: Style.secondaryLabel
            }
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        // The indicator stays in view whenever there is more to scroll to; the invitation always fits, so it
        // has none.
        ScrollBar.vertical.policy: window.view.zeroState ? ScrollBar.AlwaysOff
                                   : contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        Item {
            width: parent.width
            // What there is to scroll through comes from the content alone; the scroll view's height feeds
            // only the item's own height, where the invitation is centred (through implicitHeight it would
            // loop back into the scroll view's size).
            implicitHeight: window.view.zeroState ? zeroState.implicitHeight + 80 : content.implicitHeight + 56
            height: window.view.zeroState ? Math.max(implicitHeight, scroll.availableHeight) : implicitHeight

            // The invitation shown before the first dictation.
            ColumnLayout {
                id: zeroState
                objectName: "zeroState"
                visible: window.view.zeroState
                anchors.centerIn: parent
                width: parent.width - 80
                spacing: 12

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "3×"
                    font: Style.rounded(Style.systemFont(72, Font.Bold))
                    color: Style.secondaryLabel
                }
                Text {
                    Layout.fillWidth: true
                    text: "Hold § and watch yourself go 3× faster."
                    font: Style.systemFont(Style.title3.pixelSize, Font.DemiBold)
                    color: Style.primaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "Your effectiveness stats land here after your first dictation."
                    font: Style.callout
                    color: Style.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }

            // The figures.
            ColumnLayout {
                id: content
                objectName: "content"
                visible: !window.view.zeroState
                x: 28
                y: 28
                width: parent.width - 56
                spacing: 28

                ColumnLayout {
                    spacing: 4
                    Text {
                        objectName: "headline"
                        text: window.view.headline
                        font: Style.rounded(Style.systemFont(72, Font.Bold))
                        color: Style.primaryLabel
                    }
                    Text {
                        text: "faster than typing"
                        font: Style.systemFont(Style.title2.pixelSize, Font.DemiBold)
                        color: Style.secondaryLabel
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    Proof { objectName: "wordsProof"; value: window.view.wordsCaptured; label: "words we've saved you" }
                    Proof { objectName: "promptsProof"; value: window.view.rewrites; label: "prompts optimized" }
                }

                Text {
                    objectName: "savedSentence"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: window.view.savedSentence
                    font: Style.systemFont(Style.title3.pixelSize, Font.DemiBold)
                    color: Style.primaryLabel
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "spokeSentence"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: window.view.spokeSentence
                    font: Style.body
                    color: Style.secondaryLabel
                    wrapMode: Text.Wrap
                }

                GridLayout {
                    objectName: "grid"
                    Layout.fillWidth: true
                    columns: 3
                    rowSpacing: 14
                    columnSpacing: 8

                    Repeater {
                        model: window.view.tiles
                        delegate: ColumnLayout {
                            id: tile
                            // {label, value}
                            required property var modelData
                            objectName: "tile"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                            spacing: 3
                            Text {
                                objectName: "tileValue"
                                Layout.fillWidth: true
                                text: tile.modelData.value
                                font: Style.systemFont(Style.title3.pixelSize, Font.DemiBold)
                                color: Style.primaryLabel
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 9
                            }
                            Text {
                                objectName: "tileLabel"
                                Layout.fillWidth: true
                                text: tile.modelData.label
                                font: Style.caption
                                color: Style.secondaryLabel
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Quillsong.Views

// The Recent window: the texts pasted in the last 7 minutes, newest first, each with its age, its word
// count, a Copy button and a delete button; an invitation while there are none. `view` is a
// RecentDictationsView; its `items` is the store's list model.
Window {
    id: window

    required property RecentDictationsView view

    color: Theme.nsPink

    // Pink at the top-left corner deepening towards the bottom-right one.
    CardGradient {
        objectName: "background"
        anchors.fill: parent
        colors: [Theme.pink, Theme.pinkDeep]
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 6
            spacing: 2
            Text {
                text: "Your last 7 minutes"
                font: Style.headline
                color: Theme.ink
            }
            Text {
                text: "Stays on this computer, never saved."
                font: Style.caption
                color: Style.withAlpha(Theme.ink, 0.6)
            }
        }

        Item {
            objectName: "emptyState"
            visible: window.view.empty
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 6
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Nothing here yet."
                    font: Style.systemFont(Style.callout.pixelSize, Font.DemiBold)
                    color: Style.withAlpha(Theme.ink, 0.8)
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Hold § and your last few dictations show up here."
                    font: Style.caption
                    color: Style.withAlpha(Theme.ink, 0.55)
                }
            }
        }

        ListView {
            id: list
            objectName: "list"
            visible: !window.view.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            topMargin: 16
            bottomMargin: 16
            boundsBehavior: Flickable.StopAtBounds
            model: window.view.items
            // The indicator stays in view whenever there is more to scroll to.
            ScrollBar.vertical: ScrollBar {
                policy: list.contentHeight + list.topMargin + list.bottomMargin > list.height ? ScrollBar.AlwaysOn
                                                                                                : ScrollBar.AsNeeded
            }

            delegate: TextCard {
                id: row
                // The entry's roles: id, text, words, addedAt.
                required property var model
                objectName: "row"
                x: 16
                width: ListView.view.width - 32

                ColumnLayout {
                    width: parent.width
                    spacing: 8

                    CardText {
                        objectName: "rowText"
                        Layout.fillWidth: true
                        text: row.model.text
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Text {
                            objectName: "rowAge"
                            // A row being removed has lost its roles for a moment.
                            text: row.model.addedAt === undefined ? "" : window.view.relativeTime(row.model.addedAt, window.view.now)
                            font: Style.caption
                            color: Style.withAlpha(Theme.ink, 0.55)
                        }
                        Text {
                            text: "·"
                            font: Style.body
                            color: Style.withAlpha(Theme.ink, 0.35)
                        }
                        Text {
                            objectName: "rowWords"
                            text: window.view.wordsText(row.model.words)
                            font: Style.caption
                            color: Style.withAlpha(Theme.ink, 0.55)
                        }
                        Item { Layout.fillWidth: true }
                        Pill {
                            objectName: "copyButton"
                            font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
                            text: window.view.copiedID === row.model.id ? "Copied" : "Copy"
                            onClicked: window.view.copy(row.model.id)
                        }
                        IconButton {
                            objectName: "deleteButton"
                            symbol: "trash"
                            diameter: Style.rowIconButtonSize
                            symbolSize: Style.rowIconSize
                            fill: 0.35
                            onClicked: window.view.remove(row.model.id)
                        }
                    }
                }
            }
        }
    }
}

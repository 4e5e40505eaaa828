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

    required property var view

    color: Theme.nsPink

    // A capsule button with a text label.
    component Pill: AbstractButton {
        id: pill
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: 0
        leftPadding: 12
        rightPadding: 12
        topPadding: 5
        bottomPadding: 5
        contentItem: Text {
            text: pill.text
            font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
            color: Theme.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: height / 2
            color: Theme.scaleBlue
        }
    }

    // A round button showing one symbol.
    component IconButton: AbstractButton {
        id: iconButton
        property string symbol
        implicitWidth: 26
        implicitHeight: 26
        padding: 0
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                width: 11
                height: 11
                name: iconButton.symbol
                color: Style.withAlpha(Theme.ink, 0.7)
            }
        }
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(1, 1, 1, 0.35)
        }
    }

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

            delegate: Rectangle {
                id: row
                // The entry's roles: id, text, words, addedAt.
                required property var model
                objectName: "row"
                x: 16
                width: ListView.view.width - 32
                implicitHeight: card.implicitHeight + 28
                radius: 14
                color: Style.withAlpha(Theme.bone, 0.93)
                border.width: 1
                border.color: Style.withAlpha(Theme.scaleBlue, 0.55)

                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8

                    TextEdit {
                        objectName: "rowText"
                        Layout.fillWidth: true
                        text: row.model.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: Style.body
                        color: Theme.ink
                        selectionColor: Theme.scaleBlue
                        selectedTextColor: Theme.ink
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
                            text: window.view.copiedID === row.model.id ? "Copied" : "Copy"
                            onClicked: window.view.copy(row.model.id)
                        }
                        IconButton {
                            objectName: "deleteButton"
                            symbol: "trash"
                            onClicked: window.view.remove(row.model.id)
                        }
                    }
                }
            }
        }
    }
}

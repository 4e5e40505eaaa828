import QtQuick
import Quillsong.Views

// The overlay card: a header row (what is happening, the copy and close buttons) over the text, on a pink
// card with a breathing border that shakes when the number of live words changes. Hosted by the overlay
// panel, which takes this item's size.
Item {
    id: root

    required property var overlay   // OverlayModel
    required property var viewState // OverlayViewState
    required property url applicationIcon

    readonly property string phase: overlay.phaseName

    // The frame clock: seconds since 2001-01-01 UTC, read afresh on every frame while the card is on screen.
    // Everything that moves derives from it; nothing is carried from one frame to the next.
    property real t: viewState.frameTime()
    FrameAnimation {
        running: root.visible && root.Window.window !== null && root.Window.window.visible
        onTriggered: root.t = root.viewState.frameTime()
    }
    // Reading shakeRuns makes a new shake take effect at once, not only at the next frame.
    readonly property real shakeX: viewState.shakeRuns >= 0 ? viewState.shakeX(t) : 0
    readonly property real shakeAngle: viewState.shakeRuns >= 0 ? viewState.shakeAngle(t) : 0

    // Margins around the card leave room for its shadow.
    implicitWidth: 24 + card.width + 24
    implicitHeight: 18 + card.height + 26

    // The panel has no title bar: dragging anywhere but on a control moves it.
    MouseArea {
        objectName: "dragArea"
        anchors.fill: parent
        property point pressedAt
        onPressed: mouse => pressedAt = Qt.point(mouse.x, mouse.y)
        onPositionChanged: mouse => {
            const window = root.Window.window
            window.x += mouse.x - pressedAt.x
            window.y += mouse.y - pressedAt.y
        }
    }

    Item {
        id: card
        objectName: "card"
        x: 24
        y: 18
        width: 420
        height: 16 + header.height + (content.height > 0 ? 10 + content.height : 0) + 16

        // Listed transforms apply first to last: pushed sideways, then turned about the card's resting centre.
        transform: [
            Translate { x: root.shakeX },
            Rotation { origin.x: card.width / 2; origin.y: card.height / 2; angle: root.shakeAngle }
        ]

        SoftShadow {
            x: -spread
            y: -spread + 7
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            spread: 26
            radius: 22
            blur: 16
            color: Style.withAlpha(Theme.pinkDeep, 0.5)
        }

        CardGradient {
            anchors.fill: parent
            radius: 22
            colors: [Theme.pink, Theme.pinkDeep]
        }

        Item {
            id: header
            objectName: "header"
            x: 16
            y: 16
            width: card.width - 32
            height: Math.max(closeButton.height, leading.height)

            Loader {
                id: leading
                objectName: "leading"
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: ({
                    recording: listening,
                    finalizing: finalizing,
                    compressing: chewing,
                    result: root.overlay.cavemanText !== undefined ? variantSwitch : rawLabel,
                    empty: emptyMessage
                })[root.phase] ?? null
            }

            IconButton {
                id: copyButton
                objectName: "copyButton"
                visible: root.phase === "result"
                anchors.right: closeButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.viewState.copied ? "checkmark" : "doc.on.doc"
                onClicked: root.viewState.copy()
            }

            IconButton {
                id: closeButton
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark"
                onClicked: root.overlay.close()
            }
        }

        Item {
            id: content
            objectName: "content"
            x: 16
            y: header.y + header.height + 10
            width: header.width
            height: box.visible ? box.height + (speedLine.visible ? 10 + 2 + speedLine.height : 0) : 0

            TextBox {
                id: box
                objectName: "textBox"
                viewState: root.viewState
                width: parent.width
                visible: ["recording", "finalizing", "compressing", "result"].includes(root.phase)
                fullText: {
                    switch (root.phase) {
                    case "recording": return root.overlay.liveText === "" ? "…" : root.overlay.liveText
                    case "finalizing": return root.overlay.liveText
                    case "compressing": return root.overlay.rawText
                    case "result": return root.overlay.selectedText
                    }
                    return ""
                }
                lines: root.phase === "recording" || root.phase === "finalizing" ? 4 : 12
                opacity: root.phase === "finalizing" ? 0.6 : root.phase === "compressing" ? 0.8 : 1
            }

            Text {
                id: speedLine
                objectName: "speedLine"
                visible: root.phase === "result" && root.overlay.effectivenessLine !== undefined
                y: box.height + 10 + 2
                width: parent.width
                text: root.overlay.effectivenessLine ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
                color: Style.withAlpha(Theme.ink, 0.75)
            }
        }

        // The breathing border: its glow swells and fades with p over about 2.9 s.
        SoftShadow {
            readonly property real p: (Math.sin(2.2 * root.t) + 1) * 0.5
            objectName: "borderGlow"
            x: -spread
            y: -spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            spread: 20
            radius: 22
            lineWidth: 2
            blur: 5 + 7 * p
            color: Style.withAlpha(Theme.scaleBlue, 0.35 + 0.5 * p)
        }

        CardGradient {
            objectName: "border"
            anchors.fill: parent
            radius: 22
            lineWidth: 2
            colors: [Theme.scaleBlue, Qt.rgba(1, 1, 1, 0.95), Theme.scaleBlue]
        }
    }

    // --- Header pieces, one per phase ---------------------------------------------------------------------

    Component {
        id: listening
        Row {
            spacing: 8
            Waveform { anchors.verticalCenter: parent.verticalCenter; t: root.t; tint: Style.withAlpha(Theme.ink, 0.85); bars: 5 }
            StatusText { anchors.verticalCenter: parent.verticalCenter; text: "Listening" }
        }
    }

    Component {
        id: finalizing
        Row {
            spacing: 8
            Spinner { anchors.verticalCenter: parent.verticalCenter; t: root.t }
            StatusText { anchors.verticalCenter: parent.verticalCenter; text: "Finalizing" }
        }
    }

    Component {
        id: chewing
        Row {
            spacing: 8
            // The application's icon, wobbling: turned up to 8° either way and bobbing 1.5 px.
            Image {
                objectName: "song"
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                sourceSize: Qt.size(52, 52)
                source: root.applicationIcon
                smooth: true
                rotation: Math.sin(6 * root.t) * 8
                transform: Translate { y: Math.sin(12 * root.t) * 1.5 }
            }
            StatusText { anchors.verticalCenter: parent.verticalCenter; text: "Quillsong is chewing…" }
        }
    }

    Component {
        id: variantSwitch
        Row {
            spacing: 8
            VariantButton { objectName: "rawButton"; overlay: root.overlay; title: "Raw"; variant: "raw" }
            VariantButton { objectName: "quillsongButton"; overlay: root.overlay; title: "Quillsong"; variant: "caveman" }
        }
    }

    Component {
        id: rawLabel
        Text {
            objectName: "rawLabel"
            text: "Raw"
            textFormat: Text.PlainText
            font: Style.systemFont(Style.caption.pixelSize, Font.Bold)
            color: Theme.ink
        }
    }

    Component {
        id: emptyMessage
        Text {
            objectName: "emptyMessage"
            // Wraps to whatever room the close button leaves; no line limit.
            width: Math.min(implicitWidth, header.width - closeButton.width - 16)
            text: root.overlay.emptyMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
            color: Style.withAlpha(Theme.ink, 0.8)
        }
    }

    // --- Building blocks ----------------------------------------------------------------------------------

    component StatusText: Text {
        objectName: "statusText"
        textFormat: Text.PlainText
        font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
        color: Style.withAlpha(Theme.ink, 0.8)
    }

    // Bars that follow the clock, not the audio, each 0.8 rad behind the one before it.
    component Waveform: Item {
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

    // A small indeterminate spinner: twelve spokes, the bright one going round once a second.
    component Spinner: Item {
        id: spinner
        objectName: "spinner"
        property real t
        width: 16
        height: 16
        Repeater {
            model: 12
            Rectangle {
                readonly property int lead: Math.floor(spinner.t * 12) % 12
                x: 7
                y: 0
                width: 2
                height: 5
                radius: 1
                color: Theme.ink
                opacity: 0.25 + 0.75 * (((index - lead + 12) % 12) / 11)
                transform: Rotation { origin.x: 1; origin.y: 8; angle: index * 30 }
            }
        }
    }

    component VariantButton: Rectangle {
        id: button
        property var overlay
        property string title
        property string variant
        readonly property bool selected: overlay.selectionName === variant
        width: label.implicitWidth + 20
        height: label.implicitHeight + 8
        radius: height / 2
        color: selected ? Theme.scaleBlue : Qt.rgba(1, 1, 1, 0.25)
        Text {
            id: label
            anchors.centerIn: parent
            text: button.title
            textFormat: Text.PlainText
            font: Style.systemFont(Style.caption.pixelSize, button.selected ? Font.Bold : Font.Medium)
            color: button.selected ? Theme.ink : Style.withAlpha(Theme.ink, 0.55)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: button.overlay.selectVariantNamed(button.variant)
        }
    }

    component IconButton: Rectangle {
        id: iconButton
        property string symbol
        signal clicked()
        width: 22
        height: 22
        radius: 11
        color: Qt.rgba(1, 1, 1, 0.3)
        // The second caption style, bold: a 10 px symbol drawn a little heavier than text.
        SymbolIcon {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: iconButton.symbol
            color: Style.withAlpha(Theme.ink, 0.7)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: iconButton.clicked()
        }
    }

    // The text box: at most `lines` lines, cut at the head so the latest words stay in view; selectable,
    // and always plain text, whatever the server sent.
    component TextBox: Rectangle {
        id: textBox
        property var viewState
        property string fullText
        property int lines: 4
        height: edit.height + 24
        radius: 14
        color: Style.withAlpha(Theme.bone, 0.93)
        border.width: 1
        border.color: Style.withAlpha(Theme.scaleBlue, 0.55)
        TextEdit {
            id: edit
            objectName: "screenText"
            x: 12
            y: 12
            width: textBox.width - 24
            text: textBox.viewState.headTruncated(textBox.fullText, font, width, textBox.lines)
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            font: Style.body
            color: Theme.ink
            selectionColor: Theme.scaleBlue
            selectedTextColor: Theme.ink
        }
    }
}

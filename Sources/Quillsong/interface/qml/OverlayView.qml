import QtQuick
import Quillsong.Views

// The overlay card: a header row (what is happening, the copy and close buttons) over the text, on a pink
// card with a breathing border that shakes when the number of live words changes. Hosted by the overlay
// panel, which takes this item's size.
Item {
    id: root

    required property OverlayModel overlay
    required property OverlayViewState viewState
    required property url applicationIcon

    // An OverlayModel.Phase.
    readonly property int phase: overlay.phase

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
    implicitWidth: Style.overlayMarginX + card.width + Style.overlayMarginX
    implicitHeight: Style.overlayMarginTop + card.height + Style.overlayMarginBottom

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
        // Its corners, also where the window is cut to the card without a compositor.
        readonly property real radius: Style.cardRadius
        x: Style.overlayMarginX
        y: Style.overlayMarginTop
        width: Style.cardWidth
        height: Style.cardPadding + header.height + (content.height > 0 ? Style.cardSpacing + content.height : 0)
                + Style.cardPadding

        // Listed transforms apply first to last: pushed sideways, then turned about the card's resting centre.
        transform: [
            Translate { x: root.shakeX },
            Rotation { origin.x: card.width / 2; origin.y: card.height / 2; angle: root.shakeAngle }
        ]

        SoftShadow {
            x: -spread
            y: -spread + Style.cardShadowDrop
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            spread: Style.cardShadowSpread
            radius: Style.cardRadius
            blur: Style.cardShadowBlur
            color: Style.withAlpha(Theme.pinkDeep, 0.5)
        }

        CardGradient {
            anchors.fill: parent
            radius: Style.cardRadius
            colors: [Theme.pink, Theme.pinkDeep]
        }

        Item {
            id: header
            objectName: "header"
            x: Style.cardPadding
            y: Style.cardPadding
            width: card.width - 2 * Style.cardPadding
            height: Math.max(closeButton.height, leading.height)

            Loader {
                id: leading
                objectName: "leading"
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: {
                    switch (root.phase) {
                    case OverlayModel.Phase.recording: return listening
                    case OverlayModel.Phase.finalizing: return finalizing
                    case OverlayModel.Phase.compressing: return chewing
                    case OverlayModel.Phase.result:
                        return root.overlay.cavemanText !== undefined ? variantSwitch : rawLabel
                    case OverlayModel.Phase.empty: return emptyMessage
                    }
                    return null
                }
            }

            IconButton {
                id: copyButton
                objectName: "copyButton"
                visible: root.phase === OverlayModel.Phase.result
                anchors.right: closeButton.left
                anchors.rightMargin: Style.cardItemSpacing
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
            x: Style.cardPadding
            y: header.y + header.height + Style.cardSpacing
            width: header.width
            height: box.visible ? (speedLine.visible ? speedLine.y + speedLine.height : box.height) : 0

            TextBox {
                id: box
                objectName: "textBox"
                viewState: root.viewState
                width: parent.width
                visible: root.phase !== OverlayModel.Phase.hidden && root.phase !== OverlayModel.Phase.empty
                fullText: {
                    switch (root.phase) {
                    case OverlayModel.Phase.recording: return root.overlay.liveText === "" ? "…" : root.overlay.liveText
                    case OverlayModel.Phase.finalizing: return root.overlay.liveText
                    case OverlayModel.Phase.compressing: return root.overlay.rawText
                    case OverlayModel.Phase.result: return root.overlay.selectedText
                    }
                    return ""
                }
                lines: root.phase === OverlayModel.Phase.recording || root.phase === OverlayModel.Phase.finalizing
                       ? Style.cardLiveLines : Style.cardResultLines
                opacity: root.phase === OverlayModel.Phase.finalizing ? 0.6
                         : root.phase === OverlayModel.Phase.compressing ? 0.8 : 1
            }

            Text {
                id: speedLine
                objectName: "speedLine"
                visible: root.phase === OverlayModel.Phase.result && root.overlay.effectivenessLine !== undefined
                y: box.height + Style.cardSpacing + Style.cardSpeedLineGap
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
            spread: Style.cardGlowSpread
            radius: Style.cardRadius
            lineWidth: Style.cardBorderWidth
            blur: 5 + 7 * p
            color: Style.withAlpha(Theme.scaleBlue, 0.35 + 0.5 * p)
        }

        CardGradient {
            objectName: "border"
            anchors.fill: parent
            radius: Style.cardRadius
            lineWidth: Style.cardBorderWidth
            colors: [Theme.scaleBlue, Qt.rgba(1, 1, 1, 0.95), Theme.scaleBlue]
        }
    }

    // --- Header pieces, one per phase ---------------------------------------------------------------------

    // The loader makes each piece in a context of its own, which Qt 6.4 refuses for components bound to this
    // file (pragma ComponentBehavior: Bound); unbound, their use of the card's ids is what qmllint cannot
    // check. They use nothing else from outside.
    // qmllint disable unqualified

    Component {
        id: listening
        Row {
            spacing: Style.cardItemSpacing
            Waveform { anchors.verticalCenter: parent.verticalCenter; t: root.t; tint: Style.withAlpha(Theme.ink, 0.85); bars: 5 }
            StatusText { anchors.verticalCenter: parent.verticalCenter; text: "Listening" }
        }
    }

    Component {
        id: finalizing
        Row {
            spacing: Style.cardItemSpacing
            Spinner { anchors.verticalCenter: parent.verticalCenter; t: root.t }
            StatusText { anchors.verticalCenter: parent.verticalCenter; text: "Finalizing" }
        }
    }

    Component {
        id: chewing
        Row {
            spacing: Style.cardItemSpacing
            // The application's icon, wobbling: turned up to 8° either way and bobbing 1.5 px.
            Image {
                objectName: "song"
                anchors.verticalCenter: parent.verticalCenter
                width: Style.cardSongSize
                height: Style.cardSongSize
                sourceSize.width: 2 * Style.cardSongSize
                sourceSize.height: 2 * Style.cardSongSize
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
            spacing: Style.cardItemSpacing
            VariantButton { objectName: "rawButton"; overlay: root.overlay; title: "Raw"; variant: OverlayModel.Variant.raw }
            VariantButton {
                objectName: "quillsongButton"
                overlay: root.overlay
                title: "Quillsong"
                variant: OverlayModel.Variant.caveman
            }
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
            width: Math.min(implicitWidth, header.width - closeButton.width - 2 * Style.cardItemSpacing)
            text: root.overlay.emptyMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
            color: Style.withAlpha(Theme.ink, 0.8)
        }
    }

    // qmllint enable unqualified

    // --- Building blocks ----------------------------------------------------------------------------------

    component StatusText: Text {
        objectName: "statusText"
        textFormat: Text.PlainText
        font: Style.systemFont(Style.caption.pixelSize, Font.DemiBold)
        color: Style.withAlpha(Theme.ink, 0.8)
    }

    component VariantButton: Rectangle {
        id: button
        required property OverlayModel overlay
        required property string title
        // An OverlayModel.Variant.
        required property int variant
        readonly property bool selected: overlay.selection === variant
        width: label.implicitWidth + 2 * Style.variantPaddingX
        height: label.implicitHeight + 2 * Style.variantPaddingY
        radius: Style.capsuleRadius(height)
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
            onClicked: button.overlay.selectVariant(button.variant)
        }
    }

    // The text box: at most `lines` lines, cut at the head so the latest words stay in view; selectable,
    // and always plain text, whatever the server sent.
    component TextBox: TextCard {
        id: textBox
        required property OverlayViewState viewState
        property string fullText
        property int lines: Style.cardLiveLines
        inset: Style.cardTextInset
        CardText {
            objectName: "screenText"
            width: parent.width
            text: textBox.viewState.headTruncated(textBox.fullText, font, width, textBox.lines)
            activeFocusOnPress: false
        }
    }
}

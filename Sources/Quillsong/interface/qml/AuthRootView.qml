pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillsong.Views

// The sign-in and onboarding window's content: always the first step that is not done yet (sign in, grant
// the microphone, grant Accessibility, then a welcome card), decided afresh from the five observed values so
// the window moves on by itself when a sign-in completes or a permission is granted.
Item {
    id: root
    objectName: "authRoot"

    required property Backend backend
    required property PermissionsModel perms
    // The background picture; empty when there is none, and then only the pink shows.
    property url artwork

    readonly property string step: !backend.isAuthenticated ? "signIn"
                                 : !perms.micGranted ? "microphone"
                                 : !perms.accessibilityGranted ? "accessibility"
                                 : "welcome"
    // lastError is undefined while no sign-in has failed.
    readonly property bool hasError: backend.lastError !== undefined && backend.lastError !== null

    implicitWidth: 460
    implicitHeight: 480
    clip: true

    Rectangle {
        anchors.fill: parent
        color: Theme.pink
    }

    Image {
        objectName: "artwork"
        anchors.fill: parent
        source: root.artwork
        visible: root.artwork != ""
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        smooth: true
        mipmap: true
    }

    // The step's views sit at the bottom, inset from the sides, each with the bottom inset below it (the
    // spacing between two views includes it).
    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: Style.authInset
        anchors.rightMargin: Style.authInset
        anchors.bottomMargin: Style.authBottomInset
        spacing: 8 + Style.authBottomInset

        StepButton {
            objectName: "authenticateButton"
            visible: root.step === "signIn"
            text: root.backend.isBusy ? "Authenticating…" : "Authenticate"
            enabled: !root.backend.isBusy
            onClicked: root.backend.signIn()
        }

        Label {
            id: errorText
            objectName: "errorText"
            visible: root.step === "signIn" && root.hasError
            text: root.hasError ? String(root.backend.lastError) : ""
            textFormat: Text.PlainText
            color: "white"
            font: Style.caption
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            padding: 8
            background: Rectangle {
                radius: 8
                color: Style.red
                opacity: 0.85
            }
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
        }

        Instruction {
            objectName: "microphoneInstruction"
            visible: root.step === "microphone"
            text: "Quillsong needs your microphone to hear you."
        }
        StepButton {
            objectName: "microphoneButton"
            visible: root.step === "microphone"
            text: "Allow Microphone"
            onClicked: root.perms.requestMicrophone()
        }

        Instruction {
            objectName: "accessibilityInstruction"
            visible: root.step === "accessibility"
            text: "One more thing — let Quillsong type for you."
        }
        StepButton {
            objectName: "accessibilityButton"
            visible: root.step === "accessibility"
            text: "Enable Accessibility"
            onClicked: root.perms.requestAccessibility()
        }

        Pane {
            objectName: "welcomeCard"
            visible: root.step === "welcome"
            leftPadding: 18
            rightPadding: 18
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 16
                color: Style.ultraThinMaterial
            }
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width

            ColumnLayout {
                spacing: 6
                anchors.centerIn: parent
                Label {
                    objectName: "welcomeTitle"
                    text: qsTr("Hold §")
                    color: Theme.ink
                    font: Style.systemFont(28, Font.Bold)
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    objectName: "welcomeSubtitle"
                    text: qsTr("Hold, speak, release, song")
                    color: Theme.ink
                    opacity: 0.7
                    font: Style.callout
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }

    // A full-width capsule button.
    component StepButton: Pill {
        topPadding: 12
        bottomPadding: 12
        font: Style.headline
        Layout.fillWidth: true
    }

    // A line of guidance on a translucent capsule, only as wide as its text needs.
    component Instruction: Label {
        textFormat: Text.PlainText
        color: Theme.ink
        font: Style.headline
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        leftPadding: 14
        rightPadding: 14
        topPadding: 8
        bottomPadding: 8
        background: Rectangle {
            radius: Style.capsuleRadius(height)
            color: Style.ultraThinMaterial
        }
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: parent.width
    }
}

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

    // The Backend (isAuthenticated, isBusy, lastError, signIn()) and the PermissionsModel (micGranted,
    // accessibilityGranted, requestMicrophone(), requestAccessibility()).
    required property QtObject backend
    required property QtObject perms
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
        visible: root.artwork.toString() !== ""
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        smooth: true
        mipmap: true
    }

    // The step's views sit at the bottom: each inset 22 px left and right, with 24 px below it.
    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8

        Pill {
            objectName: "authenticateButton"
            visible: root.step === "signIn"
            title: root.backend.isBusy ? "Authenticating…" : "Authenticate"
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
            Layout.maximumWidth: root.width - 44
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 24
        }

        Instruction {
            objectName: "microphoneInstruction"
            visible: root.step === "microphone"
            text: "Quillsong needs your microphone to hear you."
        }
        Pill {
            objectName: "microphoneButton"
            visible: root.step === "microphone"
            title: "Allow Microphone"
            onClicked: root.perms.requestMicrophone()
        }

        Instruction {
            objectName: "accessibilityInstruction"
            visible: root.step === "accessibility"
            text: "One more thing — let Quillsong type for you."
        }
        Pill {
            objectName: "accessibilityButton"
            visible: root.step === "accessibility"
            title: "Enable Accessibility"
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
            Layout.maximumWidth: root.width - 44
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 24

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

    // A full-width capsule button; the whole capsule takes the clicks.
    component Pill: Button {
        property string title
        text: title
        flat: true
        topPadding: 12
        bottomPadding: 12
        leftPadding: 12
        rightPadding: 12
        font: Style.headline
        opacity: enabled ? 1 : 0.75
        contentItem: Text {
            text: parent.title
            font: parent.font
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
        Layout.fillWidth: true
        Layout.leftMargin: 22
        Layout.rightMargin: 22
        Layout.bottomMargin: 24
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
        Layout.maximumWidth: root.width - 44
        Layout.leftMargin: 22
        Layout.rightMargin: 22
        Layout.bottomMargin: 24
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Quillsong.Views

// The Settings window: one grouped form of five sections at a fixed 460 × 680. Every control reads and writes
// the models through `view` (a SettingsView); the form keeps nothing of its own.
Window {
    id: window

    required property SettingsView view

    color: Style.palette.window

    // A section: an optional header above a rounded box of rows, and an optional footer below it.
    component Section: ColumnLayout {
        id: section
        property string header: ""
        property string footer: ""
        default property alias rows: box.data
        Layout.fillWidth: true
        spacing: 6

        Text {
            visible: section.header.length > 0
            text: section.header
            font: Style.headline
            color: Style.primaryLabel
            leftPadding: 2
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: box.implicitHeight
            radius: 6
            color: Style.palette.base
            border.color: Qt.rgba(0, 0, 0, 0.08)
            border.width: 1

            ColumnLayout {
                id: box
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 0
            }
        }
        Text {
            objectName: "footer"
            visible: section.footer.length > 0
            text: section.footer
            font: Style.callout
            color: Style.secondaryLabel
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            leftPadding: 2
        }
    }

    // A row of a section: a label at the leading edge, its control at the trailing edge, a hairline below
    // (except under the last row), and the help tag while the pointer rests on it.
    component Row: Item {
        id: row
        property string label: ""
        property string help: ""
        property bool last: false
        default property alias control: trailing.data
        Layout.fillWidth: true
        implicitHeight: 30

        HoverHandler { id: hover }
        ToolTip.visible: help.length > 0 && hover.hovered
        ToolTip.delay: 700
        ToolTip.text: help

        Text {
            anchors.left: parent.left
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            font: Style.body
            color: Style.primaryLabel
            elide: Text.ElideRight
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            // The one control it holds decides its size.
            width: children.length > 0 ? children[0].implicitWidth : 0
            height: children.length > 0 ? children[0].implicitHeight : 0
        }
        Rectangle {
            visible: !row.last
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Qt.rgba(0, 0, 0, 0.08)
        }
    }

    // A toggle bound both ways to one boolean of the settings model: it shows `value`, and `written` tells
    // what the user chose.
    component Toggle: Switch {
        id: toggle
        required property bool value
        signal written(bool on)
        checked: value
        // Writing goes through the model, which may set it straight back (launch at login refused); the
        // binding then shows what the model holds.
        onToggled: {
            written(checked)
            checked = Qt.binding(() => toggle.value)
        }
        padding: 0
        implicitWidth: 32
        implicitHeight: 18
        // A small switch in the desktop's accent colour, as settings forms draw it.
        indicator: Rectangle {
            implicitWidth: 32
            implicitHeight: 18
            x: 0
            y: (toggle.height - height) / 2
            radius: height / 2
            color: toggle.checked ? Style.palette.highlight : Qt.rgba(0, 0, 0, 0.12)
            border.width: toggle.checked ? 0 : 1
            border.color: Qt.rgba(0, 0, 0, 0.1)
            Rectangle {
                width: parent.height - 4
                height: width
                radius: width / 2
                y: 2
                x: toggle.checked ? parent.width - width - 2 : 2
                color: "white"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.12)
            }
        }
        contentItem: null
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.height + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form
            x: 20
            y: 16
            width: window.width - 40
            height: Math.max(implicitHeight, window.height - 32)
            spacing: 12

            Section {
                objectName: "generalSection"
                footer: "Hold § to dictate. Quillsong transcribes and types it for you."
                Row {
                    label: "Enable Quillsong"
                    help: "When off, § won't trigger dictation."
                    Toggle {
                        objectName: "enabledToggle"
                        value: window.view.model.enabled
                        onWritten: on => window.view.model.enabled = on
                    }
                }
                Row {
                    label: "Launch at Login"
                    help: "Start Quillsong automatically when you log in."
                    last: true
                    Toggle {
                        objectName: "launchAtLoginToggle"
                        value: window.view.model.launchAtLogin
                        onWritten: on => window.view.model.launchAtLogin = on
                    }
                }
            }

            Section {
                objectName: "transcriptionSection"
                header: "Transcription"
                Row {
                    label: "Language"
                    help: "Auto detect picks per utterance. Lock to a language for short phrases the model would otherwise mis-detect."
                    last: true
                    ComboBox {
                        objectName: "languagePicker"
                        implicitWidth: 150
                        implicitHeight: 24
                        font: Style.body
                        model: window.view.languageLabels
                        currentIndex: window.view.languageIndex
                        onActivated: index => {
                            window.view.languageIndex = index
                            currentIndex = Qt.binding(() => window.view.languageIndex)
                        }
                    }
                }
            }

            Section {
                objectName: "optimizationSection"
                header: "Prompt optimization (§)"
                Row {
                    label: "Optimize my dictation into a clean prompt"
                    help: "On: Quillsong rewrites your words into a clean, direct, paste-ready prompt before typing them. Off: it types your raw transcript verbatim."
                    Toggle {
                        objectName: "promptOptimizationToggle"
                        value: window.view.model.promptOptimization
                        onWritten: on => window.view.model.promptOptimization = on
                    }
                }
                Row {
                    label: "Show Quillsong while transcribing"
                    help: "Floating box at the bottom of the screen: live words while you hold §, then the result with a Raw/Quillsong switch."
                    Toggle {
                        objectName: "overlayToggle"
                        value: window.view.model.overlayEnabled
                        onWritten: on => window.view.model.overlayEnabled = on
                    }
                }
                Row {
                    label: "Play sound cues"
                    help: "Subtle pops: one when the mic goes live, one when Quillsong starts processing, one when the text is pasted — so you can run § without watching the screen."
                    last: true
                    Toggle {
                        objectName: "soundCuesToggle"
                        value: window.view.model.soundCues
                        onWritten: on => window.view.model.soundCues = on
                    }
                }
            }

            Section {
                objectName: "accountSection"
                header: "Account"
                Row {
                    label: "Email"
                    Text {
                        objectName: "emailValue"
                        text: window.view.emailText
                        font: Style.body
                        color: Style.secondaryLabel
                    }
                }
                Row {
                    label: "Credits"
                    Text {
                        objectName: "creditsValue"
                        text: window.view.creditsText
                        font: Style.body
                        color: Style.secondaryLabel
                    }
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 34
                    Button {
                        implicitHeight: 24
                        objectName: "signOutButton"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Sign Out"
                        font: Style.body
                        onClicked: window.view.signOut()
                    }
                }
            }

            Section {
                objectName: "vocabularySection"
                header: "Vocabulary"
                Layout.fillHeight: true

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 10
                    spacing: 8

                    Text {
                        objectName: "vocabularyCaption"
                        Layout.fillWidth: true
                        text: "Names, brands, and jargon the transcriber mishears (e.g. it writes \"clawed\" when you said \"Claude\"). One per line; Quillsong corrects anything that sounds like them to this exact spelling while optimizing your prompt."
                        font: Style.callout
                        color: Style.secondaryLabel
                        wrapMode: Text.Wrap
                    }

                    ScrollView {
                        id: editorScroll
                        objectName: "vocabularyScroll"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 110
                        Layout.preferredHeight: 110

                        TextArea {
                            id: editor
                            objectName: "vocabularyEditor"
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font.family: window.view.monospaceFamily
                            font.pixelSize: Style.body.pixelSize
                            color: Style.primaryLabel
                            selectByMouse: true
                            background: null
                            text: window.view.vocabularyText
                            // Typing writes the model; the model's own changes come back through the binding.
                            onTextChanged: {
                                if (text !== window.view.vocabularyText)
                                    window.view.vocabularyText = text
                            }
                        }
                    }
                }
            }
        }
    }

    // The editor's border is drawn over it, as a hairline of the secondary colour.
    Rectangle {
        parent: editorScroll
        anchors.fill: parent
        radius: 6
        color: "transparent"
        border.width: 1
        border.color: Style.withAlpha(Style.secondaryLabel, 0.3)
        z: 10
    }
}

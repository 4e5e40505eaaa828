import QtQuick
import Quillsong.Views

// A dictated text on a TextCard: selectable and copyable, never editable, and always plain text, whatever
// the server sent.
TextEdit {
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    readOnly: true
    selectByMouse: true
    font: Style.body
    color: Theme.ink
    selectionColor: Theme.scaleBlue
    selectedTextColor: Theme.ink
}

import QtQuick
import Quillsong.Views

// The light card that holds a dictated text (the overlay's text box, a row of the Recent window): a rounded
// bone-white rectangle with a thin blue edge. Its content sits `inset` in from every edge and decides the
// card's height; give the content a width of its parent and no height of its own that depends on the card.
//
//     TextCard { inset: 12; CardText { width: parent.width; text: "…" } }
Rectangle {
    id: card

    property real inset: Style.textCardInset
    default property alias content: body.data

    implicitHeight: body.childrenRect.height + 2 * inset
    radius: Style.textCardRadius
    color: Style.withAlpha(Theme.bone, 0.93)
    border.width: 1
    border.color: Style.withAlpha(Theme.scaleBlue, 0.55)

    Item {
        id: body
        x: card.inset
        y: card.inset
        width: card.width - 2 * card.inset
        height: card.height - 2 * card.inset
    }
}

pragma Singleton
import QtQuick

// Text styles, label colours, system colours and the material of the views, in one place.
//
//     Text { font: Style.headline; color: Style.secondaryLabel }
//     Text { font: Style.rounded(Style.title2) }          // the rounded design of a style
//     Text { font: Style.systemFont(13, Font.Medium) }     // "the system font at 13 points"
//
// Sizes are pixels (one point of the design is one pixel; Qt scales for high-density screens). The digits of
// the default fonts here (DejaVu and the like) are already of one width, so counters do not jitter; Qt 6.4
// has no font-feature switch to ask for that explicitly.
QtObject {
    id: style

    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    // The default user-interface font, and a rounded family when the desktop has one.
    readonly property string systemFamily: Application.font.family
    readonly property string roundedFamily: {
        const installed = Qt.fontFamilies();
        const candidates = ["SF Pro Rounded", "Nunito", "Varela Round", "M PLUS Rounded 1c", "Quicksand",
                            "Comfortaa", "Arial Rounded MT Bold"];
        for (const family of candidates) {
            if (installed.indexOf(family) !== -1)
                return family;
        }
        return systemFamily;
    }

    function systemFont(pixelSize, weight) {
        return Qt.font({ family: systemFamily, pixelSize: pixelSize, weight: weight === undefined ? Font.Normal : weight });
    }
    function rounded(base) {
        return Qt.font({ family: roundedFamily, pixelSize: base.pixelSize, weight: base.weight });
    }

    readonly property font largeTitle: systemFont(26)
    readonly property font title1: systemFont(22)
    readonly property font title2: systemFont(17)
    readonly property font title3: systemFont(15)
    readonly property font headline: systemFont(13, Font.Bold)
    readonly property font body: systemFont(13)
    readonly property font callout: systemFont(12)
    readonly property font subheadline: systemFont(11)
    readonly property font footnote: systemFont(10)
    readonly property font caption: systemFont(10)
    readonly property font caption2: systemFont(10, Font.Medium)

    // Label colours follow the palette's window text.
    readonly property color primaryLabel: palette.windowText
    readonly property color secondaryLabel: Qt.rgba(primaryLabel.r, primaryLabel.g, primaryLabel.b, 0.5)
    readonly property color tertiaryLabel: Qt.rgba(primaryLabel.r, primaryLabel.g, primaryLabel.b, 0.26)
    readonly property color systemGray: "#8E8E93"

    readonly property color red: "#FF3B30"
    readonly property color orange: "#FF9500"
    readonly property color yellow: "#FFCC00"

    // The ultra-thin material: X11 has no blur behind windows, so it is a light veil over what lies behind.
    readonly property color ultraThinMaterial: Qt.rgba(1, 1, 1, 0.35)

    // The colour with its opacity scaled by alpha: Style.withAlpha(Theme.ink, 0.55).
    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, c.a * alpha);
    }

    // A capsule is a rounded rectangle whose corners take half its height.
    function capsuleRadius(height) {
        return height / 2;
    }

    // --- Metrics of the overlay card -------------------------------------------------------------------------

    // The room around the card for its shadow, beside, above and below it.
    readonly property int overlayMarginX: 24
    readonly property int overlayMarginTop: 18
    readonly property int overlayMarginBottom: 26
    readonly property int cardWidth: 420
    readonly property int cardRadius: 22
    // Between the card's edge and its header and text.
    readonly property int cardPadding: 16
    // Between the header and the text box, and the text box and the speed line.
    readonly property int cardSpacing: 10
    // Between the pieces of the header.
    readonly property int cardItemSpacing: 8
    readonly property int cardBorderWidth: 2
    readonly property int cardShadowSpread: 26
    readonly property int cardShadowBlur: 16
    readonly property int cardShadowDrop: 7
    readonly property int cardGlowSpread: 20
    readonly property int cardIconButtonSize: 22
    readonly property int cardIconSize: 10
    readonly property int cardSongSize: 26
    readonly property int cardTextInset: 12
    // The most lines the text box shows while words come in, and for a result.
    readonly property int cardLiveLines: 4
    readonly property int cardResultLines: 12
    // Added to the spacing above the speed line.
    readonly property int cardSpeedLineGap: 2
    // Around the title of a Raw / Quillsong switch button.
    readonly property int variantPaddingX: 10
    readonly property int variantPaddingY: 4

    // --- The text cards (the overlay's text box, the Recent rows) and the Recent window -----------------------

    readonly property int textCardRadius: 14
    readonly property int textCardInset: 14
    readonly property int rowIconButtonSize: 26
    readonly property int rowIconSize: 11

    // --- The sign-in window ------------------------------------------------------------------------------------

    // Every step's views sit this far in from the window's sides, and this far above its bottom edge or the
    // next view.
    readonly property int authInset: 22
    readonly property int authBottomInset: 24

    readonly property url applicationIcon: "qrc:/qt/qml/Quillsong/Views/icons/com.orvo.quillsong.svg"
}

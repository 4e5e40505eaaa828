// Draws Resources/Welcome.png, the sign-in window's background: a quill whose nib writes a wavy staff of
// music across a pink sky, with the sound rings of a voice behind it, in the program's pink/blue palette.
// Drawn at twice the window's 460 × 480 so it stays sharp on high-density screens; the lower part is kept
// calm because the window's buttons sit there.
//
// Once-off, not part of the build:
//   g++ -std=c++20 -fPIC Resources/make-welcome.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make-welcome
//   QT_QPA_PLATFORM=offscreen /tmp/make-welcome Resources/Welcome.png

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>

namespace {

const QColor pink(208, 148, 189);
const QColor pinkDeep(200, 144, 176);
const QColor pinkLight(236, 196, 222);
const QColor scaleBlue(159, 208, 230);
const QColor blueDeep(112, 170, 204);
const QColor ink(28, 27, 29);
const QColor bone(244, 242, 240);

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

constexpr int W = 920;
constexpr int H = 960;

// The staff's centre line: a slow wave from the nib to the right edge.
double staffY(double x) {
    return 560 - 0.10 * (x - 270) + 30 * std::sin((x - 270) / 95.0);
}

void drawSky(QPainter& p) {
    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0.0, pinkLight);
    sky.setColorAt(0.55, pink);
    sky.setColorAt(1.0, pinkDeep);
    p.fillRect(0, 0, W, H, sky);

    QRadialGradient glow(QPointF(560, 330), 430);
    glow.setColorAt(0.0, withAlpha(bone, 150));
    glow.setColorAt(1.0, withAlpha(bone, 0));
    p.fillRect(0, 0, W, H, glow);

    // Soft bubbles, like out-of-focus lights.
    QRandomGenerator rng(7);
    for (int i = 0; i < 14; ++i) {
        const QPointF c(rng.bounded(W), rng.bounded(H * 0.72));
        const double r = 14 + rng.bounded(46);
        QRadialGradient bubble(c, r);
        const QColor base = i % 3 == 0 ? bone : scaleBlue;
        bubble.setColorAt(0.0, withAlpha(base, 70));
        bubble.setColorAt(1.0, withAlpha(base, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(bubble);
        p.drawEllipse(c, r, r);
    }
}

void drawSoundRings(QPainter& p) {
    // Rings of a voice spreading from the upper right.
    const QPointF centre(560, 250);
    for (int i = 0; i < 6; ++i) {
        const double r = 70 + i * 58;
        QPen pen(withAlpha(i % 2 ? bone : scaleBlue, 150 - i * 20), 10 - i);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 120 * 16, 120 * 16);
    }
}

void drawStaff(QPainter& p) {
    for (int line = -2; line <= 2; ++line) {
        QPainterPath path;
        for (int x = 270; x <= W + 20; x += 6) {
            const QPointF pt(x, staffY(x) + line * 16);
            if (x == 270)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        QPen pen(withAlpha(bone, 200), 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }

    // Notes on the staff: a filled head, a stem, some with a flag.
    const struct {
        double x;
        int step;
        bool flag;
    } notes[] = {{370, 1, false},  {450, -1, true}, {530, 2, false}, {610, 0, true},
                 {690, -2, false}, {770, 1, true},  {850, -1, false}};
    for (const auto& n : notes) {
        const QPointF head(n.x, staffY(n.x) + n.step * 8);
        p.save();
        p.translate(head);
        p.rotate(-22);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(ink, 215));
        p.drawEllipse(QPointF(0, 0), 15, 11);
        p.restore();
        QPen stem(withAlpha(ink, 215), 4);
        stem.setCapStyle(Qt::RoundCap);
        p.setPen(stem);
        p.drawLine(QPointF(head.x() + 13, head.y() - 3), QPointF(head.x() + 13, head.y() - 78));
        if (n.flag) {
            QPainterPath flag;
            flag.moveTo(head.x() + 13, head.y() - 78);
            flag.cubicTo(head.x() + 20, head.y() - 58, head.x() + 44, head.y() - 54, head.x() + 34,
                         head.y() - 28);
            p.setBrush(Qt::NoBrush);
            p.drawPath(flag);
        }
    }
}

void drawQuill(QPainter& p) {
    // The feather is drawn upright around the origin, then turned and moved so its nib meets the staff.
    p.save();
    p.translate(262, 572);
    p.rotate(35);

    const double length = 470; // nib at y = 0, tip at y = -length
    QPainterPath vane;
    vane.moveTo(0, -70);
    vane.cubicTo(-70, -140, -110, -300, -40, -length);
    vane.cubicTo(-10, -length - 20, 10, -length - 10, 20, -length + 10);
    vane.cubicTo(96, -330, 70, -150, 0, -70);

    QLinearGradient fill(-100, -length, 90, -70);
    fill.setColorAt(0.0, bone);
    fill.setColorAt(0.45, scaleBlue);
    fill.setColorAt(1.0, blueDeep);
    p.setPen(QPen(withAlpha(blueDeep, 200), 3));
    p.setBrush(fill);
    p.drawPath(vane);

    // Barbs: thin curved strokes from the shaft outwards, clipped to the vane.
    p.save();
    p.setClipPath(vane);
    QPen barb(withAlpha(bone, 170), 2.2);
    barb.setCapStyle(Qt::RoundCap);
    p.setPen(barb);
    p.setBrush(Qt::NoBrush);
    for (double y = -90; y > -length + 10; y -= 17) {
        QPainterPath left;
        left.moveTo(0, y);
        left.quadTo(-40, y - 14, -120, y - 60);
        QPainterPath right;
        right.moveTo(0, y);
        right.quadTo(40, y - 14, 120, y - 60);
        p.drawPath(left);
        p.drawPath(right);
    }
    p.restore();

    // Shaft and nib.
    QPen shaft(withAlpha(bone, 255), 7);
    shaft.setCapStyle(Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(0, -20), QPointF(0, -length + 40));
    QPainterPath nib;
    nib.moveTo(-8, -40);
    nib.lineTo(8, -40);
    nib.lineTo(2, 0);
    nib.lineTo(-2, 0);
    nib.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(nib);
    p.restore();

    // A drop of ink where the nib touches the staff.
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(ink, 200));
    p.drawEllipse(QPointF(266, 576), 7, 7);
}

void drawGround(QPainter& p) {
    // A blue ribbon over a calm pink hill: the buttons, which are blue themselves, sit on the plain pink.
    QPainterPath back;
    back.moveTo(0, 650);
    back.cubicTo(240, 610, 520, 690, W, 630);
    back.lineTo(W, H);
    back.lineTo(0, H);
    back.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(scaleBlue, 215));
    p.drawPath(back);

    QPainterPath front;
    front.moveTo(0, 692);
    front.cubicTo(300, 662, 620, 722, W, 668);
    front.lineTo(W, H);
    front.lineTo(0, H);
    front.closeSubpath();
    p.setBrush(pinkDeep);
    p.drawPath(front);
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: make-welcome OUTPUT.png");
        return 2;
    }
    QImage image(W, H, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawSky(p);
    drawSoundRings(p);
    drawGround(p);
    drawStaff(p);
    drawQuill(p);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG", 9) ? 0 : 1;
}

#include "Support/PrivateDisplay.h"

PrivateDisplay::PrivateDisplay(QSize size) {
    // The server picks a free display number and writes it on the descriptor given.
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (xvfb_.waitForReadyRead(10000))
        name_ = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());
}

PrivateDisplay::~PrivateDisplay() {
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(3000)) {
        xvfb_.kill();
        xvfb_.waitForFinished(3000);
    }
}

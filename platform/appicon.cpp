/*
 * Builds the program icon from built-in PNG resources, one file per size from 16 to 256 pixels.
 */
#include "platform/appicon.h"

#include <QString>

namespace appicon {

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/qolby/icons/qolby-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace appicon

// The programs' icon: a television with a play sign, drawn for this suite (data/icons), built
// into the programs at the usual sizes. Used for the windows and the tray.
#pragma once

#include <QIcon>

namespace appicon {

QIcon ProgramIcon();

} // namespace appicon

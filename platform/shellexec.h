// Starting programs and handing addresses or files to the system's associated programs.
// Programs are started with an argument list, never through a shell; addresses reach the
// system only from the allowed network schemes, local files only when they are media files
// the user chose (never a program).
#pragma once

#include <QString>
#include <QStringList>

namespace shellexec {

// http, https, mms, mmst, rtsp, pnm and ftp addresses (scheme compared without case).
bool IsAllowedAddress(const QString& address);

// Opens an allowed address with the system's handler; false for anything else.
bool OpenAddress(const QString& address);

// Opens a new message in the desktop's mail program: a "mailto:" address (its subject and other
// fields percent-encoded); false for anything else.
bool OpenMail(const QString& mailto);

// Opens an existing regular, non-executable local file with its associated program.
bool OpenLocalFile(const QString& fileName);

// Starts a program detached with the given arguments; false when it could not be started.
bool StartProgram(const QString& program, const QStringList& arguments, const QString& workingFolder = QString());

} // namespace shellexec

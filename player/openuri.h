// What the player is started on, or asked to open, by the desktop: an address (mms, mmst,
// rtsp, pnm, http, ...), a local media file, or a playlist file (M3U, M3U8, PLS) whose first
// entry plays with the others as its further addresses.
#pragma once

#include <QString>
#include <QStringList>

class TfrmChannel;

namespace openuri {

struct TOpenRequest {
    QString Address;     // what plays first; empty when there is nothing to play
    QStringList Further; // the failover list: a playlist's other entries, in order
    QString Error;       // why nothing can be played (an unreadable or empty playlist)
};

// Whether a local file name names a playlist that the player reads itself (.m3u, .m3u8, .pls).
bool IsPlaylistFile(const QString& fileName);

// The argument as the player takes it: a file:// address becomes its local file name, a
// relative file name is taken from the current folder; any other address is kept as given.
QString NormaliseArgument(const QString& argument);

// The argument as an address another process can open: local files as file:// addresses.
QString ArgumentAsUri(const QString& argument);

// Reads what the argument names. A local playlist file is read here (a live-stream playlist,
// one with #EXT-X- tags, is played as it is); addresses and other files play as they are.
TOpenRequest ReadRequest(const QString& argument);

// Plays the request in the window: its further addresses become the failover list, its
// address goes to PlayAddress. Nothing happens for a request without an address.
void Play(TfrmChannel& window, const TOpenRequest& request);

} // namespace openuri

// Metafiles: the small files that station pages hand out instead of a stream, listing the
// addresses to play. RealMedia metafiles (.ram, .rpm) list one address a line; ASX playlists
// (.asx, .wax, .wvx) and SMIL presentations (.smi, .smil) are small XML files whose href and
// src attributes name the addresses; a "[Reference]" file lists them as Ref1=, Ref2=, ...
// The media engines fetch them and play what they list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

namespace metafile {

// Whether the address names a metafile that is fetched and read first: its path (query and
// fragment aside) ends in one of the extensions above, and it is a local file or an http,
// https or ftp address.
bool IsMetafileAddress(const QString& address);

// The addresses a metafile's text lists, in order, relative ones resolved against `base` (the
// metafile's own address). The format is told by the text, not by the file's name.
QStringList ParseMetafile(const QByteArray& text, const QUrl& base);

// Fetches the metafile at `address` and returns the addresses it lists; metafiles listed in
// it are read in turn (three levels deep at most). Empty when it cannot be fetched or lists
// nothing; `error` then says why. Blocks while fetching (at most some 30 s): call it off the
// user-interface thread. `cancel` breaks a transfer off.
QStringList Resolve(const QString& address, const std::atomic<bool>& cancel, QString* error = nullptr);

// The address as a URL: a plain local path becomes a file URL.
QUrl AddressUrl(const QString& address);

} // namespace metafile

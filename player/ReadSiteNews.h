// The start page's site news: once per run the maker's message file is fetched into the scratch
// folder and its text, with the maker's footer, replaces the start page's scrolling text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <string>

class TAAScrollText;

class TReadSiteNews : public QObject {
    Q_OBJECT
public:
    // `scroller`: the start page's text. `scratchFolder`: where "tvMessage.txt" lives (with a
    // trailing "/"; empty: the program folder's "tmp", where the program folder's files are
    // written, so that the last message is kept from one login to the next).
    explicit TReadSiteNews(TAAScrollText* scroller, std::string scratchFolder = {}, QObject* parent = nullptr);

    // Set at creation; the player clears it when it starts the fetch (once per run).
    bool FetchPending = true;

    const std::string& ScratchFolder() const { return FFolder; }
    std::string MessageFile() const { return FFolder + "tvMessage.txt"; }

    // Starts one TReadSiteFile; ShowNews runs on this object's thread when it ends.
    void StartRead();
    // Puts the message file's text on the start page (nothing when there is no file).
    void ShowNews();
    static bool IsOnline();

    // The lines ShowNews shows for a message file's bytes (GBK): of a file longer than a
    // message is, its start, and every line cut to what the start page can show.
    static QStringList NewsLines(const std::string& fileBytes);

    // A message is a few lines: the download stops past kMaxFileBytes (an older file stays),
    // the start page shows the first kMaxShownBytes, at most kMaxLines lines of at most
    // kMaxLineChars characters each.
    static constexpr long long kMaxFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaxShownBytes = 16 * 1024;
    static constexpr qsizetype kMaxLines = 200;
    static constexpr qsizetype kMaxLineChars = 200;

signals:
    void NewsShown();

private:
    QPointer<TAAScrollText> FScroller;
    std::string FFolder;
};

// Fetches "/database/tvMessage.txt" of the update server into the scratch folder. Frees itself.
class TReadSiteFile : public QThread {
    Q_OBJECT
public:
    explicit TReadSiteFile(std::string scratchFolder);
    // Makes the folder when missing and stores the address's body as its "tvMessage.txt".
    bool DownloadFile(const std::string& url);

protected:
    void run() override; // Execute

private:
    std::string FFolder;
};

// libFuzzer target for the site news and the markup of the start page's scrolling text.
//
// The message file's bytes (GBK) become the lines the start page shows, as the news reader
// makes them; those lines and the input's own lines (as UTF-8 or GBK) then have their markup
// resolved against the start page's style names. The news stays within its limits; resolving
// the markup keeps one line per line, its style a known one, and takes only a line's start off.
#include "platform/aascrolltext.h"
#include "platform/codec.h"
#include "player/ReadSiteNews.h"
#include "tests/fuzz/fuzz_common.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The footer the news reader adds below a message.
constexpr qsizetype kFooterLines = 16;

void CheckMarkup(const QStringList& lines, const QStringList& styles) {
    const QList<TScrollLine> parsed = TAAScrollText::ParseLines(lines, styles);
    fuzz::Check(parsed.size() == lines.size(), "markup changed the number of lines");
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        fuzz::Check(lines[i].endsWith(parsed[i].Text), "markup took off more than a line's start");
        fuzz::Check(parsed[i].StyleName.isEmpty() || styles.contains(parsed[i].StyleName),
                    "an unknown style");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QStringList styles = {QStringLiteral("Title1"), QStringLiteral("Title2"), QStringLiteral("text3"),
                                QStringLiteral("\u6807\u9898")};

    const QStringList news = TReadSiteNews::NewsLines(bytes);
    fuzz::Check(news.size() <= TReadSiteNews::kMaxLines + kFooterLines, "news beyond its lines");
    for (qsizetype i = 0; i + kFooterLines < news.size(); ++i)
        fuzz::Check(news[i].size() <= TReadSiteNews::kMaxLineChars, "a news line beyond its length");
    CheckMarkup(news, styles);

    const QString utf8 = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    CheckMarkup(utf8.split(QLatin1Char('\n')), styles);
    const QString gbk = QString::fromStdString(codec::GbkToUtf8(bytes));
    CheckMarkup(gbk.split(QLatin1Char('\n')), styles);
    return 0;
}

/*
 * Scrolls lines of styled text upward one pixel per timer tick. At the end it jumps back to the
 * top, spends one tick without moving, and scrolls again. Relayout resolves each style into a font
 * and metrics, parses the tags at the start of each line, and wraps the text into visual lines
 * with fixed vertical positions. paintEvent draws the visible part from cached 256-pixel image
 * bands that RenderBand paints through PaintLine, drops distant bands when the cache is over
 * budget, and prefetches the next band. Fade images blend the top and bottom edges into the
 * background. BeginUpdate and EndUpdate bracket changes to defer layout, and ArmTimer decides
 * whether the timer runs.
 */
#include "platform/aascrolltext.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 4;               // px kept free at the left and right edges
constexpr int kBandHeight = 256;         // px of text per cached image band
// 16 MiB. A band 800 px wide at pixel ratio 1 takes 800 × 256 × 4 = 819,200 bytes, so about 20
// such bands fit before distant ones are dropped.
constexpr qint64 kBandBudget = 16 << 20; // bytes of bands kept beyond the visible ones

// Installed families, best first, for the kinds of Chinese faces the suite names.
const QStringList& SansFamilies() {
    static const QStringList list{"Noto Sans CJK SC",    "Source Han Sans SC", "Source Han Sans CN",
                                  "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",  "Droid Sans Fallback"};
    return list;
}
const QStringList& SerifFamilies() {
    static const QStringList list{"Noto Serif CJK SC", "Source Han Serif SC", "Source Han Serif CN",
                                  "AR PL UMing CN", "AR PL SungtiL GB"};
    return list;
}
const QStringList& KaiFamilies() {
    static const QStringList list{"AR PL UKai CN", "AR PL KaitiM GB"};
    return list;
}

enum class TFaceKind { None, Sans, Serif, Kai };

// Matches the trimmed, lowercased name against Chinese face names written in Chinese and Latin
// letters. Any other name, e.g. "arial", gives None.
TFaceKind KindOfFamily(const QString& family) {
    const QString f = family.trimmed().toLower();
    static const QStringList sans{"黑体", "simhei", "幼圆", "youyuan", "微软雅黑", "microsoft yahei", "华文细黑",
                                  "stxihei", "华文黑体", "stheiti"};
    static const QStringList serif{"宋体", "simsun", "新宋体", "nsimsun", "宋体_gb2312", "仿宋", "fangsong",
                                   "仿宋_gb2312", "华文宋体", "stsong", "华文仿宋", "stfangsong"};
    static const QStringList kai{"楷体", "楷体_gb2312", "kaiti", "kaiti_gb2312", "华文行楷", "stxingkai",
                                 "隶书", "lisu", "华文楷体", "stkaiti", "华文隶书", "stliti", "华文新魏",
                                 "stxinwei", "方正舒体", "fzshuti", "方正姚体", "fzyaoti"};
    if (sans.contains(f)) return TFaceKind::Sans;
    if (serif.contains(f)) return TFaceKind::Serif;
    if (kai.contains(f)) return TFaceKind::Kai;
    return TFaceKind::None;
}

// Compares without regard to case and returns the installed spelling, or an empty text when there
// is no match.
QString InstalledFamily(const QStringList& installed, const QString& family) {
    for (const QString& f : installed)
        if (f.compare(family, Qt::CaseInsensitive) == 0) return f;
    return {};
}

// The family that carries Chinese glyphs whatever the style asks for.
QString CjkFamily() {
    // Computed once per process: the first listed sans face that is installed, else the first
    // Simplified Chinese family whose name lacks "Mono", else the first such family, else empty.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& f : SansFamilies()) {
            const QString hit = InstalledFamily(installed, f);
            if (!hit.isEmpty()) return hit;
        }
        const QStringList zh = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        for (const QString& f : zh)
            if (!f.contains(QLatin1String("Mono"), Qt::CaseInsensitive)) return f;
        return zh.isEmpty() ? QString() : zh.first();
    }();
    return family;
}

// Separable box blur of a premultiplied image, three passes (close to a Gaussian).
void BoxBlur(QImage& img, int radius) {
    if (radius <= 0) return;
    const int w = img.width(), h = img.height();
    std::vector<quint32> tmp(std::max(w, h));
    const int div = 2 * radius + 1;
    auto pass = [&](quint32* first, int n, int stride) {
        // The line is copied first because results are written in place and must not feed the sums
        // still to come.
        for (int i = 0; i < n; ++i) tmp[i] = first[i * stride];
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= n) return;
            const quint32 px = tmp[i];
            for (int c = 0; c < 4; ++c) sum[c] += sign * int((px >> (8 * c)) & 0xFF);
        };
        // Primes the window for position 0 with offsets -radius to radius.
        for (int i = -radius; i <= radius; ++i) add(i, 1);
        for (int i = 0; i < n; ++i) {
            quint32 px = 0;
            for (int c = 0; c < 4; ++c) px |= quint32(sum[c] / div) << (8 * c);
            first[i * stride] = px;
            // Slides the window one pixel: the leftmost value leaves and the next one enters.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    };
    auto* bits = reinterpret_cast<quint32*>(img.bits());
    // The stride in pixels; four bytes per pixel in this format.
    const int stride = int(img.bytesPerLine() / 4);
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) pass(bits + y * stride, w, 1);
        for (int x = 0; x < w; ++x) pass(bits + x, h, stride);
    }
}

} // namespace

// A style with its font and metrics, resolved once per Relayout and indexed by TVisualLine::Style.
struct TAAScrollText::TResolvedStyle {
    TTextStyle Style;
    QFont Font;
    int Ascent = 0;
    int LineHeight = 0;
    int BlurRadius = 0;
    int Pad = 0; // how far glyph overshoot and effects reach beyond the line box
};

// One wrapped line. Top and Baseline are pixels from the top of the whole text, X is its left edge
// after alignment, and Style indexes FResolved.
struct TAAScrollText::TVisualLine {
    int Top = 0;
    int Height = 0;
    int Baseline = 0;
    qreal X = 0;
    qreal Width = 0;
    QString Text;
    int Style = 0;
};

namespace {

// Draws in a fixed order, shadow, then outline, then fill, so the fill lies on top of the rest.
void PaintLine(QPainter& p, const QString& text, QPointF origin, QRectF box, const TTextStyle& s, const QFont& font,
               int blurRadius) {
    if (text.isEmpty()) return;
    // Plain text keeps the hinted glyphs; gradients and outlines need the outline path.
    const bool usePath = s.Gradient || s.Outline;
    QPainterPath path;
    if (usePath) path.addText(origin, font, text);
    auto glyphs = [&](QPainter& q, QPointF shift, const QBrush& brush) {
        if (usePath) {
            q.fillPath(path.translated(shift), brush);
        } else {
            q.setFont(font);
            q.setPen(QPen(brush, 1));
            q.drawText(origin + shift, text);
        }
    };

    if (s.Shadow) {
        const QColor shadow = s.ShadowColor.isValid() ? s.ShadowColor : s.Color.darker(300);
        // Three box passes spread ink up to three radii, so the shadow image is enlarged by
        // 3·radius on every side to keep the blur from being cut off.
        if (blurRadius > 0) {
            const qreal dpr = p.device()->devicePixelRatioF();
            const QRectF area = box.adjusted(-3 * blurRadius, -3 * blurRadius, 3 * blurRadius, 3 * blurRadius);
            QImage img(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                       QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::transparent);
            {
                QPainter q(&img);
                q.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                q.translate(-area.topLeft());
                glyphs(q, QPointF(0, 0), shadow);
            }
            // The radius is scaled to device pixels: blurRadius 2 at pixel ratio 2 blurs by 4
            // image pixels.
            BoxBlur(img, int(std::lround(blurRadius * dpr)));
            p.drawImage(area.topLeft() + QPointF(s.ShadowOffset), img);
        } else {
            glyphs(p, QPointF(s.ShadowOffset), shadow);
        }
    }
    if (s.Outline) {
        // The outline uses an explicit colour if one is set, else the gradient's base colour, else
        // the base colour darkened.
        const QColor outline = s.OutlineColor.isValid() ? s.OutlineColor
                               : s.Gradient             ? s.Color
                                                        : s.Color.darker(250);
        // The 2 px pen is centred on the glyph edge, and the fill drawn afterwards covers its
        // inner half.
        p.strokePath(path, QPen(outline, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    if (s.Gradient) {
        // The gradient spans the line's box, from top to bottom or from left to right.
        QLinearGradient g = s.GradientVertical ? QLinearGradient(box.topLeft(), box.bottomLeft())
                                               : QLinearGradient(box.topLeft(), box.topRight());
        g.setColorAt(0, s.GradientFrom);
        g.setColorAt(1, s.GradientTo);
        glyphs(p, QPointF(0, 0), QBrush(g));
    } else {
        glyphs(p, QPointF(0, 0), s.Color);
    }
}

} // namespace

TAAScrollText::TAAScrollText(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
    // paintEvent fills the whole rectangle with the background, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A precise timer keeps the one-pixel steps evenly spaced.
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TAAScrollText::Step);
    RebuildFades();
}

TAAScrollText::~TAAScrollText() = default;

void TAAScrollText::SetLines(const QStringList& lines) {
    FLines = lines;
    // During an update the lines are only stored; EndUpdate lays them out.
    if (FUpdateCount > 0) return;
    Relayout();
    Restart();
}

void TAAScrollText::BeginUpdate() {
    // Updates nest; the timer stays stopped until the outermost EndUpdate.
    ++FUpdateCount;
    FTimer->stop();
}

void TAAScrollText::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored. Only the last one lays out again and
    // restarts from the top.
    if (FUpdateCount == 0 || --FUpdateCount > 0) return;
    Relayout();
    Restart();
}

void TAAScrollText::SetScrollDelay(int ms) {
    // At least 1 ms between steps; ArmTimer restarts the timer when the interval has changed.
    FScrollDelay = std::max(1, ms);
    ArmTimer();
}

void TAAScrollText::SetRepeatDelay(int ms) {
    FRepeatDelay = std::max(0, ms);
    ArmTimer();
}

void TAAScrollText::SetFadeHeight(int px) {
    FFadeHeight = std::max(0, px);
    RebuildFades();
    update();
}

void TAAScrollText::SetBackgroundColor(const QColor& color) {
    // Alpha is forced to 255 because the background is painted opaque and the fades take only its
    // colour.
    FBackground = color.isValid() ? color.toRgb() : QColor(Qt::black);
    FBackground.setAlpha(255);
    RebuildFades();
    update();
}

void TAAScrollText::AddStyle(const QString& name, const TTextStyle& style) {
    // Names compare without regard to case. A replaced style keeps its place in the list, since
    // that order sets its index in Relayout.
    auto it = std::find_if(FStyles.begin(), FStyles.end(),
                           [&](const auto& s) { return s.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (it != FStyles.end())
        *it = {name, style};
    else
        FStyles.append({name, style});
    if (FUpdateCount == 0) Relayout();
}

bool TAAScrollText::HasStyle(const QString& name) const {
    return std::any_of(FStyles.begin(), FStyles.end(),
                       [&](const auto& s) { return s.first.compare(name, Qt::CaseInsensitive) == 0; });
}

TTextStyle TAAScrollText::Style(const QString& name) const {
    for (const auto& s : FStyles)
        if (s.first.compare(name, Qt::CaseInsensitive) == 0) return s.second;
    // Unknown names get the default style.
    return FDefaultStyle;
}

QStringList TAAScrollText::StyleNames() const {
    QStringList names;
    for (const auto& s : FStyles) names << s.first;
    return names;
}

void TAAScrollText::ClearStyles() {
    FStyles.clear();
    if (FUpdateCount == 0) Relayout();
}

void TAAScrollText::SetDefaultStyle(const TTextStyle& style) {
    FDefaultStyle = style;
    if (FUpdateCount == 0) Relayout();
}

void TAAScrollText::SetDefaultAlign(TTextAlign align) {
    FDefaultAlign = align;
    if (FUpdateCount == 0) Relayout();
}

void TAAScrollText::SetActive(bool active) {
    FActive = active;
    ArmTimer();
}

bool TAAScrollText::Running() const { return FTimer->isActive(); }

void TAAScrollText::ArmTimer() {
    // Runs only when active, visible, outside an update and with text to scroll.
    if (FActive && isVisible() && FUpdateCount == 0 && FTextHeight > 0) {
        // Restarts only when stopped or when the interval differs, so a running timer is not reset
        // on every tick.
        if (!FTimer->isActive() || FTimer->interval() != NextDelay()) FTimer->start(NextDelay());
    } else {
        FTimer->stop();
    }
}

void TAAScrollText::Step() {
    if (FTextHeight <= 0) return;
    // The tick after a wrap does not move, leaving the first line at the top for one interval.
    if (FPausing) {
        FPausing = false;
    } else {
        ++FPosition;
        // Example: with FTextHeight 500, the tick after position 499 goes back to 0 and starts the
        // pause.
        if (FPosition >= FTextHeight) {
            FPosition = 0;
            FPausing = true;
        }
        update();
    }
    // Rechecks the timer after every tick, so the interval from NextDelay can change between
    // pausing and scrolling; a timer stopped meanwhile stays stopped.
    if (FTimer->isActive()) ArmTimer();
}

void TAAScrollText::Restart() {
    FPosition = 0;
    FPausing = false;
    FTimer->stop();
    ArmTimer();
    update();
}

// Leading tags are read until one is not recognised: <Left>, <Center>, <Right> or a style name,
// all without regard to case. Style and alignment carry over to later lines. An unclosed "<" or an
// unknown tag ends parsing, and the rest of the line stays text. Example: "<Center><Title>News"
// with style Title gives text "News", style "Title", centred.
QList<TScrollLine> TAAScrollText::ParseLines(const QStringList& lines, const QStringList& styleNames,
                                             TTextAlign startAlign) {
    QList<TScrollLine> out;
    out.reserve(lines.size());
    QString style;
    TTextAlign align = startAlign;
    for (const QString& line : lines) {
        qsizetype i = 0;
        while (i < line.size() && line[i] == u'<') {
            const qsizetype close = line.indexOf(u'>', i + 1);
            if (close < 0) break;
            const QStringView name = QStringView(line).mid(i + 1, close - i - 1);
            if (name.compare(u"Left", Qt::CaseInsensitive) == 0) {
                align = TTextAlign::Left;
            } else if (name.compare(u"Center", Qt::CaseInsensitive) == 0) {
                align = TTextAlign::Center;
            } else if (name.compare(u"Right", Qt::CaseInsensitive) == 0) {
                align = TTextAlign::Right;
            } else {
                const auto hit = std::find_if(styleNames.begin(), styleNames.end(), [&](const QString& s) {
                    // An empty style name never matches, so "<>" stays text.
                    return !s.isEmpty() && name.compare(s, Qt::CaseInsensitive) == 0;
                });
                if (hit == styleNames.end()) break;
                // The name is stored as the style list spells it.
                style = *hit;
            }
            i = close + 1;
        }
        out.append(TScrollLine{line.mid(i), style, align});
    }
    return out;
}

QList<TScrollLine> TAAScrollText::ParsedLines() const { return ParseLines(FLines, StyleNames(), FDefaultAlign); }

QString TAAScrollText::MapFontFamily(const QString& family) {
    // Results are cached per requested name for the life of the process, including names that fell
    // back to another face.
    static QHash<QString, QString> cache;
    const auto cached = cache.constFind(family);
    if (cached != cache.constEnd()) return *cached;

    const QStringList installed = QFontDatabase::families();
    QString result = family.isEmpty() ? QString() : InstalledFamily(installed, family);
    if (result.isEmpty()) {
        QStringList candidates;
        switch (KindOfFamily(family)) {
        // A Kai face falls back to Kai faces, then serif faces; every kind finally tries the sans
        // faces.
        case TFaceKind::Kai: candidates << KaiFamilies() << SerifFamilies(); break;
        case TFaceKind::Serif: candidates << SerifFamilies(); break;
        case TFaceKind::Sans:
        case TFaceKind::None: break;
        }
        candidates << SansFamilies();
        for (const QString& c : candidates) {
            result = InstalledFamily(installed, c);
            if (!result.isEmpty()) break;
        }
    }
    if (result.isEmpty()) result = CjkFamily();
    if (result.isEmpty()) result = family; // no Chinese face at all: leave it to the font matcher
    cache.insert(family, result);
    return result;
}

QColor TAAScrollText::ColorFromBgr(int value) {
    // The low byte is red: 0x0000FF gives pure red.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

void TAAScrollText::Relayout() {
    // Cached bands show the old layout, so they are all discarded.
    FBands.clear();
    FVisual.clear();
    FResolved.clear();
    // Width and pixel ratio are recorded so that paintEvent can detect when they change.
    FLayoutWidth = width();
    FLayoutDpr = devicePixelRatioF();

    // Style 0 is the default style, then the named styles in the order they were added.
    QHash<QString, int> index;
    auto resolve = [this](const TTextStyle& s) {
        TResolvedStyle r;
        r.Style = s;
        QStringList families{MapFontFamily(s.FontName)};
        const QString cjk = CjkFamily();
        // The Chinese family is appended as a fallback, so CJK glyphs render even when the mapped
        // face lacks them.
        if (!cjk.isEmpty() && !families.contains(cjk)) families << cjk;
        r.Font.setFamilies(families);
        r.Font.setPixelSize(std::max(1, s.PixelSize));
        r.Font.setBold(s.Bold);
        r.Font.setStyleStrategy(QFont::PreferAntialias);
        const QFontMetricsF fm(r.Font);
        r.Ascent = int(std::ceil(fm.ascent()));
        r.LineHeight = std::max(1, int(std::ceil(fm.lineSpacing())));
        // Blur is a percentage (clamped to 0 to 100) of a quarter of the pixel size, with at least
        // 1. Example: Blur 50 at 24 px gives 0.5 × 6 = 3.
        r.BlurRadius = s.Shadow && s.Blur > 0
                           ? std::max(1, int(std::lround(std::clamp(s.Blur, 0, 100) / 100.0 * s.PixelSize / 4.0)))
                           : 0;
        // Example: 24 px text with shadow offset (2, 3) and blur radius 3 gives 12 + 3 + 3 + 9 =
        // 27 px.
        r.Pad = s.PixelSize / 2 + 3 + (s.Shadow ? std::max(std::abs(s.ShadowOffset.x()), std::abs(s.ShadowOffset.y())) +
                                                      3 * r.BlurRadius
                                                : 0);
        return r;
    };
    FResolved.push_back(resolve(FDefaultStyle));
    for (const auto& s : FStyles) {
        // Keys are lowercase for matching without regard to case; a style name not found in this
        // map falls back to index 0.
        index.insert(s.first.toLower(), int(FResolved.size()));
        FResolved.push_back(resolve(s.second));
    }

    // At least 1 px of wrap width, even for a very narrow widget.
    const qreal avail = std::max(1, FLayoutWidth - 2 * kMargin);
    int y = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const TScrollLine& line : ParsedLines()) {
        const int styleIndex = line.StyleName.isEmpty() ? 0 : index.value(line.StyleName.toLower(), 0);
        const TResolvedStyle& rs = FResolved[styleIndex];
        QStringList pieces;
        // An empty line still takes one line height, keeping blank lines as spacing.
        if (line.Text.isEmpty()) {
            pieces << QString();
        } else {
            QTextLayout layout(line.Text, rs.Font);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
                tl.setLineWidth(avail);
                pieces << line.Text.mid(tl.textStart(), tl.textLength());
            }
            layout.endLayout();
        }
        const QFontMetricsF fm(rs.Font);
        for (QString piece : pieces) {
            while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
            TVisualLine v;
            v.Top = y;
            v.Height = rs.LineHeight;
            v.Baseline = y + rs.Ascent;
            v.Width = piece.isEmpty() ? 0 : fm.horizontalAdvance(piece);
            switch (line.Align) {
            case TTextAlign::Left: v.X = kMargin; break;
            // Centring uses the full width; right alignment keeps the margin.
            case TTextAlign::Center: v.X = std::round((FLayoutWidth - v.Width) / 2); break;
            case TTextAlign::Right: v.X = std::round(FLayoutWidth - kMargin - v.Width); break;
            }
            v.Text = piece;
            v.Style = styleIndex;
            FVisual.push_back(std::move(v));
            y += rs.LineHeight;
        }
    }
    FTextHeight = y;
    // A position beyond a shorter text returns to the top.
    if (FPosition >= FTextHeight) {
        FPosition = 0;
        FPausing = false;
    }
    ArmTimer();
    update();
}

void TAAScrollText::RenderBand(int index) {
    // Band k covers layout rows k·256 to k·256+255.
    const int top = index * kBandHeight;
    const int bottom = top + kBandHeight;
    const qreal dpr = FLayoutDpr > 0 ? FLayoutDpr : 1.0;
    QImage band(QSize(int(std::ceil(std::max(1, FLayoutWidth) * dpr)), int(std::ceil(kBandHeight * dpr))),
                QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(dpr);
    // Transparent, so the background filled in paintEvent shows through.
    band.fill(Qt::transparent);
    QPainter p(&band);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.translate(0, -top);
    int maxPad = 0;
    for (const TResolvedStyle& r : FResolved) maxPad = std::max(maxPad, r.Pad);
    // Lines are sorted by their top; start with the first whose effects may reach the band.
    auto it = std::lower_bound(FVisual.begin(), FVisual.end(), top - maxPad,
                               [](const TVisualLine& v, int y) { return v.Top + v.Height < y; });
    for (; it != FVisual.end() && it->Top - maxPad < bottom; ++it) {
        const TResolvedStyle& rs = FResolved[it->Style];
        // Uses each line's own pad, so a line is drawn only when its effects reach this band;
        // anything beyond the band is clipped by the image.
        if (it->Top + it->Height + rs.Pad < top || it->Top - rs.Pad >= bottom) continue;
        const QRectF box(it->X, it->Top, it->Width, it->Height);
        PaintLine(p, it->Text, QPointF(it->X, it->Baseline), box, rs.Style, rs.Font, rs.BlurRadius);
    }
    p.end();
    FBands.insert(index, std::move(band));
}

const QImage& TAAScrollText::Band(int index) {
    // Bands are rendered on first use; returning a reference into the hash is fine until the hash
    // changes again.
    auto it = FBands.constFind(index);
    if (it == FBands.constEnd()) {
        RenderBand(index);
        it = FBands.constFind(index);
    }
    return *it;
}

void TAAScrollText::DropFarBands(int first, int last) {
    qint64 bytes = 0;
    for (const QImage& b : std::as_const(FBands)) bytes += b.sizeInBytes();
    // Nothing is dropped while the cache is within budget.
    if (bytes <= kBandBudget) return;
    for (auto it = FBands.begin(); it != FBands.end();) {
        // Keeps the visible bands plus one on each side.
        if (it.key() < first - 1 || it.key() > last + 1)
            it = FBands.erase(it);
        else
            ++it;
    }
}

void TAAScrollText::PrefetchBand(int index) {
    // Only one prefetch is queued at a time. Indexes past the text or already cached are skipped.
    if (FPrefetchQueued || index * kBandHeight >= FTextHeight || FBands.contains(index)) return;
    FPrefetchQueued = true;
    QTimer::singleShot(0, this, [this, index] {
        FPrefetchQueued = false;
        // Checked again when the timer fires, since a relayout may have shortened the text or
        // rendered the band in between.
        if (index * kBandHeight < FTextHeight && !FBands.contains(index)) RenderBand(index);
    });
}

void TAAScrollText::RebuildFades() {
    const int w = std::max(1, width());
    // At most half the height each, so the two fades never overlap.
    const int fade = std::min(FFadeHeight, height() / 2);
    const qreal dpr = devicePixelRatioF();
    FFadeKey = QSize(w, fade);
    FFadeDpr = dpr;
    if (fade <= 0) {
        FFadeTop = FFadeBottom = QImage();
        return;
    }
    const int rows = int(std::ceil(fade * dpr));
    FFadeTop = QImage(int(std::ceil(w * dpr)), rows, QImage::Format_ARGB32_Premultiplied);
    // scanLine on a non-const image detaches it, so the two images are filled independently.
    FFadeBottom = FFadeTop;
    // Full background at the edge, none at `fade` pixels from it.
    for (int r = 0; r < rows; ++r) {
        // Example with 20 rows: row 0 gets alpha 255, row 19 gets alpha 13.
        const int alpha = int(std::lround(255.0 * (rows - r) / rows));
        const QRgb px = qPremultiply(qRgba(FBackground.red(), FBackground.green(), FBackground.blue(), alpha));
        std::fill_n(reinterpret_cast<QRgb*>(FFadeTop.scanLine(r)), FFadeTop.width(), px);
        std::fill_n(reinterpret_cast<QRgb*>(FFadeBottom.scanLine(rows - 1 - r)), FFadeBottom.width(), px);
    }
    FFadeTop.setDevicePixelRatio(dpr);
    FFadeBottom.setDevicePixelRatio(dpr);
}

void TAAScrollText::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // A change of width or pixel ratio, for example a move to another screen, requires a new
    // layout before painting.
    if (FLayoutWidth != width() || !qFuzzyCompare(FLayoutDpr, dpr)) Relayout();
    if (FFadeKey != QSize(std::max(1, width()), std::min(FFadeHeight, height() / 2)) || !qFuzzyCompare(FFadeDpr, dpr))
        RebuildFades();
    QPainter p(this);
    p.fillRect(rect(), FBackground);
    if (FTextHeight > 0) {
        const int first = FPosition / kBandHeight;
        // Example: position 300 and height 200 give first band 1 and last band min(499/256, …) =
        // 1, drawn at y = 256 − 300 = −44.
        const int last = std::min((FPosition + height() - 1) / kBandHeight, (FTextHeight - 1) / kBandHeight);
        for (int k = first; k <= last; ++k) p.drawImage(QPointF(0, k * kBandHeight - FPosition), Band(k));
        DropFarBands(first, last);
        // Prepares the band that scrolls in next, so the painting of that band is not delayed.
        PrefetchBand(last + 1);
    }
    if (!FFadeTop.isNull()) {
        p.drawImage(QPointF(0, 0), FFadeTop);
        // The bottom fade is placed by its size in logical pixels.
        p.drawImage(QPointF(0, height() - FFadeBottom.deviceIndependentSize().height()), FFadeBottom);
    }
}

void TAAScrollText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Height does not affect wrapping, so only a width change lays out again; the fades depend on
    // both sizes.
    if (width() != FLayoutWidth) Relayout();
    RebuildFades();
}

void TAAScrollText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // ArmTimer needs the widget visible, so showing it starts the timer, and hideEvent stops it.
    ArmTimer();
}

void TAAScrollText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FTimer->stop();
}

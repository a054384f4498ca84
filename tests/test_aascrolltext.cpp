// The start page's scrolling text: markup, styles, scrolling, fading and Chinese glyphs.
#include "platform/aascrolltext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QRawFont>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The fixture's background. The test at 679 shows it is (0x00, 0x40, 0x80), and InkOf measures ink
// as distance from this colour.
const QColor kNavy = TAAScrollText::ColorFromBgr(8404992);

// Colours are given as the settings' BGR integers and converted with ColorFromBgr, so 0x0000FF is
// red.
TTextStyle MakeStyle(const QString& font, int px, int bgrColor, bool bold = false) {
    TTextStyle s;
    s.FontName = font;
    s.PixelSize = px;
    s.Bold = bold;
    s.Color = TAAScrollText::ColorFromBgr(bgrColor);
    return s;
}

// The styles the player gives its start page.
void AddStartPageStyles(TAAScrollText& w) {
    // BGR order: 0x0000FF is red and 0x00FFFF is yellow (red and green full, blue zero).
    constexpr int red = 0x0000FF, yellow = 0x00FFFF, white = 0xFFFFFF;
    TTextStyle title1 = MakeStyle(QStringLiteral("黑体"), 16, red, true);
    title1.Shadow = true;
    TTextStyle title2 = MakeStyle(QStringLiteral("华文行楷"), 21, yellow, true);
    title2.Shadow = true;
    title2.ShadowOffset = {1, 1};
    TTextStyle title3 = MakeStyle(QStringLiteral("楷体_GB2312"), 15, red);
    title3.Shadow = true;
    TTextStyle title4 = MakeStyle(QStringLiteral("隶书"), 29, white, true);
    title4.Shadow = true;
    title4.Gradient = true;
    title4.GradientFrom = TAAScrollText::ColorFromBgr(16720384);
    title4.GradientTo = TAAScrollText::ColorFromBgr(2232575);
    title4.Blur = 50;
    title4.Outline = true;
    TTextStyle text1 = MakeStyle(QStringLiteral("宋体"), 13, white);
    TTextStyle text2 = text1;
    text2.Shadow = true;
    text2.ShadowOffset = {1, 1};
    TTextStyle text3 = MakeStyle(QStringLiteral("幼圆"), 15, yellow);
    text3.Shadow = true;
    text3.ShadowOffset = {1, 1};
    text3.Gradient = true;
    text3.GradientVertical = true;
    text3.GradientFrom = TAAScrollText::ColorFromBgr(13382417);
    text3.GradientTo = TAAScrollText::ColorFromBgr(16720554);
    w.AddStyle(QStringLiteral("Title1"), title1);
    w.AddStyle(QStringLiteral("Title2"), title2);
    w.AddStyle(QStringLiteral("Title3"), title3);
    w.AddStyle(QStringLiteral("Title4"), title4);
    w.AddStyle(QStringLiteral("Text1"), text1);
    w.AddStyle(QStringLiteral("Text2"), text2);
    w.AddStyle(QStringLiteral("Text3"), text3);
}

// The untagged line after the Text1 line inherits Text1, since style and alignment carry over from
// line to line.
QStringList StartPageLines() {
    return {QString(), QString(), QString(), QString(), QString(),
            QStringLiteral("<Title1>欢迎您选用"), QString(), QStringLiteral("<Title2>Telvora"), QString(),
            QStringLiteral("<Text3>Kelvane软件工作室"), QStringLiteral("<Text1>mail@example.org"),
            QStringLiteral("http://www.example.org/"), QString()};
}

// A control that only moves when told to.
struct Fixture {
    TAAScrollText W;
    // SetActive(false) keeps the control's timer off, so only Step() moves the text and every shot
    // is repeatable.
    explicit Fixture(int width = 360, int height = 240) {
        W.SetActive(false);
        W.SetBackgroundColor(kNavy);
        W.resize(width, height);
    }
};

QImage Shot(TAAScrollText& w) {
    // Magenta underneath makes any pixel the control leaves unpainted count as ink against the
    // navy background.
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    w.render(&img);
    return img;
}

int Distance(QRgb a, QRgb b) {
    // Sum of the absolute channel differences, 0 to 765; alpha is ignored.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Pixels that are not background, and their bounding box.
struct Ink {
    int Count = 0;
    QRect Box;
};
// A null area means the whole image. The threshold of 24 keeps slight colour noise in the
// background from counting as ink. Box starts null, so the first ink pixel sets it and later ones
// widen it.
Ink InkOf(const QImage& img, const QColor& bg, QRect area = {}) {
    if (area.isNull()) area = img.rect();
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Distance(img.pixel(x, y), bg.rgb()) > 24) {
                ++ink.Count;
                ink.Box |= QRect(x, y, 1, 1);
            }
    return ink;
}

template <class Pred> bool RunUntil(Pred done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void RunFor(int ms) {
    // A predicate that never holds turns RunUntil into a plain wait of ms milliseconds that keeps
    // events running.
    RunUntil([] { return false; }, ms);
}

} // namespace

// ---- markup --------------------------------------------------------------------------------

struct ParseCase {
    const char* Name;
    QStringList Lines;
    QList<TScrollLine> Expected;
};

TEST(ScrollTextMarkup, TagsAndLabelsResolveIntoStyledLines) {
    using A = TTextAlign;
    const QStringList styles{"Title1", "Title2", "Text3"};
    const QList<ParseCase> cases{
        {"plain text uses the default style and alignment", {"abc"}, {{"abc", "", A::Center}}},
        {"a style tag", {"<Title1>欢迎您选用"}, {{"欢迎您选用", "Title1", A::Center}}},
        {"names are compared without case and reported as added",
         {"<text3>x", "<TITLE2>y"},
         {{"x", "Text3", A::Center}, {"y", "Title2", A::Center}}},
        {"text after the tag keeps its blanks", {"<Title2> Kelvane "}, {{" Kelvane ", "Title2", A::Center}}},
        {"labels and styles combine in either order",
         {"<Right><Title1>a", "<Title2><left>b", "<Center>c"},
         {{"a", "Title1", A::Right}, {"b", "Title2", A::Left}, {"c", "Title2", A::Center}}},
        {"style and alignment carry over to the following lines",
         {"<Title2>head", "<text3>", "<left>", "   foot", "", "<Right>end"},
         {{"head", "Title2", A::Center},
          {"", "Text3", A::Center},
          {"", "Text3", A::Left},
          {"   foot", "Text3", A::Left},
          {"", "Text3", A::Left},
          {"end", "Text3", A::Right}}},
        {"an unknown tag is text and ends the markup",
         {"<Title1><b>bold", "<b><Title2>x"},
         {{"<b>bold", "Title1", A::Center}, {"<b><Title2>x", "Title1", A::Center}}},
        {"tags inside the line are text", {"a <Title1> b"}, {{"a <Title1> b", "", A::Center}}},
        {"a blank before the tag makes it text", {" <Title1>x"}, {{" <Title1>x", "", A::Center}}},
        {"unclosed and empty tags are text",
         {"<Title1", "<>x", "<Title1>>"},
         {{"<Title1", "", A::Center}, {"<>x", "", A::Center}, {">", "Title1", A::Center}}},
    };
    // The case's Name is printed with any mismatch.
    for (const ParseCase& c : cases)
        EXPECT_EQ(TAAScrollText::ParseLines(c.Lines, styles), c.Expected) << c.Name;

    // The alignment before the first label is the control's.
    EXPECT_EQ(TAAScrollText::ParseLines({"x"}, styles, A::Right).front().Align, A::Right);
    // A style added later turns its tag into markup.
    Fixture f;
    f.W.SetLines({"<Title9>x"});
    EXPECT_EQ(f.W.ParsedLines().front().Text, "<Title9>x");
    // Adding a style parses the lines again, so "<Title9>" now counts as markup.
    f.W.AddStyle("Title9", TTextStyle{});
    EXPECT_EQ(f.W.ParsedLines().front(), (TScrollLine{"x", "Title9", A::Center}));
}

TEST(ScrollTextMarkup, SettingsColoursHaveRedInTheLowByte) {
    EXPECT_EQ(TAAScrollText::ColorFromBgr(8404992), QColor(0x00, 0x40, 0x80));
    EXPECT_EQ(TAAScrollText::ColorFromBgr(0x0000FF), QColor(Qt::red));
    // The low byte is red: 2232575 = 0x2210FF gives red 0xFF, green 0x10, blue 0x22.
    EXPECT_EQ(TAAScrollText::ColorFromBgr(2232575), QColor(0xFF, 0x10, 0x22));
}

// ---- rendering -----------------------------------------------------------------------------

TEST(ScrollTextRendering, AlignmentAndWrapPlaceTheText) {
    Fixture f(300, 200);
    // No fade, so rows near the edges keep their full ink.
    f.W.SetFadeHeight(0);
    f.W.AddStyle("Big", MakeStyle("黑体", 24, 0xFFFFFF));
    f.W.SetLines({"<Big><Left>左", "<Right>右", "<Center>中"});
    const QImage img = Shot(f.W);
    // All three lines share the Big style, so a third of TextHeight is one line; the check for
    // more than 20 confirms the 24-pixel font was used.
    const int h = f.W.TextHeight() / 3;
    ASSERT_GT(h, 20);
    const Ink left = InkOf(img, kNavy, QRect(0, 0, 300, h));
    const Ink right = InkOf(img, kNavy, QRect(0, h, 300, h));
    const Ink center = InkOf(img, kNavy, QRect(0, 2 * h, 300, h));
    ASSERT_GT(left.Count, 0);
    ASSERT_GT(right.Count, 0);
    ASSERT_GT(center.Count, 0);
    EXPECT_LT(left.Box.left(), 10);
    EXPECT_GT(right.Box.right(), 290);
    EXPECT_NEAR(center.Box.center().x(), 150, 4);

    // A line wider than the control wraps into more lines of the same height.
    f.W.SetLines({"<Big>" + QString(40, QChar(0x4E2D))});
    EXPECT_GE(f.W.TextHeight(), 3 * h);
    EXPECT_EQ(f.W.TextHeight() % h, 0);
    EXPECT_LE(InkOf(Shot(f.W), kNavy).Box.right(), 299);
}

TEST(ScrollTextRendering, StylesColourFillShadowTheGlyphs) {
    Fixture f(300, 120);
    f.W.SetFadeHeight(0);
    TTextStyle red = MakeStyle("黑体", 40, 0x0000FF, true);
    TTextStyle shadowed = red;
    shadowed.Shadow = true;
    shadowed.ShadowOffset = {4, 3};
    shadowed.ShadowColor = Qt::black;
    TTextStyle gradient = red;
    gradient.Gradient = true;
    gradient.GradientFrom = QColor(0, 0, 255);
    gradient.GradientTo = QColor(255, 0, 0);
    f.W.AddStyle("Red", red);
    f.W.AddStyle("Shadowed", shadowed);
    f.W.AddStyle("Gradient", gradient);

    // The fill colour: the strongest pixels are pure red.
    f.W.SetLines({"<Red>黑黑"});
    const QImage plain = Shot(f.W);
    const Ink plainInk = InkOf(plain, kNavy);
    ASSERT_GT(plainInk.Count, 200);
    int redPixels = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) == qRgb(255, 0, 0)) ++redPixels;
    // At least a third of the ink must be exactly red; the rest is anti-aliased edge blended with
    // navy.
    EXPECT_GT(redPixels, plainInk.Count / 3);

    // The shadow reaches its offset beyond the glyphs.
    f.W.SetLines({"<Shadowed>黑黑"});
    const Ink shadowInk = InkOf(Shot(f.W), kNavy);
    EXPECT_EQ(shadowInk.Box.topLeft(), plainInk.Box.topLeft());
    // The shadow lies behind and to the lower right, so only the box's bottom-right corner moves,
    // by exactly the offset (4, 3).
    EXPECT_EQ(shadowInk.Box.bottomRight(), plainInk.Box.bottomRight() + QPoint(4, 3));

    // A vertical gradient: blue at the top of the glyphs, red at the bottom.
    f.W.SetLines({"<Gradient>黑黑"});
    const QImage grad = Shot(f.W);
    const Ink gradInk = InkOf(grad, kNavy);
    // Only opaque pixels with green under 16 are counted: pure gradient colours have no green,
    // while edges blended with navy (green 0x40) do.
    auto rowBalance = [&](int y) { // red minus blue over the row's solid pixels
        long sum = 0;
        for (int x = 0; x < grad.width(); ++x)
            if (qAlpha(grad.pixel(x, y)) == 255 && qGreen(grad.pixel(x, y)) < 16)
                sum += qRed(grad.pixel(x, y)) - qBlue(grad.pixel(x, y));
        return sum;
    };
    // Top rows lean blue (negative balance), bottom rows lean red.
    EXPECT_LT(rowBalance(gradInk.Box.top() + 2), 0);
    EXPECT_GT(rowBalance(gradInk.Box.bottom() - 2), 0);
}

TEST(ScrollTextRendering, FadeRowsBlendTowardTheBackground) {
    Fixture f(300, 200);
    f.W.AddStyle("Big", MakeStyle("黑体", 40, 0xFFFFFF, true));
    QStringList lines;
    // Twelve 40-pixel lines overflow the 200-pixel height, and 17 steps put the text between line
    // starts, so both edge bands hold ink.
    for (int i = 0; i < 12; ++i) lines << "<Big>黑黑黑黑黑黑黑";
    f.W.SetLines(lines);
    for (int i = 0; i < 17; ++i) f.W.Step();

    f.W.SetFadeHeight(0);
    const QImage sharp = Shot(f.W);
    f.W.SetFadeHeight(20);
    const QImage faded = Shot(f.W);
    const QRgb bg = kNavy.rgb();

    long inkInFade = 0;
    for (int y = 0; y < 200; ++y) {
        const int fromEdge = std::min(y, 199 - y);
        // keep rises linearly from 0 at the edge row to 1 at 20 rows in: at y = 5 a faded channel
        // must equal bg + 0.25 × (sharp − bg), within 2 for rounding.
        const double keep = fromEdge >= 20 ? 1.0 : fromEdge / 20.0;
        for (int x = 0; x < 300; ++x) {
            const QRgb a = sharp.pixel(x, y), b = faded.pixel(x, y);
            if (fromEdge < 20) inkInFade += Distance(a, bg);
            auto expect = [&](int cs, int cb) { return cb + (cs - cb) * keep; };
            ASSERT_NEAR(qRed(b), expect(qRed(a), qRed(bg)), 2) << x << "," << y;
            ASSERT_NEAR(qGreen(b), expect(qGreen(a), qGreen(bg)), 2) << x << "," << y;
            ASSERT_NEAR(qBlue(b), expect(qBlue(a), qBlue(bg)), 2) << x << "," << y;
        }
    }
    EXPECT_GT(inkInFade, 1000); // the fade rows did carry text
}

TEST(ScrollTextRendering, ChineseFacesMapToInstalledFamiliesWithTheGlyphs) {
    const QString chars = QStringLiteral("欢迎您选用软件工作室");
    // Every name, including the empty one and an unknown one, must map to an installed family that
    // has glyphs for all the test characters.
    for (const char* name : {"黑体", "华文行楷", "楷体_GB2312", "隶书", "宋体", "幼圆", "", "NoSuchFace"}) {
        const QString family = TAAScrollText::MapFontFamily(QString::fromUtf8(name));
        ASSERT_TRUE(QFontDatabase::hasFamily(family)) << name << " -> " << family.toStdString();
        QFont font(family);
        font.setPixelSize(16);
        const QRawFont raw = QRawFont::fromFont(font);
        for (const QChar c : chars) EXPECT_TRUE(raw.supportsCharacter(c)) << name << " lacks " << int(c.unicode());
    }

    // Each character draws its own glyph (a missing glyph would draw the same box for all).
    QList<QImage> glyphs;
    for (const QChar c : QStringLiteral("欢迎您选用")) {
        Fixture f(80, 40);
        f.W.SetFadeHeight(0);
        AddStartPageStyles(f.W);
        f.W.SetLines({"<Title1>" + QString(c)});
        const QImage img = Shot(f.W);
        EXPECT_GT(InkOf(img, kNavy).Count, 20) << int(c.unicode());
        // Each glyph's picture must differ from every earlier one; identical pictures would mean
        // the same fallback box.
        for (const QImage& other : glyphs) EXPECT_NE(img, other) << int(c.unicode());
        glyphs << img;
    }
}

// ---- scrolling -----------------------------------------------------------------------------

TEST(ScrollTextScrolling, EachStepMovesTheTextOnePixelUp) {
    Fixture f(300, 200);
    f.W.SetFadeHeight(0);
    AddStartPageStyles(f.W);
    QStringList lines;
    // Thirty lines cycling through Title1 to Title4 give more than 600 pixels of text.
    for (int i = 0; i < 30; ++i) lines << QStringLiteral("<Title%1>第%2行 line").arg(i % 4 + 1).arg(i);
    f.W.SetLines(lines);
    ASSERT_GT(f.W.TextHeight(), 600); // several cached bands

    for (const int at : {0, 250, 500}) { // across the band boundaries too
        while (f.W.Position() < at) f.W.Step();
        const QImage before = Shot(f.W);
        f.W.Step();
        EXPECT_EQ(f.W.Position(), at + 1);
        const QImage after = Shot(f.W);
        // The new rows 0–198 must equal the old rows 1–199, an exact one-pixel shift even across
        // cached bands; this only holds with the fade off, since fading depends on screen
        // position.
        EXPECT_EQ(after.copy(0, 0, 300, 199), before.copy(0, 1, 300, 199)) << "at " << at;
        EXPECT_GT(InkOf(after, kNavy).Count, 0);
    }
}

TEST(ScrollTextScrolling, AfterTheLastLineTheTextStandsForTheRepeatDelay) {
    Fixture f(300, 200);
    AddStartPageStyles(f.W);
    f.W.SetScrollDelay(70);
    f.W.SetRepeatDelay(6000);
    f.W.SetLines(StartPageLines());
    const QImage start = Shot(f.W);
    const int height = f.W.TextHeight();
    ASSERT_GT(height, 0);
    EXPECT_EQ(f.W.NextDelay(), 70);

    // height − 1 steps leave the text one pixel short of leaving the view.
    for (int i = 1; i < height; ++i) f.W.Step();
    EXPECT_EQ(f.W.Position(), height - 1);
    EXPECT_FALSE(f.W.Pausing());
    EXPECT_EQ(InkOf(Shot(f.W), kNavy).Count, 0); // only the last pixel row is left, in the fade

    f.W.Step(); // the last line has left: back at the start, standing
    EXPECT_EQ(f.W.Position(), 0);
    EXPECT_TRUE(f.W.Pausing());
    EXPECT_EQ(f.W.NextDelay(), 6000);
    EXPECT_EQ(Shot(f.W), start);

    // The step that ends the pause does not move, so the restart shows the start frame for a whole
    // repeat delay.
    f.W.Step(); // the pause ends without a move
    EXPECT_FALSE(f.W.Pausing());
    EXPECT_EQ(f.W.Position(), 0);
    EXPECT_EQ(f.W.NextDelay(), 70);
    f.W.Step();
    EXPECT_EQ(f.W.Position(), 1);
}

TEST(ScrollTextScrolling, TheTimerDrivesStepsAndPausesOnlyWhileActiveAndShown) {
    // No Fixture here, so the control starts active and its timer runs as soon as it is shown.
    TAAScrollText w;
    w.resize(200, 100);
    w.SetLines({"滚动", "text"});
    EXPECT_FALSE(w.Running()); // not shown yet
    w.SetScrollDelay(1);
    w.SetRepeatDelay(400);
    w.show();
    ASSERT_TRUE(w.Running());

    // Scrolls through the short text and stands at the start for the repeat delay ...
    ASSERT_TRUE(RunUntil([&] { return w.Pausing(); }, 3000));
    QElapsedTimer paused;
    paused.start();
    EXPECT_EQ(w.Position(), 0);
    RunFor(150);
    EXPECT_TRUE(w.Pausing());
    // ... then starts the next round by itself.
    ASSERT_TRUE(RunUntil([&] { return w.Position() > 3; }, 3000));
    // The pause is timed from when Pausing was first seen, so it covers most of the 400 ms delay;
    // 350 leaves room for timer slack.
    EXPECT_GE(paused.elapsed(), 350);

    w.SetActive(false);
    EXPECT_FALSE(w.Running());
    const int at = w.Position();
    RunFor(50);
    EXPECT_EQ(w.Position(), at);
    w.SetActive(true);
    EXPECT_TRUE(w.Running());
    w.hide();
    EXPECT_FALSE(w.Running());
    w.show();
    EXPECT_TRUE(w.Running());
    // A text of nothing gives the timer nothing to do.
    w.SetLines({});
    EXPECT_FALSE(w.Running());
}

TEST(ScrollTextScrolling, NewLinesRestartTheScroll) {
    Fixture f;
    AddStartPageStyles(f.W);
    f.W.SetLines(StartPageLines());
    for (int i = 0; i < 40; ++i) f.W.Step();
    ASSERT_EQ(f.W.Position(), 40);

    const QStringList news{"<Title2> Kelvane软件-Telvora(Zorvant)", "<text3>", "<left>",
                           "                    ＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝"};
    f.W.SetLines(news);
    EXPECT_EQ(f.W.Position(), 0);
    EXPECT_FALSE(f.W.Pausing());
    EXPECT_EQ(f.W.Lines(), news);
    Fixture fresh;
    AddStartPageStyles(fresh.W);
    fresh.W.SetLines(news);
    // Pixel equality with a fresh control shows that SetLines drops every cached band and offset
    // of the old text.
    EXPECT_EQ(Shot(f.W), Shot(fresh.W));

    // Lines held by an update change nothing until the update ends.
    for (int i = 0; i < 5; ++i) f.W.Step();
    const int height = f.W.TextHeight();
    // Between BeginUpdate and EndUpdate, SetLines calls are held: height and position stay put
    // until EndUpdate applies the last list.
    f.W.BeginUpdate();
    f.W.SetLines({});
    f.W.SetLines(StartPageLines());
    EXPECT_EQ(f.W.TextHeight(), height);
    EXPECT_EQ(f.W.Position(), 5);
    f.W.EndUpdate();
    EXPECT_EQ(f.W.Position(), 0);
    EXPECT_NE(f.W.TextHeight(), height);
}

TEST(ScrollTextScrolling, AStepRedrawsFromTheCacheCheaply) {
    Fixture f(480, 320);
    AddStartPageStyles(f.W);
    QStringList lines = StartPageLines();
    for (int i = 0; i < 20; ++i) lines << "<Title4>隶书标题" << "<Text3>渐变文字";
    f.W.SetLines(lines);
    QImage img(f.W.size(), QImage::Format_ARGB32_Premultiplied);
    f.W.render(&img); // first band rendering
    // Gives the control's event-driven prefetch time to render the next band before timing starts.
    RunFor(20);      // and the prefetch
    qint64 best = -1;
    for (int batch = 0; batch < 5; ++batch) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 40; ++i) {
            f.W.Step();
            f.W.render(&img);
        }
        // Lets any prefetch between batches run outside the timed loop.
        RunFor(1);
        const qint64 perStep = t.nsecsElapsed() / 40;
        // The fastest of five batches of 40 steps is kept, so scheduler hiccups in a single batch
        // do not fail the check; each step plus redraw must stay under 1 ms.
        if (best < 0 || perStep < best) best = perStep;
    }
    EXPECT_LT(best, 1'000'000) << "ns per step";
}

// The start page as the player shows it, saved when AASCROLLTEXT_SHOT names a file.
TEST(ScrollTextRendering, StartPageShot) {
    const QByteArray path = qgetenv("AASCROLLTEXT_SHOT");
    // Skipped unless the environment variable names a file.
    if (path.isEmpty()) GTEST_SKIP() << "set AASCROLLTEXT_SHOT to save a picture";
    Fixture f(520, 360);
    AddStartPageStyles(f.W);
    QStringList lines = StartPageLines();
    lines << "<Title3>楷体红字" << "<Title4>隶书渐变" << "<Text2>宋体阴影文字" << "<left>"
          << "                    ＝＝＝＝＝＝＝＝＝＝" << "                    欢迎你试用Zorvant" << "<Right>右对齐";
    f.W.SetLines(lines);
    // Sixty steps bring the text partway up, so the saved picture shows scrolled lines.
    for (int i = 0; i < 60; ++i) f.W.Step();
    EXPECT_TRUE(Shot(f.W).save(QString::fromLocal8Bit(path)));
}

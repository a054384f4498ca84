// The slowly scrolling, anti-aliased text of the player's start page.
//
// The text is a list of lines with a small markup: a line may begin with tags in angle
// brackets that name a text style added with AddStyle ("<Title1>", "<text3>") or an alignment
// label ("<Left>", "<Center>", "<Right>"). Tag names are compared without regard to case, and
// several tags may follow each other ("<Center><Title2>Telvora"). A style or alignment stays
// in effect for the following lines until another tag changes it; a line that holds only tags
// is shown as an empty line in its style. Only the tags at the very start of a line are
// markup: the first character that does not continue a known tag ends the markup, so an
// unknown tag ("<b>") and anything after it is shown as text. Lines wider than the control
// are wrapped.
//
// Scrolling: each round starts with the top of the text at the top edge of the control and
// moves it up one pixel every ScrollDelay milliseconds until the last line has left the top
// edge; the text then stands at its start position for RepeatDelay milliseconds and the next
// round begins. FadeHeight pixels at the top and the bottom edge blend the text into the
// background colour. The laid-out text is rendered once into cached image bands when the
// lines, the styles or the width change; a step only moves the text and blits.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QTimer;

// A named text style of the scrolling text.
struct TTextStyle {
    QString FontName;             // family as the suite names it ("黑体"); mapped to an installed family
    int PixelSize = 13;
    bool Bold = false;
    QColor Color = Qt::white;
    bool Shadow = false;
    QPoint ShadowOffset{2, 2};
    QColor ShadowColor;           // invalid: a darker copy of Color
    bool Gradient = false;        // fill from GradientFrom to GradientTo instead of Color
    QColor GradientFrom;
    QColor GradientTo;
    bool GradientVertical = true; // top to bottom; false: left to right
    int Blur = 0;                 // 0..100: softness of the shadow, relative to the font size
    bool Outline = false;
    QColor OutlineColor;          // invalid: Color for gradient text, else a darker copy of Color
};

enum class TTextAlign { Left, Center, Right };

// One line of the text after the markup is taken off.
struct TScrollLine {
    QString Text;
    QString StyleName; // the style's name as added; empty: the default style
    TTextAlign Align = TTextAlign::Center;

    bool operator==(const TScrollLine&) const = default;
};

class TAAScrollText : public QWidget {
    Q_OBJECT
public:
    explicit TAAScrollText(QWidget* parent = nullptr);
    ~TAAScrollText() override;

    // The text, one line each, with its markup. Setting it lays the text out again and
    // restarts the scroll (unless held by BeginUpdate).
    QStringList Lines() const { return FLines; }
    void SetLines(const QStringList& lines);

    // Holds re-layout and restart while the lines are being replaced; the last EndUpdate
    // lays out the current lines and restarts the scroll.
    void BeginUpdate();
    void EndUpdate();

    int ScrollDelay() const { return FScrollDelay; } // ms per one-pixel step
    void SetScrollDelay(int ms);
    int RepeatDelay() const { return FRepeatDelay; } // ms the text stands before a new round
    void SetRepeatDelay(int ms);
    int FadeHeight() const { return FFadeHeight; }   // px blended at the top and bottom edges
    void SetFadeHeight(int px);
    QColor BackgroundColor() const { return FBackground; }
    void SetBackgroundColor(const QColor& color);

    // Named styles; a name already present (in any case) is replaced.
    void AddStyle(const QString& name, const TTextStyle& style);
    bool HasStyle(const QString& name) const;
    TTextStyle Style(const QString& name) const; // the default style when there is none
    QStringList StyleNames() const;
    void ClearStyles();
    // The style of lines before the first style tag.
    TTextStyle DefaultStyle() const { return FDefaultStyle; }
    void SetDefaultStyle(const TTextStyle& style);
    // The alignment of lines before the first alignment label.
    TTextAlign DefaultAlign() const { return FDefaultAlign; }
    void SetDefaultAlign(TTextAlign align);

    // Scrolling on or off; the position is kept while off. The timer also rests while the
    // control is hidden.
    bool Active() const { return FActive; }
    void SetActive(bool active);
    bool Running() const; // whether the step timer is armed

    // One step of the scroll: one pixel up, or, during the pause between rounds, the end of
    // the pause. The timer calls it every NextDelay() ms.
    void Step();
    // Back to the start of a round, scrolling at once.
    void Restart();
    int Position() const { return FPosition; } // px the text has moved up in this round
    bool Pausing() const { return FPausing; }  // standing at the start between two rounds
    int NextDelay() const { return FPausing ? FRepeatDelay : FScrollDelay; }
    int TextHeight() const { return FTextHeight; } // of the laid-out text, px

    // The lines with their markup resolved against the given style names.
    static QList<TScrollLine> ParseLines(const QStringList& lines, const QStringList& styleNames,
                                         TTextAlign startAlign = TTextAlign::Center);
    QList<TScrollLine> ParsedLines() const;

    // An installed font family for a family name the suite uses. Chinese face names that are
    // not installed ("黑体", "宋体", "楷体_GB2312", ...) map to an installed CJK family of the
    // same kind (sans, serif, brush), else to any family with Chinese glyphs. UI thread only.
    static QString MapFontFamily(const QString& family);
    // A colour from its settings value (24 bits, red in the low byte).
    static QColor ColorFromBgr(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct TResolvedStyle;
    struct TVisualLine;

    void Relayout();
    void RebuildFades();
    void ArmTimer();
    const QImage& Band(int index);
    void RenderBand(int index);
    void DropFarBands(int first, int last);
    void PrefetchBand(int index);

    QStringList FLines;
    int FUpdateCount = 0;
    int FScrollDelay = 70;
    int FRepeatDelay = 6000;
    int FFadeHeight = 20;
    QColor FBackground = Qt::black;
    QList<QPair<QString, TTextStyle>> FStyles;
    TTextStyle FDefaultStyle;
    TTextAlign FDefaultAlign = TTextAlign::Center;
    bool FActive = true;

    int FPosition = 0;
    bool FPausing = false;
    QTimer* FTimer = nullptr;

    // Layout and render cache.
    std::vector<TResolvedStyle> FResolved;
    std::vector<TVisualLine> FVisual;
    int FTextHeight = 0;
    int FLayoutWidth = -1;
    qreal FLayoutDpr = 0;
    QHash<int, QImage> FBands;
    QImage FFadeTop;
    QImage FFadeBottom;
    QSize FFadeKey;      // width and fade rows the fade images were built for
    qreal FFadeDpr = 0;
    bool FPrefetchQueued = false;
};

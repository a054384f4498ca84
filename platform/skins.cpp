/*
 * Narrows a Qt style sheet so that it styles only controls marked "skinned", and runs one engine
 * per program that keeps those marks current. The engine filters every application event: a
 * control gets its mark as it is polished, and again, with a fresh polish, when its parent or its
 * "tag" changes, since a tag of 99 on the control or any control holding it decides the mark.
 * LoadFromFile scopes the sheet through ScopeSheet, and Apply marks every existing control before
 * installing it.
 */
#include "platform/skins.h"

#include "platform/inifile.h"
#include "platform/progfiles.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QStyle>
#include <QWidget>

namespace skins {

namespace {

constexpr const char* kMarkProperty = "skinned";
const QString kMark = QStringLiteral("[skinned=\"true\"]");

bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-'; }

QString StripComments(const QString& text) {
    QString out;
    out.reserve(text.size());
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            out += c;
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            out += c;
            continue;
        }
        if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0) break;
            i = end + 1;
            out += u' ';
            continue;
        }
        out += c;
    }
    return out;
}

// Calls `visit(i, c)` for each character of `text` that stands outside brackets, parentheses and
// quotes (the closing bracket itself is still inside).
template <typename Visit>
void ForTopLevel(const QString& text, Visit visit) {
    int depth = 0;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[' || c == u'(') {
            ++depth;
        } else if (c == u']' || c == u')') {
            --depth;
        } else if (depth == 0) {
            visit(i, c);
        }
    }
}

// Splits at `sep` outside brackets, parentheses and quotes.
QStringList SplitTopLevel(const QString& text, QChar sep) {
    QStringList parts;
    qsizetype start = 0;
    // Example: "QMenu, QPushButton[flat=\"a,b\"]" splits only at the first comma, giving two
    // selectors.
    ForTopLevel(text, [&](qsizetype i, QChar c) {
        if (c != sep) return;
        parts << text.mid(start, i - start);
        start = i + 1;
    });
    parts << text.mid(start);
    return parts;
}

// One selector narrowed on its subject (the last compound).
QString ScopeSelector(QString selector) {
    selector = selector.trimmed();
    // An empty selector stays empty so ScopeSheet can drop it; a selector already holding the mark
    // is returned unchanged, so scoping twice adds nothing.
    if (selector.isEmpty() || selector.contains(kMark)) return selector;
    // The subject starts after the last combinator (blank or ">") outside brackets and quotes.
    qsizetype subject = 0;
    ForTopLevel(selector, [&](qsizetype i, QChar c) {
        if (c.isSpace() || c == u'>') subject = i + 1;
    });
    // After its type name ("QMenu", "*"), or after a leading class or id (".QFrame", "#name").
    qsizetype at = subject;
    if (at < selector.size() && selector[at] == u'*') {
        ++at;
    } else {
        if (at < selector.size() && (selector[at] == u'.' || selector[at] == u'#')) ++at;
        while (at < selector.size() && IsNameChar(selector[at])) ++at;
    }
    // Example: "QMenu::item:selected" gives "QMenu[skinned=\"true\"]::item:selected", and "QWidget
    // > .QFrame" gives "QWidget > .QFrame[skinned=\"true\"]".
    return selector.left(at) + kMark + selector.mid(at);
}

} // namespace

QString ScopeSheet(const QString& sheet) {
    const QString text = StripComments(sheet);
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // Each rule runs from the end of the previous one to its next "}"; a missing "{" or "}"
        // ends the scan and drops the rest.
        const qsizetype open = text.indexOf(u'{', pos);
        if (open < 0) break;
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0) break;
        QStringList selectors = SplitTopLevel(text.mid(pos, open - pos), u',');
        for (QString& s : selectors) s = ScopeSelector(s);
        // QString() compares equal to an empty string, so blank selectors, such as those around a
        // stray comma, are removed, and a rule left with none is dropped.
        selectors.removeAll(QString());
        if (!selectors.isEmpty())
            out += selectors.join(QStringLiteral(",\n")) + QStringLiteral(" {") + text.mid(open + 1, close - open - 1) +
                   QStringLiteral("}\n");
        pos = close + 1;
    }
    return out;
}

std::string PlayerSkinFile(const progfiles::TProgramFiles& files) {
    const TIniFile ini(files.Read("config.sys"));
    const std::string item = ini.ReadString("skinMenu", "name", "");
    // The chosen menu item, when it names one of kSkinItems, wins over the skin recorded at close.
    for (const TSkinItem& skin : kSkinItems) {
        // Item names compare without regard to case, as component names do.
        if (QString::fromStdString(item).compare(QLatin1String(skin.Item.data(), skin.Item.size()), Qt::CaseInsensitive) == 0)
            return files.Read(skin.File);
    }
    return ini.ReadString("Channel", "skin", "");
}

bool IsUnskinned(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        bool ok = false;
        // Only a tag that converts to the number 99 counts, whether on the control itself or on
        // any control holding it.
        if (w->property("tag").toInt(&ok) == kUnskinnedTag && ok) return true;
    }
    return false;
}

} // namespace skins

namespace {

void Mark(QWidget* widget) {
    const bool skinned = !skins::IsUnskinned(widget);
    // The property is written only when it is missing or holds the other value.
    if (widget->property(skins::kMarkProperty).toBool() != skinned || !widget->property(skins::kMarkProperty).isValid())
        widget->setProperty(skins::kMarkProperty, skinned);
}

// Marks a control and what it holds again; those already drawn are styled anew when their mark
// changed.
void Remark(QWidget* widget) {
    const bool was = widget->property(skins::kMarkProperty).toBool();
    Mark(widget);
    // A polished control keeps its old rule matches, so only a changed mark under a non-empty
    // sheet needs an unpolish and polish to take the new one.
    if (was != widget->property(skins::kMarkProperty).toBool() && widget->testAttribute(Qt::WA_WState_Polished) &&
        !qApp->styleSheet().isEmpty()) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
    for (QObject* child : widget->children())
        if (child->isWidgetType()) Remark(static_cast<QWidget*>(child));
}

} // namespace

TSkinData::TSkinData(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("SkinData1"));
    setProperty("Active", true);
    // Installed on the application, the filter sees the events of every object, including controls
    // made later.
    qApp->installEventFilter(this);
}

TSkinData::~TSkinData() {
    // The filter comes off and, only when a skin file was loaded, the application's sheet is
    // cleared; under the built-in look the sheet is left alone, and nothing is done once the
    // application is gone.
    if (qApp) {
        qApp->removeEventFilter(this);
        // The skin goes with its engine.
        if (!FSkinFile.empty()) qApp->setStyleSheet(QString());
    }
}

bool TSkinData::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Polish: // before the style polishes the control
        if (watched->isWidgetType()) Mark(static_cast<QWidget*>(watched));
        break;
    case QEvent::ParentChange:
        if (watched->isWidgetType()) Remark(static_cast<QWidget*>(watched));
        break;
    case QEvent::DynamicPropertyChange:
        if (watched->isWidgetType() && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "tag")
            Remark(static_cast<QWidget*>(watched));
        break;
    default: break;
    }
    // The base filter returns false, so each event still reaches its control.
    return QObject::eventFilter(watched, event);
}

void TSkinData::Apply(const QString& sheet) {
    // The marks go on first, so that controls restyled by the new sheet already match its narrowed
    // selectors.
    for (QWidget* w : QApplication::allWidgets()) Mark(w);
    qApp->setStyleSheet(sheet);
}

bool TSkinData::LoadFromFile(const std::string& fileName) {
    QFile file(QString::fromStdString(fileName));
    if (fileName.empty() || !file.open(QIODevice::ReadOnly)) return false;
    const QString sheet = skins::ScopeSheet(QString::fromUtf8(file.readAll()));
    // A sheet with no scoped rules counts as a failure, and neither the application's sheet nor
    // FSkinFile changes.
    if (sheet.trimmed().isEmpty()) return false;
    Apply(sheet);
    FSkinFile = fileName;
    return true;
}

void TSkinData::UseBuiltInSkin() {
    FSkinFile.clear();
    qApp->setStyleSheet(QString());
}

void TSkinData::RepaintWindow(QWidget* window) {
    if (!window) return;
    window->update();
    for (QWidget* w : window->findChildren<QWidget*>()) w->update();
}

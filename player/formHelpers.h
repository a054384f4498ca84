// Small helpers shared by the files of the player's main window: controls made under their
// designed names, the colours of the settings files, and error notes.
#pragma once

#include "player/uitext.h"

#include <QColor>
#include <QCoreApplication>
#include <QFrame>
#include <QMessageBox>
#include <QString>
#include <QToolButton>

#include <string>

namespace formhelpers {

// Colours of the settings files: 24-bit values with red in the low byte.
inline QColor ColorOf(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

inline QFrame* Panel(QWidget* parent, const char* name) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

inline QToolButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setAutoRaise(true);
    return b;
}

// A file error of a window action (GBK text), shown to the user.
inline void ReportError(QWidget* parent, const std::string& text) {
    QMessageBox::warning(parent, uitext::ApplicationTitle(), uitext::Reason(text));
}

} // namespace formhelpers

// The folder picker: a modal dialog with the folder tree of the file system, "确定" and "取消".
// The media search tool and the disk search tool both ask for folders through SelectFolder.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QPushButton;
class QTreeView;
class TFolderTreeModel;

class TfrmOpenDirectory : public QDialog {
    Q_OBJECT
public:
    // The captions are Chinese whatever the system's language.
    explicit TfrmOpenDirectory(QWidget* parent = nullptr);

    // The chosen folder as the user left it: the path of the folder selected with "确定",
    // empty after "取消", after closing the window or when no folder was selected. The path's
    // bytes as the file system has them (a folder's name need not be UTF-8), and as text.
    const std::string& ResultBytes() const { return FResult; }
    QString Result() const;
    void ClearResult() { FResult.clear(); }

    // Selects a folder in the tree as a click would (parents expanded, scrolled into view).
    // False when the tree does not show that folder (missing, hidden or not a folder).
    bool SelectPath(const QString& path);
    bool SelectPathBytes(const std::string& path);
    // Path of the folder selected in the tree ("/" for the root), empty when none is.
    std::string SelectedPathBytes() const;
    QString SelectedPath() const;

    QTreeView* ShellTreeView1 = nullptr;
    QPushButton* FlatButton1 = nullptr; // "确定"
    QPushButton* FlatButton2 = nullptr; // "取消"

public slots:
    void FlatButton1Click();
    void FlatButton2Click();

private:
    void FormCreate();

    TFolderTreeModel* FModel = nullptr;
    std::string FResult;
};

namespace openpath {

// The picker's result as SelectFolder returns it: the path as it is, with a "/" appended when it
// does not end in one; empty stays empty.
QString FolderWithSeparator(const QString& result);
std::string FolderBytesWithSeparator(std::string result);

// Shows the folder picker modally with the given title (the picker is created on first use and
// kept) and returns the chosen folder ending in "/", or an empty text when the user cancelled
// or chose nothing. SelectFolderBytes gives the path's own bytes, for callers that keep file
// names as bytes; SelectFolder gives it as text.
QString SelectFolder(const QString& title);
std::string SelectFolderBytes(const QString& title);

} // namespace openpath

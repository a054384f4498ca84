// The find-and-replace window of the channel editor: replaces text in one column of the
// editor's table.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TfrmEditor;

class TfrmReplace : public QDialog {
    Q_OBJECT
public:
    // Made by the editor at its first "替换"; freed when closed.
    explicit TfrmReplace(TfrmEditor* editor);

    QLineEdit* edtFind = nullptr;
    QLineEdit* edtReplace = nullptr;
    QComboBox* cbxType = nullptr;
    QRadioButton* chkChild = nullptr;
    QRadioButton* chkWhole = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* Button1 = nullptr;

    // Handlers.
    void FormCreate();
    void btnStartClick();
    void Button1Click();

private:
    TfrmEditor* FEditor;
};

#include "mediasearch/openpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The folder tree: a right click selects the folder under the mouse before anything else.
class TShellTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            const QModelIndex index = indexAt(event->position().toPoint());
            if (index.isValid()) setCurrentIndex(index);
        }
        QTreeView::mousePressEvent(event);
    }
};

} // namespace

TfrmOpenDirectory::TfrmOpenDirectory(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOpenDirectory"));
    resize(320, 420);

    // The whole file system from its root, folders only; the model watches the folders it
    // shows and refreshes itself.
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    FModel->setReadOnly(true);
    FModel->setRootPath(QDir::rootPath());

    ShellTreeView1 = new TShellTreeView(this);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setModel(FModel);
    for (int column = 1; column < FModel->columnCount(); ++column)
        ShellTreeView1->hideColumn(column);
    ShellTreeView1->setHeaderHidden(true);
    ShellTreeView1->setRootIsDecorated(false);
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellTreeView1->expand(FModel->index(QDir::rootPath()));

    FlatButton1 = new QPushButton(this);
    FlatButton1->setObjectName(QStringLiteral("FlatButton1"));
    FlatButton1->setFlat(true);
    FlatButton1->setDefault(true);
    FlatButton2 = new QPushButton(this);
    FlatButton2->setObjectName(QStringLiteral("FlatButton2"));
    FlatButton2->setFlat(true);
    connect(FlatButton1, &QPushButton::clicked, this, &TfrmOpenDirectory::FlatButton1Click);
    connect(FlatButton2, &QPushButton::clicked, this, &TfrmOpenDirectory::FlatButton2Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FlatButton1);
    buttons->addWidget(FlatButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ShellTreeView1, 1);
    layout->addLayout(buttons);

    // Start at the user's home folder, where the user's own folders are.
    SelectPath(QDir::homePath());

    FormCreate();
}

void TfrmOpenDirectory::FormCreate() {
    // The suite speaks Chinese whatever the system's language.
    setWindowTitle(QStringLiteral("打开文件夹"));
    FlatButton1->setText(QStringLiteral("确定"));
    FlatButton2->setText(QStringLiteral("取消"));
}

bool TfrmOpenDirectory::SelectPath(const QString& path) {
    const QModelIndex index = FModel->index(path);
    if (!index.isValid()) return false;
    ShellTreeView1->setCurrentIndex(index);
    ShellTreeView1->scrollTo(index);
    return true;
}

QString TfrmOpenDirectory::SelectedPath() const {
    const QModelIndex index = ShellTreeView1->currentIndex();
    return index.isValid() ? FModel->filePath(index) : QString();
}

void TfrmOpenDirectory::FlatButton1Click() {
    FResult = SelectedPath();
    accept();
}

void TfrmOpenDirectory::FlatButton2Click() {
    FResult.clear();
    reject();
}

namespace openpath {
namespace {

QPointer<TfrmOpenDirectory>& Picker() {
    static QPointer<TfrmOpenDirectory> picker;
    return picker;
}

} // namespace

QString FolderWithSeparator(const QString& result) {
    // The path as the tree gives it: a folder's name may begin or end with blanks.
    QString folder = result;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString SelectFolder(const QString& title) {
    QPointer<TfrmOpenDirectory>& picker = Picker();
    if (!picker) {
        picker = new TfrmOpenDirectory;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, picker,
                         &QObject::deleteLater);
    }
    picker->setWindowTitle(title);
    picker->ClearResult();
    picker->exec();
    return FolderWithSeparator(picker->Result());
}

} // namespace openpath

/*
 * Runs the options dialog of the media search tool, kept in the "options" section of "config.sys".
 * The constructor builds three tab pages, FormCreate loads the file into them, and Publish copies
 * the search and proxy settings into a TSearchOptions snapshot under a lock, which
 * CurrentSearchOptions hands out. Each change to those controls publishes again; the download
 * settings are not in the snapshot and are read from the controls through UseTitle, Html2Text,
 * NoSameFile and DownNumber. Every way of closing goes through done, which writes the file back,
 * with text stored as GBK and turned into UTF-8 on loading.
 */
#include "mediasearch/Options.h"

#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/sysutils.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every key read or written in this file lives under this one section.
constexpr const char* kSection = "options";

QString Ui(const char* utf8) { return QString::fromUtf8(utf8); }
// config.sys holds GBK bytes while the controls hold QString, so each text value passes through
// these two.
QString FromGbk(const std::string& gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }
std::string ToGbk(const QString& text) { return codec::Utf8ToGbk(text.toStdString()); }

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
    auto* c = new QCheckBox(Ui(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// A size box: up to thirteen digits.
QLineEdit* SizeBox(QWidget* parent, const char* name) {
    QLineEdit* e = Edit(parent, name);
    e->setMaxLength(13);
    // Only digits pass, and the empty box passes too: "1200" is accepted, "12a" is refused.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,13}")), e));
    e->setAlignment(Qt::AlignRight);
    return e;
}

// config.sys will hold the proxy password: it is made readable by its owner only before the
// password is written (a replaced file keeps its mode).
void MakePrivate(const std::string& fileName) {
    // The 0600 given to open applies only when the file is created; fchmod then narrows an
    // existing file as well. If open fails, nothing changes and the caller writes anyway.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

// BuildControls must come first, as FormCreate fills the controls it makes.
TfrmOptions::TfrmOptions(const progfiles::TProgramFiles& files, QWidget* parent)
    : QDialog(parent), FFiles(files) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(Ui("选项"));
    BuildControls();
    FormCreate();
}

void TfrmOptions::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1);

    // "搜索"
    auto* search = new QWidget;
    search->setObjectName(QStringLiteral("tsSearch"));
    auto* sg = new QGridLayout(search);
    chkAutoverify = Check(search, "chkAutoverify", "搜索时自动校验文档大小");
    chkAutoErase = Check(search, "chkAutoErase", "校验后，如果文档字节小于以下规定，则自动从列表中清除。");
    chkV_music = Check(search, "chkV_music", "校验音乐，字节为");
    chkV_flash = Check(search, "chkV_flash", "校验动画，字节为");
    chkV_film = Check(search, "chkV_film", "校验电影，字节为");
    medtMusic = SizeBox(search, "medtMusic");
    medtFlash = SizeBox(search, "medtFlash");
    medtFilm = SizeBox(search, "medtFilm");
    sg->addWidget(chkAutoverify, 0, 0, 1, 2);
    sg->addWidget(chkAutoErase, 1, 0, 1, 2);
    sg->addWidget(chkV_music, 2, 0);
    sg->addWidget(medtMusic, 2, 1);
    sg->addWidget(chkV_flash, 3, 0);
    sg->addWidget(medtFlash, 3, 1);
    sg->addWidget(chkV_film, 4, 0);
    sg->addWidget(medtFilm, 4, 1);
    sg->setRowStretch(5, 1);
    PageControl1->addTab(search, Ui("搜索"));

    // "下载"
    auto* down = new QWidget;
    down->setObjectName(QStringLiteral("tsDownload"));
    auto* dg = new QGridLayout(down);
    chkUseInnerText = Check(down, "chkUseInnerText", "使用链接标题做为文件名");
    chkStopSameSong = Check(down, "chkStopSameSong", "禁止下载链接标题同名文件");
    chkHtml2Text = Check(down, "chkHtml2Text", "网页自动保存为纯文本");
    edtDownNum = Edit(down, "edtDownNum");
    // The two arrow buttons form a spinner over FSpinner, which StepSpinner keeps between 1 and 5.
    udDownNumUp = new QToolButton(down);
    udDownNumUp->setObjectName(QStringLiteral("udDownNumUp"));
    udDownNumUp->setArrowType(Qt::UpArrow);
    udDownNumDown = new QToolButton(down);
    udDownNumDown->setObjectName(QStringLiteral("udDownNumDown"));
    udDownNumDown->setArrowType(Qt::DownArrow);
    dg->addWidget(chkUseInnerText, 0, 0, 1, 4);
    dg->addWidget(chkStopSameSong, 1, 0, 1, 4);
    dg->addWidget(chkHtml2Text, 2, 0, 1, 4);
    dg->addWidget(new QLabel(Ui("同时运行的下载任务："), down), 3, 0);
    dg->addWidget(edtDownNum, 3, 1);
    dg->addWidget(udDownNumUp, 3, 2);
    dg->addWidget(udDownNumDown, 3, 3);
    dg->setRowStretch(4, 1);
    PageControl1->addTab(down, Ui("下载"));

    // "代理"
    auto* proxy = new QWidget;
    proxy->setObjectName(QStringLiteral("tsProxy"));
    auto* pg = new QGridLayout(proxy);
    chkProxy = Check(proxy, "chkProxy", "使用代理服务器");
    edtProxySite = Edit(proxy, "edtProxySite");
    edtProxyPort = Edit(proxy, "edtProxyPort");
    edtProxyUser = Edit(proxy, "edtProxyUser");
    edtProxyKey = Edit(proxy, "edtProxyKey");
    edtProxyKey->setEchoMode(QLineEdit::Password);
    pg->addWidget(chkProxy, 0, 0, 1, 2);
    pg->addWidget(new QLabel(Ui("代理服务器地址:"), proxy), 1, 0);
    pg->addWidget(edtProxySite, 1, 1);
    pg->addWidget(new QLabel(Ui("代理服务器端口:"), proxy), 2, 0);
    pg->addWidget(edtProxyPort, 2, 1);
    pg->addWidget(new QLabel(Ui("用户名:"), proxy), 3, 0);
    pg->addWidget(edtProxyUser, 3, 1);
    pg->addWidget(new QLabel(Ui("用户密码:"), proxy), 4, 0);
    pg->addWidget(edtProxyKey, 4, 1);
    pg->setRowStretch(5, 1);
    PageControl1->addTab(proxy, Ui("代理"));

    // The download count is not in the published snapshot, so this box does not call Publish; it
    // only normalizes its text.
    connect(edtDownNum, &QLineEdit::textChanged, this, &TfrmOptions::edtDownNumChange);
    connect(udDownNumUp, &QToolButton::clicked, this, [this] { StepSpinner(1); });
    connect(udDownNumDown, &QToolButton::clicked, this, [this] { StepSpinner(-1); });
    // These connections exist before FormCreate, so every value it loads that changes a control
    // already calls Publish.
    for (QCheckBox* c : {chkAutoverify, chkAutoErase, chkV_music, chkV_flash, chkV_film, chkProxy})
        connect(c, &QCheckBox::toggled, this, &TfrmOptions::Publish);
    for (QLineEdit* e : {medtMusic, medtFlash, medtFilm, edtProxySite, edtProxyPort, edtProxyUser, edtProxyKey})
        connect(e, &QLineEdit::textChanged, this, &TfrmOptions::Publish);
}

void TfrmOptions::FormCreate() {
    const TIniFile ini(FFiles.Read("config.sys"));
    // Each read falls back to the given default; `s` also turns GBK into UTF-8.
    const auto b = [&](const char* key, bool def) { return ini.ReadBool(kSection, key, def); };
    const auto s = [&](const char* key, const char* def) { return FromGbk(ini.ReadString(kSection, key, def)); };
    chkAutoverify->setChecked(b("autoverify", true));
    chkAutoErase->setChecked(b("autoErase", true));
    chkV_music->setChecked(b("v_music", true));
    chkV_flash->setChecked(b("v_flash", true));
    chkV_film->setChecked(b("v_film", true));
    medtMusic->setText(s("s_music", "1000"));
    medtFlash->setText(s("s_Flash", "1000"));
    medtFilm->setText(s("s_Film", "1000"));
    chkUseInnerText->setChecked(b("useTitle", true));
    chkStopSameSong->setChecked(b("noSameFile", true));
    chkHtml2Text->setChecked(b("html2text", false));
    // Setting this text runs edtDownNumChange, which normalizes it and moves the spinner.
    edtDownNum->setText(s("downNumber", "5"));
    chkProxy->setChecked(b("useProxy", false));
    edtProxySite->setText(s("ProxySite", ""));
    edtProxyPort->setText(s("ProxyPort", ""));
    edtProxyUser->setText(s("ProxyUser", ""));
    edtProxyKey->setText(s("ProxyKey", ""));
    // A load that changes no control sends no signal, so this call makes sure the snapshot matches
    // the controls.
    Publish();
}

void TfrmOptions::FormClose() {
    const std::string fileName = FFiles.Modify("config.sys");
    // An empty password leaves the file's mode as it is; only a set password narrows it before the
    // write.
    if (!edtProxyKey->text().isEmpty()) MakePrivate(fileName);
    TIniFile ini(fileName);
    ini.BeginUpdate();
    ini.WriteBool(kSection, "autoverify", chkAutoverify->isChecked());
    ini.WriteBool(kSection, "autoErase", chkAutoErase->isChecked());
    ini.WriteBool(kSection, "v_music", chkV_music->isChecked());
    ini.WriteBool(kSection, "v_flash", chkV_flash->isChecked());
    ini.WriteBool(kSection, "v_film", chkV_film->isChecked());
    ini.WriteString(kSection, "s_music", ToGbk(medtMusic->text()));
    ini.WriteString(kSection, "s_Flash", ToGbk(medtFlash->text()));
    ini.WriteString(kSection, "s_Film", ToGbk(medtFilm->text()));
    ini.WriteBool(kSection, "useTitle", chkUseInnerText->isChecked());
    ini.WriteBool(kSection, "noSameFile", chkStopSameSong->isChecked());
    ini.WriteBool(kSection, "html2text", chkHtml2Text->isChecked());
    ini.WriteString(kSection, "downNumber", ToGbk(edtDownNum->text()));
    ini.WriteBool(kSection, "useProxy", chkProxy->isChecked());
    ini.WriteString(kSection, "ProxySite", ToGbk(edtProxySite->text()));
    ini.WriteString(kSection, "ProxyPort", ToGbk(edtProxyPort->text()));
    ini.WriteString(kSection, "ProxyUser", ToGbk(edtProxyUser->text()));
    ini.WriteString(kSection, "ProxyKey", ToGbk(edtProxyKey->text()));
    ini.EndUpdate();
}

void TfrmOptions::edtDownNumChange() {
    // A worked case: " 3 " becomes 3, so the spinner takes 3 and the box is rewritten as "3". Text
    // that is not a number, or an empty box, gives 5. "9" stays in the box, but the spinner keeps
    // its old value.
    const int value = DownNumber();
    if (value >= 1 && value <= 5) FSpinner = value; // the spinner follows the box
    const QString normal = QString::number(value);
    // setText raises textChanged again; on that second pass the text equals `normal`, so the
    // recursion stops.
    if (edtDownNum->text() != normal) edtDownNum->setText(normal);
}

void TfrmOptions::StepSpinner(int delta) {
    // From 5, +1 stays at 5. When the box holds 9 and the spinner 5, stepping up writes "5" over
    // the 9.
    FSpinner = std::clamp(FSpinner + delta, 1, 5);
    edtDownNum->setText(QString::number(FSpinner));
}

int TfrmOptions::DownNumber() const {
    // Falls back to 5, the same default FormCreate uses.
    return sysutils::StrToIntDef(sysutils::Trim(edtDownNum->text().toStdString()), 5);
}

bool TfrmOptions::UseTitle() const { return chkUseInnerText->isChecked(); }
bool TfrmOptions::Html2Text() const { return chkHtml2Text->isChecked(); }
bool TfrmOptions::NoSameFile() const { return chkStopSameSong->isChecked(); }

void TfrmOptions::Publish() {
    // The whole snapshot is built before the lock is taken, so the lock is held only while it is
    // moved in.
    searchlib::TSearchOptions o;
    o.AutoVerify = chkAutoverify->isChecked();
    o.AutoErase = chkAutoErase->isChecked();
    o.VMusic = chkV_music->isChecked();
    o.VFlash = chkV_flash->isChecked();
    o.VFilm = chkV_film->isChecked();
    o.SMusic = ToGbk(medtMusic->text());
    o.SFlash = ToGbk(medtFlash->text());
    o.SFilm = ToGbk(medtFilm->text());
    o.UseProxy = chkProxy->isChecked();
    o.ProxySite = ToGbk(edtProxySite->text());
    o.ProxyPort = ToGbk(edtProxyPort->text());
    o.ProxyUser = ToGbk(edtProxyUser->text());
    o.ProxyKey = ToGbk(edtProxyKey->text());
    std::lock_guard lock(FLock);
    FCurrent = std::move(o);
}

searchlib::TSearchOptions TfrmOptions::CurrentSearchOptions() const {
    std::lock_guard lock(FLock);
    // A copy is returned, so later calls to Publish do not change what a caller holds.
    return FCurrent;
}

void TfrmOptions::done(int result) {
    // Every way of closing ends here (the window frame's close rejects the dialog).
    FormClose();
    QDialog::done(result);
}

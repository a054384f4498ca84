// The player's menu as a user drives it: the skins (and the other programs taking the same one),
// the tree's font and colour, the start page toggle with the site news, the weather and feedback
// pages, the mail, help and home page hand-overs, the About box, the mini mode and exit.
#include "disksearch/searchDisk.h"
#include "media_fixture.h"
#include "mediasearch/Isearch.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "platform/skins.h"
#include "platform/webbrowser.h"
#include "player/brower.h"
#include "player/main.h"
#include "player/ReadSiteNews.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

using mediafixture::WaitFor;
using testserver::LoopbackServer;
using testserver::Reply;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// What the desktop was asked to open: the stub "xdg-open" put first on the PATH appends each
// argument as a line to this file.
std::string OpenedFile() {
    static const std::string file = std::filesystem::temp_directory_path() / ("qolby-opened-" + std::to_string(getpid()));
    return file;
}

void InstallOpenStub() {
    static testutil::TempDir bin;
    const std::string stub = bin.file("xdg-open");
    testutil::WriteAll(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$QOLBY_TEST_OPENED\"; done\n");
    ::chmod(stub.c_str(), 0755);
    setenv("QOLBY_TEST_OPENED", OpenedFile().c_str(), 1);
    setenv("PATH", (bin.folder() + ":" + getenv("PATH")).c_str(), 1);
}

Reply Page(const std::string& title) {
    Reply r = Reply::Text("<html><head><title>" + title + "</title></head><body>" + title + "</body></html>");
    r.Headers = {{"Content-Type", "text/html"}};
    return r;
}

QString ReadText(const std::string& file) { return QString::fromUtf8(testutil::ReadAll(file)); }

class MenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        playerfixture::PrepareSession();
        InstallOpenStub();
    }

    void SetUp() override {
        std::filesystem::copy(QOLBY_SKINS_DIR, FFolder.File("skins"));
        netstate::SetConnectionProbe([] { return false; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        e.WeatherHost = FServer.HostPort();
        e.HomePage = FServer.Url("/home.htm");
        e.SupportMail = "help@kelvane.example";
        e.MakerName = codec::Utf8ToGbk("Kelvane软件工作室");
        endpoints::SetEndpointsForTesting(e);
        std::filesystem::remove(OpenedFile());
        OpenWindow();
    }
    void TearDown() override {
        CloseWindow();
        qApp->setStyleSheet(QString());
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
        netstate::SetConnectionProbe([] { return false; });
        std::filesystem::remove(OpenedFile());
    }

    void OpenWindow() {
        int loads = 0;
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [&loads] { ++loads; });
        FWindow->show();
        ASSERT_TRUE(WaitFor([&] { return loads >= 1; }, 10000));
        QObject::disconnect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, nullptr, nullptr);
    }
    void CloseWindow() {
        if (FWindow) FWindow->close();
        FWindow.reset();
    }
    void Restart() {
        CloseWindow();
        OpenWindow();
    }

    QAction* Action(const char* name) const { return FWindow->findChild<QAction*>(QString::fromLatin1(name)); }
    QMenu* Menu(const char* name) const { return FWindow->findChild<QMenu*>(QString::fromLatin1(name)); }

    // Opens the menu bar's menu with a click, then its submenu (if any), and clicks the item.
    void Click(QMenu* menu, QMenu* submenu, QAction* item) {
        ASSERT_NE(item, nullptr);
        QMenuBar* bar = FWindow->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 3000)) << menu->objectName().toStdString();
        QMenu* last = menu;
        if (submenu) {
            const QPoint at = menu->actionGeometry(submenu->menuAction()).center();
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            ASSERT_TRUE(WaitFor([&] { return submenu->isVisible(); }, 3000)) << submenu->objectName().toStdString();
            last = submenu;
        }
        QTest::mouseClick(last, Qt::LeftButton, {}, last->actionGeometry(item).center());
        ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 3000));
    }
    void Click(const char* menu, const char* item) { Click(Menu(menu), nullptr, Action(item)); }
    void Click(const char* menu, const char* submenu, const char* item) { Click(Menu(menu), Menu(submenu), Action(item)); }

    // Answers modal dialogs while `run` goes: `answer` gets each new modal window once.
    void WithModal(const std::function<void()>& run, const std::function<void(QWidget*)>& answer, int* answered = nullptr) {
        QPointer<QWidget> last;
        int count = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last || !modal->isVisible()) return;
            last = modal;
            ++count;
            answer(modal);
        });
        poll.start(20);
        run();
        poll.stop();
        if (answered) *answered = count;
    }
    static void ClickOk(QWidget* dialog) {
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    std::string Config(const char* section, const char* key) const {
        return TIniFile(FFolder.File("config.sys")).ReadString(section, key, "<none>");
    }
    std::string SkinPath(std::string_view file) const { return progfiles::TProgramFiles(FFolder.Folder()).Read(file); }
    static QString Sheet(const std::string& file) { return skins::ScopeSheet(ReadText(file)); }
    QStringList CheckedSkins() const {
        QStringList names;
        for (QAction* a : FWindow->menSkins)
            if (a->isChecked()) names << a->objectName();
        return names;
    }

    playerfixture::PlayerFolder FFolder;
    LoopbackServer FServer;
    std::unique_ptr<TfrmChannel> FWindow;
};

// ---------------------------------------------------------------------------------------
// The menu as designed

TEST_F(MenuTest, EveryEntryUnderItsDesignedName) {
    // Each menu's entries in order: component name and caption; "-" a separator, ">" a submenu
    // whose entries follow until "<".
    struct Entry {
        const char* Name;
        const char* Caption;
    };
    const std::vector<std::pair<const char*, std::vector<Entry>>> menus = {
        {"menFile",
         {{"N33", "收藏夹"}, {"-", ""}, {"N6", "手动更新"}, {"-", ""}, {"menWeather", "天气预报"}, {"-", ""}, {"N19", "退出"}}},
        {"menOpr",
         {{"N28", "上一频道"}, {"N29", "下一频道"}, {"N30", "静音"}, {"N31", "停止播放"}, {"menRecord", "录制"},
          {"-", ""}, {"menGuide", "节目单"}, {"-", ""}, {"N21", "显示比例"}}},
        {"N21", {{"N501", "50%"}, {"N1001", "100%"}, {"N2001", "200%"}, {"N22", "最大比例"}, {"N23", "全屏"}}},
        {"menOption", {{"N45", "新闻简报"}, {"N56", "播放选项"}}},
        {"N56", {{"nCheckBuffer", "缓冲频繁时调整通道"}}},
        {"menSetting",
         {{"N11", "界面风格"}, {"N12", "流量显示风格"}, {"-", ""}, {"menGuideSources", "节目单来源..."}, {"N4", "收藏夹色彩"}}},
        {"N11",
         {{"menSkin1", "WMP"}, {"menSkin2", "MAC"}, {"menSkin3", "眩目"}, {"menSkin4", "灰色"}, {"menSkin5", "严谨"},
          {"menSkin6", "金属"}, {"menSkin7", "朴实"}, {"menSkin8", "平淡"}}},
        {"N12", {{"menSignal", "信号强弱"}, {"menFlux", "实时流量"}}},
        {"N4", {{"N7", "字体"}, {"N8", "背景"}}},
        {"menHelp",
         {{"N26", "关于版本"}, {"N27", "访问主页"}, {"menNews", "最新消息"}, {"-", ""}, {"N1", "意见反馈"},
          {"N16", "给作者写信"}, {"-", ""}, {"N18", "怎样加快收视速度？"}}},
    };
    for (const auto& [menuName, entries] : menus) {
        SCOPED_TRACE(menuName);
        QMenu* menu = Menu(menuName);
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(entries.size()));
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Entry& e = entries[static_cast<size_t>(i)];
            if (std::string(e.Name) == "-") {
                EXPECT_TRUE(actions[i]->isSeparator()) << i;
                continue;
            }
            const QString name = actions[i]->menu() ? actions[i]->menu()->objectName() : actions[i]->objectName();
            EXPECT_EQ(name, QString::fromLatin1(e.Name));
            EXPECT_EQ(actions[i]->text(), U(e.Caption)) << e.Name;
        }
    }
    QStringList bar;
    for (QAction* a : FWindow->menuBar()->actions()) bar << (a->menu() ? a->menu()->objectName() : a->text());
    EXPECT_EQ(bar, (QStringList{"menFile", "menOpr", "menOption", "menSetting", "menHelp"}));
    // The skin items: one radio group, "WMP" the default item, each naming its file.
    EXPECT_EQ(Menu("N11")->defaultAction(), Action("menSkin1"));
    EXPECT_TRUE(Action("menSkin1")->font().bold());
    for (const skins::TSkinItem& skin : skins::kSkinItems) {
        QAction* a = Action(std::string(skin.Item).c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->data().toString().toStdString(), skin.File);
        ASSERT_NE(a->actionGroup(), nullptr);
        EXPECT_TRUE(a->actionGroup()->isExclusive());
    }
    EXPECT_TRUE(Action("menNews")->isCheckable());
}

// ---------------------------------------------------------------------------------------
// Skins

// First start: "金属" checked, no skin loaded. Each skin chosen from the menu is written at once,
// checked alone and loaded; after a restart the last one is checked and loaded again, and the
// media search tool and the disk media finder take it too.
TEST_F(MenuTest, SkinsChosenFromTheMenuAreKeptAcrossARestart) {
    EXPECT_EQ(CheckedSkins(), QStringList{QStringLiteral("menSkin6")});
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(FWindow->sd1->SkinFile().empty());
    EXPECT_EQ(Config("skinMenu", "name"), "<none>");

    for (const skins::TSkinItem& skin : skins::kSkinItems) {
        const std::string item(skin.Item);
        SCOPED_TRACE(item);
        Click("menSetting", "N11", item.c_str());
        EXPECT_EQ(Config("skinMenu", "name"), item);
        EXPECT_EQ(CheckedSkins(), QStringList{QString::fromStdString(item)});
        const std::string path = SkinPath(skin.File);
        EXPECT_EQ(FWindow->sd1->SkinFile(), path);
        EXPECT_EQ(qApp->styleSheet(), Sheet(path));
    }
    // Back to "灰色", then a restart.
    const std::string grey = SkinPath("skins/mxskin18.skn");
    Click("menSetting", "N11", "menSkin4");
    Restart();
    EXPECT_EQ(Config("Channel", "skin"), grey);
    EXPECT_EQ(CheckedSkins(), QStringList{QStringLiteral("menSkin4")});
    EXPECT_EQ(FWindow->sd1->SkinFile(), grey);
    EXPECT_EQ(qApp->styleSheet(), Sheet(grey));

    // The other programs read the player's choice from the same program folder; a choice made
    // while they are closed is the one they start with.
    Click("menSetting", "N11", "menSkin2");
    const std::string mac = SkinPath("skins/macosNew.skn");
    {
        TfrmISearch mevix(QStringList(), FFolder.Folder());
        ASSERT_NE(mevix.SkinData1, nullptr);
        EXPECT_EQ(mevix.SkinData1->SkinFile(), mac);
        TfrmSDisk durnel(nullptr, FFolder.Folder());
        ASSERT_NE(durnel.SkinData1, nullptr);
        EXPECT_EQ(durnel.SkinData1->SkinFile(), mac);
        EXPECT_EQ(qApp->styleSheet(), Sheet(mac));
    }
}

// A folder without a skin choice gives the other programs the built-in look; a skin file the
// player cannot read leaves the look as it was while the choice is still kept.
TEST_F(MenuTest, MissingSkinFilesKeepTheLook) {
    {
        TfrmSDisk durnel(nullptr, FFolder.Folder());
        EXPECT_TRUE(durnel.SkinData1->SkinFile().empty());
        EXPECT_TRUE(qApp->styleSheet().isEmpty());
    }
    Click("menSetting", "N11", "menSkin3");
    const std::string dazzle = SkinPath("skins/skin0204.skn");
    std::filesystem::remove(FFolder.File("skins/skin0316.skn"));
    Click("menSetting", "N11", "menSkin7");
    EXPECT_EQ(Config("skinMenu", "name"), "menSkin7");
    EXPECT_EQ(CheckedSkins(), QStringList{QStringLiteral("menSkin7")});
    EXPECT_EQ(FWindow->sd1->SkinFile(), dazzle);
    EXPECT_EQ(qApp->styleSheet(), Sheet(dazzle));
    // The skin loaded at close is the one of the next start; gone by then, the built-in look.
    CloseWindow();
    EXPECT_EQ(Config("Channel", "skin"), dazzle);
    std::filesystem::remove(dazzle);
    OpenWindow();
    EXPECT_TRUE(FWindow->sd1->SkinFile().empty());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    CloseWindow();
    EXPECT_EQ(Config("Channel", "skin"), "");
}

// Every skin parses and reaches every kind of control: each control looks different from the
// built-in look under each skin, the eight looks differ from one another, and a control tagged
// 99 (and what it holds) keeps the built-in look.
TEST_F(MenuTest, EachSkinCoversEveryKindOfControlButTheTaggedOnes) {
    CloseWindow();
    QWidget form;
    form.resize(640, 480);
    auto* col = new QVBoxLayout(&form);
    auto* bar = new QMenuBar(&form);
    bar->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open"));
    bar->addMenu(QStringLiteral("Help"));
    col->setMenuBar(bar);
    auto* tools = new QToolBar(&form);
    tools->addAction(QStringLiteral("Tool"));
    col->addWidget(tools);
    auto* panel = new QFrame(&form);
    panel->setMinimumHeight(20);
    col->addWidget(panel);
    auto* button = new QPushButton(QStringLiteral("Button"), &form);
    col->addWidget(button);
    auto* toolButton = new QToolButton(&form);
    toolButton->setText(QStringLiteral("T"));
    col->addWidget(toolButton);
    auto* edit = new QLineEdit(QStringLiteral("text"), &form);
    col->addWidget(edit);
    auto* combo = new QComboBox(&form);
    combo->addItem(QStringLiteral("item"));
    col->addWidget(combo);
    auto* tree = new QTreeWidget(&form);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("No")});
    new QTreeWidgetItem(tree, {QStringLiteral("a"), QStringLiteral("1")});
    col->addWidget(tree);
    auto* table = new QTableWidget(2, 2, &form);
    col->addWidget(table);
    auto* tabs = new QTabBar(&form);
    tabs->addTab(QStringLiteral("One"));
    tabs->addTab(QStringLiteral("Two"));
    col->addWidget(tabs);
    auto* progress = new QProgressBar(&form);
    progress->setValue(40);
    col->addWidget(progress);
    auto* scroll = new QScrollBar(Qt::Horizontal, &form);
    col->addWidget(scroll);
    auto* slider = new QSlider(Qt::Horizontal, &form);
    slider->setValue(30);
    col->addWidget(slider);
    auto* group = new QGroupBox(QStringLiteral("Group"), &form);
    group->setMinimumHeight(30);
    col->addWidget(group);
    auto* check = new QCheckBox(QStringLiteral("check"), &form);
    col->addWidget(check);
    auto* radio = new QRadioButton(QStringLiteral("radio"), &form);
    radio->setChecked(true);
    col->addWidget(radio);
    auto* status = new QStatusBar(&form);
    status->showMessage(QStringLiteral("ready"));
    col->addWidget(status);
    // Kept out of the skin: a tagged panel and the button it holds.
    auto* kept = new QFrame(&form);
    kept->setProperty("tag", skins::kUnskinnedTag);
    kept->setAutoFillBackground(true);
    auto* keptButton = new QPushButton(QStringLiteral("Kept"), kept);
    (new QVBoxLayout(kept))->addWidget(keptButton);
    col->addWidget(kept);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"menu bar", bar},   {"tool bar", tools},      {"panel", panel}, {"button", button}, {"tool button", toolButton},
        {"edit", edit},      {"combo box", combo},     {"tree", tree},   {"table", table},   {"tabs", tabs},
        {"progress", progress}, {"scroll bar", scroll}, {"slider", slider}, {"group box", group}, {"check box", check}, {"radio button", radio}, {"status bar", status}};
    auto shots = [&] {
        QCoreApplication::processEvents();
        std::vector<QImage> images;
        for (const auto& c : controls) images.push_back(c.second->grab().toImage());
        return images;
    };
    const std::vector<QImage> builtIn = shots();
    const QImage keptBuiltIn = keptButton->grab().toImage();

    QStringList warnings;
    static QStringList* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink) *sink << m;
    });
    TSkinData engine;
    std::vector<QImage> looks;
    for (const skins::TSkinItem& skin : skins::kSkinItems) {
        SCOPED_TRACE(std::string(skin.Caption));
        ASSERT_TRUE(engine.LoadFromFile(FFolder.File(std::string(skin.File))));
        const std::vector<QImage> skinned = shots();
        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_NE(skinned[i], builtIn[i]) << controls[i].first << " keeps the built-in look";
        EXPECT_EQ(keptButton->grab().toImage(), keptBuiltIn) << "the tagged button took the skin";
        looks.push_back(form.grab().toImage());
    }
    engine.UseBuiltInSkin();
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_TRUE(warnings.filter(QStringLiteral("style")).isEmpty()) << warnings.join(u'\n').toStdString();
    for (size_t a = 0; a < looks.size(); ++a)
        for (size_t b = a + 1; b < looks.size(); ++b) EXPECT_NE(looks[a], looks[b]) << a << " and " << b << " look alike";
    EXPECT_EQ(button->grab().toImage(), builtIn[3]);
}

namespace {

double Luminance(QRgb c) {
    auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The contrast of a control's text as drawn: its commonest colour is the background, the pixel
// that stands out most from it is the text's.
double TextContrast(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, Contrast(colour, background));
    return best;
}

} // namespace

// Under "平淡" the text of an inactive category tab and of a status bar stands out from its
// background at least 4.5:1; under "MAC" the chosen radio button is a round dot.
TEST_F(MenuTest, SkinsKeepTextReadableAndMarksInShape) {
    // The player's category tabs (below the tree) and a form with the other controls.
    QTabBar* tabs = FWindow->TabSet1;
    const int inactive = tabs->currentIndex() == 1 ? 0 : 1;
    QWidget form;
    auto* col = new QVBoxLayout(&form);
    auto* status = new QStatusBar(&form);
    status->showMessage(U("正在连接"));
    col->addWidget(status);
    auto* radio = new QRadioButton(QStringLiteral("radio"), &form);
    radio->setChecked(true);
    col->addWidget(radio);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    TSkinData engine;
    ASSERT_TRUE(engine.LoadFromFile(FFolder.File("skins/skin0103.skn")));
    QCoreApplication::processEvents();
    EXPECT_GE(TextContrast(tabs->grab(tabs->tabRect(inactive)).toImage()), 4.5) << "inactive tab";
    EXPECT_GE(TextContrast(status->grab().toImage()), 4.5) << "status bar";

    ASSERT_TRUE(engine.LoadFromFile(FFolder.File("skins/macosNew.skn")));
    QCoreApplication::processEvents();
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    const QRect ring = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
    const QImage shot = radio->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb dot = shot.pixel(ring.center());
    EXPECT_GT(qBlue(dot), qRed(dot) + 80) << "the chosen radio button has no blue dot";
    // The dot is round: the corners of the square it would fill stay white.
    for (const QPoint corner : {ring.topLeft() + QPoint(3, 3), ring.bottomRight() - QPoint(3, 3)}) {
        const QRgb c = shot.pixel(corner);
        EXPECT_GT(qRed(c), 200) << "the chosen radio button's dot is square at " << corner.x() << ","
                                << corner.y();
    }
    engine.UseBuiltInSkin();
}

// In the player, the video area, the news strip and the status row keep their own colours under
// a skin; the channel pad takes it.
TEST_F(MenuTest, PlayerVideoAreaAndStatusRowStayOutOfTheSkin) {
    const QImage status = FWindow->pnlPlayPad->grab().toImage();
    const QImage pad = FWindow->pnlOpr->grab().toImage();
    Click("menSetting", "N11", "menSkin3");
    QCoreApplication::processEvents();
    EXPECT_EQ(FWindow->pnlPlayPad->grab().toImage(), status);
    EXPECT_NE(FWindow->pnlOpr->grab().toImage(), pad);
    for (QWidget* w : std::vector<QWidget*>{FWindow->Notebook1, FWindow->pnlStart, FWindow->pnlPlay})
        EXPECT_TRUE(skins::IsUnskinned(w)) << w->objectName().toStdString();
    EXPECT_FALSE(skins::IsUnskinned(FWindow->tvChannel));
}

// ---------------------------------------------------------------------------------------
// The tree's font and colour

TEST_F(MenuTest, TreeFontAndColourComeBackAfterARestart) {
    // Under a skin, so that the tree's own colours are seen to win over it.
    Click("menSetting", "N11", "menSkin1");
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setPointSize(15);
    chosen.setBold(true);
    // The font dialog's own colour button: the font dialog, its colour dialog, the font dialog again.
    const QColor green(0, 128, 0);
    int answered = 0;
    int fontAnswers = 0;
    WithModal([&] { Click("menSetting", "N4", "N7"); },
              [&](QWidget* modal) {
                  if (auto* colours = qobject_cast<QColorDialog*>(modal)) {
                      EXPECT_EQ(colours->currentColor(), QColor(0, 0, 0)); // the default 0
                      colours->setCurrentColor(green);
                      ClickOk(colours);
                      return;
                  }
                  auto* dialog = qobject_cast<QFontDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  if (++fontAnswers == 1) {
                      dialog->setCurrentFont(chosen);
                      auto* pick = dialog->findChild<QPushButton*>(QStringLiteral("btnFontColor"));
                      ASSERT_NE(pick, nullptr);
                      // Clicked once this answer has returned: its colour dialog is the next modal.
                      QTimer::singleShot(0, pick, [pick] { QTest::mouseClick(pick, Qt::LeftButton); });
                  } else {
                      ClickOk(dialog);
                  }
              },
              &answered);
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(FWindow->tvChannel->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(FWindow->tvChannel->font().pointSize(), 15);
    EXPECT_TRUE(FWindow->tvChannel->font().bold());
    EXPECT_EQ(FWindow->tvChannel->palette().color(QPalette::Text), green);

    const QColor blue(30, 144, 255);
    QColor offered;
    WithModal([&] { Click("menSetting", "N4", "N8"); },
              [&](QWidget* modal) {
                  auto* dialog = qobject_cast<QColorDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  offered = dialog->currentColor();
                  dialog->setCurrentColor(blue);
                  ClickOk(dialog);
              });
    EXPECT_EQ(offered, QColor(128, 128, 128)); // the default 8421504
    QWidget* viewport = FWindow->tvChannel->viewport();
    auto treeColour = [&] { return viewport->grab().toImage().pixelColor(viewport->width() - 3, viewport->height() - 3); };
    EXPECT_TRUE(WaitFor([&] { return treeColour() == blue; }, 3000)) << treeColour().name().toStdString();

    // A cancelled dialog changes nothing.
    WithModal([&] { Click("menSetting", "N4", "N8"); },
              [&](QWidget* modal) {
                  auto* dialog = qobject_cast<QColorDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  dialog->setCurrentColor(Qt::red);
                  QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                                    Qt::LeftButton);
              });

    Restart();
    EXPECT_EQ(Config("Channel", "fontname"), "DejaVu Serif");
    EXPECT_EQ(Config("Channel", "fontsize"), "15");
    EXPECT_EQ(Config("Channel", "backGround"), std::to_string(30 | 144 << 8 | 255 << 16));
    EXPECT_EQ(Config("Channel", "fontColor"), std::to_string(128 << 8));
    EXPECT_EQ(FWindow->tvChannel->palette().color(QPalette::Text), green);
    EXPECT_EQ(FWindow->tvChannel->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(FWindow->tvChannel->font().pointSize(), 15);
    viewport = FWindow->tvChannel->viewport();
    EXPECT_TRUE(WaitFor([&] { return treeColour() == blue; }, 3000)) << treeColour().name().toStdString();
    // The search box takes the saved colour at the start.
    QLineEdit* search = FWindow->cbxSearchWord->lineEdit();
    EXPECT_EQ(search->grab().toImage().pixelColor(search->width() - 2, search->height() / 2), blue);
}

// ---------------------------------------------------------------------------------------
// The start page

TEST_F(MenuTest, LatestNewsTogglesBetweenTheStartPageAndTheEnginePage) {
    FServer.Serve("/database/tvMessage.txt", Reply::Text("|||\r\nnews\r\n"));
    FServer.Serve("/show.htm", Page("show"));
    FWindow->PlayAddress("[webtv]" + FServer.Url("/show.htm"));
    ASSERT_EQ(FWindow->Notebook1->ActivePage(), QStringLiteral("webtv"));
    EXPECT_FALSE(Action("menNews")->isChecked());
    netstate::SetConnectionProbe([] { return true; });

    auto siteNewsFetches = [&] {
        int n = 0;
        for (const auto& r : FServer.Requests()) n += r.Path == "/database/tvMessage.txt" ? 1 : 0;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Click("menHelp", "menNews");
        EXPECT_EQ(FWindow->Notebook1->ActivePage(), QStringLiteral("start"));
        EXPECT_TRUE(Action("menNews")->isChecked());
        EXPECT_EQ(FWindow->FLastPage, kPageWebTV);
        // The site news is fetched the first time only.
        EXPECT_TRUE(WaitFor([&] { return siteNewsFetches() == 1; }, 5000)) << siteNewsFetches();
        EXPECT_FALSE(FWindow->FSiteNews->FetchPending);
        Click("menHelp", "menNews");
        EXPECT_EQ(FWindow->Notebook1->ActivePage(), QStringLiteral("webtv"));
        EXPECT_FALSE(Action("menNews")->isChecked());
    }
    EXPECT_EQ(siteNewsFetches(), 1);
}

TEST_F(MenuTest, LatestNewsOffLineDoesNotFetch) {
    FWindow->PlayAddress("[webtv]http://127.0.0.1:9/x.htm");
    Click("menHelp", "menNews");
    EXPECT_EQ(FWindow->Notebook1->ActivePage(), QStringLiteral("start"));
    EXPECT_TRUE(FWindow->FSiteNews->FetchPending);
    EXPECT_EQ(FServer.RequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// The browser window

TEST_F(MenuTest, WeatherAndFeedbackPagesInTheBrowserWindow) {
    FServer.Serve("/forecast/cf.php", Page("Forecast"));
    FServer.Serve("/advice.htm", Page("Advice"));
    const QPoint corner = FWindow->pos();

    // Made by the weather command: right of and above the player, 800 x 600.
    Click("menFile", "menWeather");
    QPointer<TfrmBrowser> browser = FWindow->frmBrowser.data();
    ASSERT_FALSE(browser.isNull());
    EXPECT_TRUE(browser->isVisible());
    EXPECT_TRUE(WaitFor([&] { return browser->pos() == corner + QPoint(50, -50); }, 3000))
        << browser->pos().x() << "," << browser->pos().y() << " player " << corner.x() << "," << corner.y();
    EXPECT_EQ(browser->size(), QSize(800, 600));
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("Forecast"); }, 20000))
        << browser->windowTitle().toStdString();

    // Feedback reuses the open window where it is, brought back when it was minimised.
    browser->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return browser->isMinimized(); }, 3000));
    Click("menHelp", "N1");
    EXPECT_EQ(FWindow->frmBrowser.data(), browser.data());
    EXPECT_TRUE(WaitFor([&] { return !browser->isMinimized(); }, 3000));
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("Advice"); }, 20000));
    EXPECT_EQ(browser->pos(), corner + QPoint(50, -50));

    // Made by the feedback command: left of and below the player, its own size.
    browser->close();
    ASSERT_TRUE(WaitFor([&] { return browser.isNull(); }, 3000));
    Click("menHelp", "N1");
    browser = FWindow->frmBrowser.data();
    ASSERT_FALSE(browser.isNull());
    EXPECT_TRUE(WaitFor([&] { return browser->pos() == corner + QPoint(-50, 50); }, 3000))
        << browser->pos().x() << "," << browser->pos().y();
    EXPECT_EQ(browser->size(), QSize(666, 469));
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("Advice"); }, 20000));
    // Weather on it: resized, restored from minimised, not moved.
    browser->showMinimized();
    Click("menFile", "menWeather");
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("Forecast"); }, 20000));
    EXPECT_FALSE(browser->isMinimized());
    EXPECT_EQ(browser->size(), QSize(800, 600));
    EXPECT_EQ(browser->pos(), corner + QPoint(-50, 50));

    std::vector<std::string> paths;
    for (const auto& r : FServer.Requests())
        if (r.Path != "/favicon.ico") paths.push_back(r.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/forecast/cf.php", "/advice.htm", "/advice.htm", "/forecast/cf.php"}));
}

// ---------------------------------------------------------------------------------------
// Mail, help, home page, About

TEST_F(MenuTest, DesktopHandlersGetTheMailHelpAndHomePage) {
    const struct {
        const char* Menu;
        const char* Item;
        std::string Expected;
    } cases[] = {
        {"menHelp", "N16", "mailto:help@kelvane.example?subject=%22Zorvant%22%E6%84%8F%E8%A7%81%E5%8F%8D%E9%A6%88"},
        {"menHelp", "N18", QUrl::fromLocalFile(QString::fromStdString(FFolder.File("help/tvhelp.htm"))).toString().toStdString()},
        {"menHelp", "N27", FServer.Url("/home.htm")},
    };
    // The help page ships with the program.
    std::filesystem::copy_file(QOLBY_HELP_PAGE, FFolder.File("help/tvhelp.htm"));
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Item);
        Click(c.Menu, c.Item);
        expected += c.Expected + "\n";
        EXPECT_TRUE(WaitFor([&] { return testutil::ReadAll(OpenedFile()) == expected; }, 5000))
            << testutil::ReadAll(OpenedFile());
    }
    EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_F(MenuTest, AboutBoxNamesTheMaker) {
    QString text;
    WithModal([&] { Click("menHelp", "N26"); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  text = box->text();
                  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
              });
    EXPECT_EQ(text, U("Kelvane软件工作室\n欢迎访问我们的主页以获取最新资讯"));
}

// ---------------------------------------------------------------------------------------
// The playback menu

// Each entry does what its button does.
TEST_F(MenuTest, PlaybackMenuActsAsTheButtons) {
    FWindow->FChannelList = {"A0)one", "A1)two", "A2)three"};
    FWindow->FListPos = 1;
    const int pad = FWindow->pnlChannelPad->isVisible() ? FWindow->pnlChannelPad->width() : 0;
    const int news = FWindow->pnlNews->isVisible() ? FWindow->pnlNews->height() : 0;
    const struct {
        const char* Item;
        std::function<void()> Before;
        std::function<bool()> Done;
    } cases[] = {
        {"N29", [] {}, [&] { return FWindow->FListPos == 2; }},
        {"N29", [] {}, [&] { return FWindow->FListPos == 2; }}, // the last stays the last
        {"N28", [] {}, [&] { return FWindow->FListPos == 1; }},
        {"N30", [] {}, [&] { return FWindow->btnMute->property("tag").toInt() == 1; }},
        {"N30", [] {}, [&] { return FWindow->btnMute->property("tag").toInt() == 0; }},
        {"N31", [&] { FWindow->PlayAddress("[webtv]http://127.0.0.1:9/page.htm"); },
         [&] {
             return FWindow->Notebook1->ActivePage() == QStringLiteral("start") && !FWindow->PlayButtonPlaying() &&
                    FWindow->centralWidget()->size() == QSize(320 + pad, 67 + news + 240);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Item);
        c.Before();
        Click(Menu("menOpr"), nullptr, Action(c.Item));
        EXPECT_TRUE(WaitFor(c.Done, 3000));
    }
}

// "全屏" on the Flash page maximises the window; Escape undoes it (as F11 does), twice over.
TEST_F(MenuTest, EscapeLeavesTheFlashPagesFullScreen) {
    ASSERT_TRUE(FWindow->FFlashOk);
    FWindow->PlayAddress("http://127.0.0.1:9/movie.swf");
    ASSERT_EQ(FWindow->Notebook1->currentIndex(), kPageFlash);
    const QRect normal = FWindow->geometry();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Click("menOpr", "N21", "N23");
        ASSERT_TRUE(WaitFor([&] { return FWindow->isMaximized(); }, 5000));
        QWidget* focused = FWindow->focusWidget() ? FWindow->focusWidget() : FWindow.get();
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !FWindow->isMaximized(); }, 5000));
        EXPECT_EQ(FWindow->Notebook1->currentIndex(), kPageFlash);
        EXPECT_TRUE(WaitFor([&] { return FWindow->width() < normal.width() * 2; }, 5000))
            << FWindow->width() << " after, " << normal.width() << " before";
    }
}

// ---------------------------------------------------------------------------------------
// Mini mode and exit

TEST_F(MenuTest, MiniModeHidesTheOptionSettingAndHelpMenus) {
    const char* const hidden[] = {"menOption", "menSetting", "menHelp"};
    for (int round = 0; round < 2; ++round) {
        Click("menOpr", "N21", "N501");
        for (const char* name : hidden) {
            EXPECT_FALSE(Menu(name)->menuAction()->isVisible()) << name;
            EXPECT_FALSE(Menu(name)->isEnabled()) << name;
        }
        EXPECT_TRUE(Menu("menFile")->menuAction()->isVisible());
        // The menu bar offers only what is left: its last menu is "操作".
        QMenuBar* bar = FWindow->menuBar();
        EXPECT_TRUE(bar->actionGeometry(Menu("menHelp")->menuAction()).isEmpty());
        Click("menOpr", "N21", round == 0 ? "N1001" : "N2001");
        for (const char* name : hidden) {
            EXPECT_TRUE(Menu(name)->menuAction()->isVisible()) << name;
            EXPECT_TRUE(Menu(name)->isEnabled()) << name;
        }
    }
    // Usable again: the help menu opens (from the start page its toggle goes to the engine page
    // remembered at creation).
    Click("menHelp", "menNews");
    EXPECT_EQ(FWindow->Notebook1->ActivePage(), QStringLiteral("real"));
    EXPECT_FALSE(Action("menNews")->isChecked());
}

// "退出" ends the program: it runs in a process of its own (this test program again, running
// only the test below), whose event loop the menu ends after the window has closed.
TEST(MenuExit, ExitClosesTheWindowAndEndsTheProgram) {
    playerfixture::PlayerFolder folder;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QOLBY_MENUS_EXIT_FOLDER"), QString::fromStdString(folder.Folder()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MenuExit.Child")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    // Closed as a close does: the settings were saved.
    EXPECT_EQ(TIniFile(folder.File("config.sys")).ReadString("Channel", "readnew", ""), "0");
}

TEST(MenuExit, Child) {
    const QString folder = qEnvironmentVariable("QOLBY_MENUS_EXIT_FOLDER");
    if (folder.isEmpty()) GTEST_SKIP() << "run by ExitClosesTheWindowAndEndsTheProgram";
    playerfixture::PrepareSession();
    auto* window = new TfrmChannel(std::string(), folder.toStdString());
    window->show();
    window->menCycleNews->setChecked(false);
    // The user opens "文件" and clicks "退出" while the program runs its event loop.
    QMenuBar* bar = window->menuBar();
    int step = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (step == 0 && window->isVisible()) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(window->menFile->menuAction()).center());
            step = 1;
        } else if (step == 1 && window->menFile->isVisible()) {
            step = 2;
            QTest::mouseClick(window->menFile, Qt::LeftButton, {}, window->menFile->actionGeometry(window->N19).center());
        }
    });
    user.start(50);
    QTimer::singleShot(30000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(step, 2);
    EXPECT_TRUE(window->FClosing);
    EXPECT_FALSE(window->isVisible());
    delete window;
}

} // namespace

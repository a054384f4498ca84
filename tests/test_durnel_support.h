// Fixtures of the disk search tool's suites: answering modal dialogs, fake drives, file trees.
#pragma once

#include "disksearch/searchDisk.h"
#include "disksearch/searchDisk2.h"
#include "mediasearch/openpath.h"
#include "platform/drives.h"

#include "testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace durneltest {

namespace fs = std::filesystem;

// Answers the modal dialogs that come up, one queued action per dialog, in order. A dialog for
// which no action is queued (or that an action leaves open) is rejected and counted, so a test
// never waits on a dialog.
class TModalAnswerer : public QObject {
public:
    using TAction = std::function<void(QWidget*)>;

    TModalAnswerer() {
        connect(&FTimer, &QTimer::timeout, this, &TModalAnswerer::Tick);
        FTimer.start(2);
    }

    void Expect(TAction action) { FActions.push_back(std::move(action)); }
    int Unexpected() const { return FUnexpected; }
    std::size_t Pending() const { return FActions.size(); }
    // "title|text" of every message box and "picker|title" of every folder picker seen.
    const std::vector<std::string>& Seen() const { return FSeen; }

    // Chooses the folder in the picker and clicks "确定".
    static TAction Pick(const std::string& folder) {
        return [folder](QWidget* w) {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
            ASSERT_NE(picker, nullptr) << "expected the folder picker";
            EXPECT_TRUE(picker->SelectPath(QString::fromStdString(folder))) << folder;
            picker->FlatButton1->click();
        };
    }
    // Clicks "取消" in the picker.
    static TAction CancelPicker() {
        return [](QWidget* w) {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
            ASSERT_NE(picker, nullptr) << "expected the folder picker";
            picker->FlatButton2->click();
        };
    }
    // Clicks a button of a message box.
    static TAction Press(QMessageBox::StandardButton button) {
        return [button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            ASSERT_NE(box->button(button), nullptr);
            box->button(button)->click();
        };
    }

private:
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            FSeen.push_back((box->windowTitle() + "|" + box->text()).toStdString());
        else
            FSeen.push_back(("picker|" + w->windowTitle()).toStdString());
        if (!FActions.empty()) {
            const TAction action = std::move(FActions.front());
            FActions.pop_front();
            action(w);
        }
        if (QApplication::activeModalWidget() == w && w->isVisible()) {
            ++FUnexpected;
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        }
    }

    QTimer FTimer;
    std::deque<TAction> FActions;
    std::vector<std::string> FSeen;
    int FUnexpected = 0;
};

// Catches what the tool hands to the system to open (file addresses), instead of opening it.
class TOpenCatcher : public QObject {
    Q_OBJECT
public:
    TOpenCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~TOpenCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<std::string> Opened;

public slots:
    void Open(const QUrl& url) { Opened.push_back(url.toLocalFile().toStdString()); }
};

inline void MakeFile(const fs::path& file, std::uintmax_t size = 0) {
    fs::create_directories(file.parent_path());
    testutil::WriteAll(file.string(), "");
    if (size > 0) fs::resize_file(file, size); // sparse
}

// A fake sysfs with a fixed disk "sdq" (partitions sdq1..sdq4) and a removable disk "sdr"
// (partition sdr1), and a mount table over it. Mount points are folders of the fixture.
class TFakeDrives {
public:
    explicit TFakeDrives(const fs::path& root) : FRoot(root) {
        fs::create_directories(root / "sys/block/sdq");
        testutil::WriteAll((root / "sys/block/sdq/removable").string(), "0\n");
        for (int i = 1; i <= 4; ++i)
            fs::create_directories(root / ("sys/block/sdq/sdq" + std::to_string(i)));
        fs::create_directories(root / "sys/block/sdr/sdr1");
        testutil::WriteAll((root / "sys/block/sdr/removable").string(), "1\n");
    }
    ~TFakeDrives() { drives::ResetSources(); }

    // Adds a mount of the device ("sdq1", "sdr1", "proc") on a new folder, which is returned.
    std::string Mount(const std::string& device, const std::string& folder,
                      const std::string& fsType = "ext4") {
        const fs::path point = FRoot / folder;
        fs::create_directories(point);
        const std::string dev = device == "proc" ? "proc" : "/dev/" + device;
        FTable += dev + " " + point.string() + " " + fsType + " rw 0 0\n";
        testutil::WriteAll((FRoot / "mounts").string(), FTable);
        drives::SetSourcesForTesting({(FRoot / "mounts").string(), (FRoot / "sys").string()});
        return point.string();
    }

private:
    fs::path FRoot;
    std::string FTable;
};

// A shown main window of the tool over fake drives.
class TDurnelFixture : public ::testing::Test {
protected:
    void CreateWindow() {
        Form = std::make_unique<TfrmSDisk>();
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Fam = Form->famSearchDisk;
    }
    void TearDown() override {
        Form.reset();
        QApplication::processEvents();
    }

    // Chooses the location by its text and runs "开始搜索" to its end.
    void SearchAt(const std::string& location) {
        const int index = Fam->cbxDrivers->findText(QString::fromStdString(location));
        ASSERT_GE(index, 0) << location;
        Fam->cbxDrivers->setCurrentIndex(index);
        Fam->btnSearchStart->click();
        ASSERT_FALSE(Fam->Busy());
    }

    // The found files as paths relative to `base` (the order of finding kept).
    std::vector<std::string> Found(const std::string& base) const {
        std::vector<std::string> out;
        for (const TDiskResult& r : Fam->Results()) {
            const std::string full = r.Folder + r.Name;
            out.push_back(full.rfind(base + "/", 0) == 0 ? full.substr(base.size() + 1) : full);
        }
        return out;
    }
    std::set<std::string> FoundSet(const std::string& base) const {
        const std::vector<std::string> v = Found(base);
        return {v.begin(), v.end()};
    }

    // The texts of the table's rows, one "name|size|folder" per row.
    std::vector<std::string> TableRows() const {
        std::vector<std::string> rows;
        const TDiskRows* m = Fam->Rows();
        for (int r = 0; r < m->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < 3; ++c)
                row.append(c ? "|" : "").append(m->index(r, c).data().toString().toStdString());
            rows.push_back(row);
        }
        return rows;
    }

    testutil::TempDir Dir;
    TFakeDrives Drives{Dir.path()};
    std::unique_ptr<TfrmSDisk> Form;
    TfamSearchDisk* Fam = nullptr;
};

} // namespace durneltest

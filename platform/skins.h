// Skins of the suite's windows: Qt style sheets kept as ".skn" files in the folder "skins" of the
// program folder. The player chooses one from its menu; the media search tool and the disk media
// finder take the player's choice. Without a skin the windows keep the built-in (system) look.
//
// A control whose property "tag" is 99 keeps the system look under every skin, and so does
// everything inside it (the player's video area and status row, which draw their own colours).
// The skin engine marks every other control with the property "skinned" as it is polished, and
// each rule of a loaded sheet is narrowed to controls so marked.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <string>
#include <string_view>

class QWidget;

namespace progfiles {
class TProgramFiles;
}

namespace skins {

// The tag that keeps a control (and what it holds) out of the skin.
inline constexpr int kUnskinnedTag = 99;

// The player's skin menu: item name, caption (UTF-8) and file relative to the program folder.
struct TSkinItem {
    std::string_view Item;
    std::string_view Caption;
    std::string_view File;
};
inline constexpr std::array<TSkinItem, 8> kSkinItems = {{
    {"menSkin1", "WMP", "skins/skin0000.skn"},
    {"menSkin2", "MAC", "skins/macosNew.skn"},
    {"menSkin3", "眩目", "skins/skin0204.skn"},
    {"menSkin4", "灰色", "skins/mxskin18.skn"},
    {"menSkin5", "严谨", "skins/skin0004.skn"},
    {"menSkin6", "金属", "skins/skin0031.skn"},
    {"menSkin7", "朴实", "skins/skin0316.skn"},
    {"menSkin8", "平淡", "skins/skin0103.skn"},
}};

// The sheet with every rule narrowed to skinned controls (comments dropped). Rules whose
// selectors are already narrowed are left as they are.
QString ScopeSheet(const QString& sheet);

// The skin file the player chose, as a full name, for the suite's other programs; empty for the
// built-in look. From the player's settings in config.sys: the skin item it last chose
// ("skinMenu"/"name", written at once), else the skin it had loaded when it last closed
// ("Channel"/"skin").
std::string PlayerSkinFile(const progfiles::TProgramFiles& files);

// Whether `widget` is out of the skin (it or a control holding it tagged 99).
bool IsUnskinned(const QWidget* widget);

} // namespace skins

// The skin engine of one program: active from its creation with the built-in look; a loaded
// skin file covers every window of the program (menus, tool bars, lists, trees, tables, tabs,
// edits, buttons, panels, group boxes, status bars, progress and scroll bars, dialogs).
class TSkinData : public QObject {
    Q_OBJECT
public:
    explicit TSkinData(QObject* parent = nullptr);
    ~TSkinData() override;

    // Loads a skin file (a full name). False when it cannot be read or is empty: the look stays
    // as it was.
    bool LoadFromFile(const std::string& fileName);
    // Back to the built-in look.
    void UseBuiltInSkin();
    // The full name of the skin file loaded; empty for the built-in look.
    const std::string& SkinFile() const { return FSkinFile; }
    // Draws a window again after its size or flags changed.
    void RepaintWindow(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply(const QString& sheet);
    std::string FSkinFile;
};

#include "accessible_names.h"

#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace kelvarro {

namespace {

struct AccessibleName {
    const char* objectName;
    const char* name;
};

// The captions of the labels beside the controls, or the design's gloss.
constexpr AccessibleName kNames[] = {
    {"MainTab_Select", "メインページ"},
    {"SubTab_Select", "変換ツール"},
    {"Obj_CPU_Res_Input_UD", "レジスタ・パラメータ値"},
    {"FileList_Tree", "ファイル一覧"},
    {"WorkList", "処理リスト"},
    {"JPG_Quality_Slider", "JPEG画質"},
    {"WorkGrfProgress", "画像変換の進行状況"},
    {"MusicFileName", "変換するファイル"},
    {"WorkMusicProgress", "音楽変換の進行状況"},
    {"WorkCompressProgress", "圧縮の進行状況"},
    {"PassFileName", "暗号化するファイル"},
    {"PasswordKey_0", "開錠パスワード"},
    {"PasswordKey_1", "開錠パスワード（確認）"},
    {"MusicDrive", "ドライブ"},
    {"MusicDir", "フォルダ"},
    {"MusicFileList", "曲ファイル"},
    {"MusicBack", "前の曲"},
    {"MusicNext", "次の曲"},
    {"MusicPositionSlider", "再生位置"},
};

}  // namespace

void nameControlsForAssistiveTechnology(QWidget& window) {
    for (const AccessibleName& entry : kNames) {
        const QString objectName = QString::fromLatin1(entry.objectName);
        for (QWidget* control : window.findChildren<QWidget*>(objectName)) {
            control->setAccessibleName(QString::fromUtf8(entry.name));
            // A tab control's bar is what takes the focus.
            if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
                tabs->tabBar()->setAccessibleName(QString::fromUtf8(entry.name));
            }
        }
    }
}

}  // namespace kelvarro

#include "accessible_names.h"

#include <QLabel>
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
    {"MP3_Mode_Combo", "MP3 の音質"},
    {"AAC_Bitrate_Combo", "AAC のビットレート"},
    {"Opus_Bitrate_Combo", "Opus のビットレート"},
    {"FLAC_Level_Slider", "FLAC の圧縮レベル"},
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
    {"MusicVolumeSlider", "音量"},
};

enum class Tie {
    // The caption labels a control that takes the focus: its buddy, which
    // Qt reports as the Label/Labelled relation pair.
    Label,
    // The caption names a read-only value: related to it, and the value's
    // description, so the value is read with what it is.
    Value,
    // A note on a control, added to its description.
    Note,
};

struct CaptionTie {
    const char* caption;  // a label, or a control whose accessible name captions
    const char* target;   // found beside the caption, in its frame or page
    Tie tie;
};

constexpr CaptionTie kTies[] = {
    {"Obj_CPU_Type_Label", "Obj_CPU_Type", Tie::Value},
    {"Obj_CPU_ID_Label", "Obj_CPU_ID", Tie::Value},
    {"Obj_CPU_ID_Help", "Obj_CPU_ID", Tie::Note},
    {"Obj_CPU_MMX_Label", "Obj_CPU_MMX", Tie::Value},
    {"Obj_CPU_Serial_Label", "Obj_CPU_Serial", Tie::Value},
    {"Obj_CPU_Speed_Label", "Obj_CPU_Speed", Tie::Value},
    {"Obj_CPU_Res_Input_Label", "Obj_CPU_Res_Input_UD", Tie::Label},
    {"Obj_CPU_Res_Input_Label", "Obj_CPU_Res_Input", Tie::Value},
    {"Obj_CPU_Res_Input_Help", "Obj_CPU_Res_Input_UD", Tie::Note},
    {"Label4", "Obj_CPU_Res_EAX", Tie::Value},
    {"Label6", "Obj_CPU_Res_EBX", Tie::Value},
    {"Label9", "Obj_CPU_Res_ECX", Tie::Value},
    {"Label11", "Obj_CPU_Res_EDX", Tie::Value},
    {"JPG_Quality_Slider", "JPG_Quality_Label", Tie::Value},
    {"JPG_Quality_Memo", "JPG_Quality_Slider", Tie::Note},
    {"WEBP_Quality_Slider", "WEBP_Quality_Label", Tie::Value},
    {"WEBP_Quality_Memo", "WEBP_Quality_Slider", Tie::Note},
    {"AVIF_Quality_Slider", "AVIF_Quality_Label", Tie::Value},
    {"AVIF_Quality_Memo", "AVIF_Quality_Slider", Tie::Note},
    {"FLAC_Level_Slider", "FLAC_Level_Label", Tie::Value},
    {"FLAC_Level_Memo", "FLAC_Level_Slider", Tie::Note},
    {"WMA_Bitrate_Label", "MusicType_0", Tie::Note},
    {"MusicLabel", "MusicFileName", Tie::Note},
    {"CompressLabel", "StartCompressButton", Tie::Note},
    {"PassFileNameLavel", "PassFileName", Tie::Note},
    {"PasswordKeyLabel", "PasswordKey_0", Tie::Label},
    {"Label1", "PasswordKey_1", Tie::Label},
    {"Label2", "PasswordKey_0", Tie::Note},
    {"MusicDrive_Label", "MusicDrive", Tie::Label},
    {"MusicVolume_Label", "MusicVolumeSlider", Tie::Label},
    {"MusicInfo_Name_Label", "MusicInfo_Name", Tie::Value},
    {"MusicInfo_Artist_Label", "MusicInfo_Artist", Tie::Value},
    {"MusicInfo_Albam_Label", "MusicInfo_Albam", Tie::Value},
    {"MusicNowSec_Label", "MusicNowSec", Tie::Value},
    {"MusicAllSec_Label", "MusicAllSec", Tie::Value},
};

// What a caption says, without the colon that ends a visible caption.
QString captionText(const QWidget& caption) {
    const auto* label = qobject_cast<const QLabel*>(&caption);
    QString text = label != nullptr ? label->text() : caption.accessibleName();
    while (text.endsWith(QChar(0xFF1A)) || text.endsWith(QLatin1Char(':'))) {
        text.chop(1);
    }
    return text.trimmed();
}

void addDescription(QWidget& target, const QString& text) {
    const QString description = target.accessibleDescription();
    if (text.isEmpty() || description.contains(text)) {
        return;
    }
    target.setAccessibleDescription(description.isEmpty() ? text
                                                          : description + QLatin1Char(' ') + text);
}

// The target nearest the caption: the same names recur on other pages.
QWidget* targetBeside(const QWidget& caption, const QString& targetName) {
    for (QWidget* scope = caption.parentWidget(); scope != nullptr; scope = scope->parentWidget()) {
        if (auto* target = scope->findChild<QWidget*>(targetName)) {
            return target;
        }
    }
    return nullptr;
}

void tieCaptions(QWidget& window) {
    for (const CaptionTie& entry : kTies) {
        const QString captionName = QString::fromLatin1(entry.caption);
        const QString targetName = QString::fromLatin1(entry.target);
        for (QWidget* caption : window.findChildren<QWidget*>(captionName)) {
            QWidget* target = targetBeside(*caption, targetName);
            if (target == nullptr) {
                continue;
            }
            auto* label = qobject_cast<QLabel*>(caption);
            switch (entry.tie) {
                case Tie::Label:
                    if (label != nullptr) {
                        label->setBuddy(target);
                    }
                    break;
                case Tie::Value:
                    // A caption that labels a control stays that control's label.
                    if (label != nullptr && label->buddy() == nullptr) {
                        label->setBuddy(target);
                    }
                    addDescription(*target, captionText(*caption));
                    break;
                case Tie::Note:
                    addDescription(*target, captionText(*caption));
                    break;
            }
        }
    }
}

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
    tieCaptions(window);
}

}  // namespace kelvarro

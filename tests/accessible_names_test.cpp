// What assistive technology learns about captions and values, read through
// Qt's accessibility interfaces as the platform bridge reads them.
#include "window/accessible_names.h"
#include "player/player_page.h"
#include "support/app_fixture.h"
#include "window/main_form.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Builds a started main window over a fresh application context. `app` is declared before `window`
// so that `app.context` exists when the window is constructed. Members are set up in the order
// they are declared, not in initializer order.
struct WindowFixture {
    AppFixture app;
    MainForm window{app.context, {}};

    WindowFixture() { EXPECT_TRUE(window.startUp()); }
    // Looks a widget up by object name and returns its accessibility interface. A missing widget
    // is recorded as a non-fatal failure carrying its name, and null is returned, so callers must
    // check the result before using it.
    QAccessibleInterface* accessible(const char* name) {
        QWidget* widget = window.findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    }
};

// Whether relations() of from, for relation, names to.
bool related(QAccessibleInterface* from, QAccessible::Relation relation, QAccessibleInterface* to) {
    // Each relation comes back as a pair of interface and flags. A match needs the flags to equal
    // `relation` exactly, so a pair carrying combined flags would not count.
    for (const auto& [other, kind] : from->relations(relation)) {
        if (other == to && kind == relation) {
            return true;
        }
    }
    return false;
}

// Each caption/target pair is checked in both directions. The target must list the caption under
// Label, and the caption must list the target under Labelled.
TEST(AccessibleNames, CaptionsLabelTheControlsAndValuesBesideThem) {
    WindowFixture f;
    const struct {
        const char* caption;
        const char* target;
    } ties[] = {
        {"Obj_CPU_Type_Label", "Obj_CPU_Type"},
        {"Obj_CPU_Speed_Label", "Obj_CPU_Speed"},
        {"Obj_CPU_Res_Input_Label", "Obj_CPU_Res_Input_UD"},
        {"Label4", "Obj_CPU_Res_EAX"},
        {"Label11", "Obj_CPU_Res_EDX"},
        {"PasswordKeyLabel", "PasswordKey_0"},
        {"Label1", "PasswordKey_1"},
        {"CompressPasswordLabel", "CompressPassword_0"},
        {"CompressPasswordConfirmLabel", "CompressPassword_1"},
        {"MusicDrive_Label", "MusicDrive"},
        {"MusicVolume_Label", "MusicVolumeSlider"},
        {"MusicInfo_Name_Label", "MusicInfo_Name"},
        {"MusicInfo_Albam_Label", "MusicInfo_Albam"},
        {"MusicNowSec_Label", "MusicNowSec"},
        {"MusicAllSec_Label", "MusicAllSec"},
    };
    for (const auto& tie : ties) {
        QAccessibleInterface* caption = f.accessible(tie.caption);
        QAccessibleInterface* target = f.accessible(tie.target);
        // A fatal assert is used here because `related` dereferences the interface it is given.
        ASSERT_TRUE(caption && target);
        EXPECT_TRUE(related(target, QAccessible::Label, caption))
            << tie.caption << " labels " << tie.target;
        EXPECT_TRUE(related(caption, QAccessible::Labelled, target))
            << tie.target << " is labelled by " << tie.caption;
    }
}

TEST(AccessibleNames, ValuesAreReadWithTheirCaptionsAndNotesWithTheirControls) {
    WindowFixture f;
    const struct {
        const char* target;
        const char* description;
    } cases[] = {
        {"Obj_CPU_Type", "CPU種類"},
        {"Obj_CPU_ID",
         "プロセッサシグネチャ （タイプ・ファミリコード・モデル番号・ステッピングID）"},
        {"Obj_CPU_Res_Input", "レジスタ・パラメータ値"},
        {"Obj_CPU_Res_Input_UD", "（0～3）"},
        {"Obj_CPU_Res_ECX", "ECX"},
        {"JPG_Quality_Label", "JPEG画質"},
        {"JPG_Quality_Slider", "(低画質) 1～100 (高画質)"},
        {"FLAC_Level_Slider", "(高速) 0～8 (高圧縮)"},
        {"MusicType_0", "128kbps"},
        {"MusicInfo_Artist", "ｱｰﾃｨｽﾄ"},
        {"MusicAllSec", "演奏時間"},
        {"CompressPassword_0",
         "パスワードを入れると AES-256 で暗号化します。7-Zip や最近の解凍ソフトで開けます。"
         "空欄なら暗号化しません。"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* target = f.accessible(c.target);
        ASSERT_NE(target, nullptr);
        // Expected descriptions are UTF-8 literals, decoded before comparing so that the Japanese
        // text matches QString's contents.
        EXPECT_EQ(target->text(QAccessible::Description), QString::fromUtf8(c.description))
            << c.target;
    }

    // A value's name is the value itself, current as it changes.
    f.window.findChild<QSlider*>("JPG_Quality_Slider")->setValue(60);
    // The label beside the slider takes its name from the slider's current value. After
    // `setValue(60)` it reads "60", while the register input, left untouched, still reads "0".
    EXPECT_EQ(f.accessible("JPG_Quality_Label")->text(QAccessible::Name), "60");
    EXPECT_EQ(f.accessible("Obj_CPU_Res_Input")->text(QAccessible::Name), "0");

    // Naming the window again adds nothing twice.
    nameControlsForAssistiveTechnology(f.window);
    // After naming runs a second time the description is still exactly the single caption text. A
    // second pass that appended would fail this equality.
    EXPECT_EQ(f.accessible("MusicAllSec")->text(QAccessible::Description), "演奏時間");
}

TEST(AccessibleNames, TheDriveListIsAnnouncedByTheDriveItShows) {
    WindowFixture f;
    auto* drive = f.window.findChild<QComboBox*>("MusicDrive");
    ASSERT_NE(drive, nullptr);
    // Two entries at least are needed so that switching folders really changes the current item.
    ASSERT_GE(drive->count(), 2) << "the root and the home folder";
    QAccessibleInterface* accessible = f.accessible("MusicDrive");
    // Home is set first and root second, so each step moves the selection away from the previous
    // one. The accessible Name and Value must follow the combo's current text each time.
    for (const QString& folder : {QDir::homePath(), QStringLiteral("/")}) {
        f.window.playerPage()->setFolder(folder);
        EXPECT_EQ(drive->currentText(), folder);
        EXPECT_EQ(accessible->text(QAccessible::Name), folder);
        EXPECT_EQ(accessible->text(QAccessible::Value), folder);
    }
    EXPECT_TRUE(related(accessible, QAccessible::Label, f.accessible("MusicDrive_Label")));
    // The caption's own accessible name is its visible text, and the volume slider is named by the
    // word itself.
    EXPECT_EQ(f.accessible("MusicDrive_Label")->text(QAccessible::Name), "ドライブ");
    EXPECT_EQ(f.accessible("MusicVolumeSlider")->text(QAccessible::Name), "音量");
}

}  // namespace
}  // namespace kelvarro

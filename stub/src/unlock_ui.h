#pragma once

#include "common/shown_text.h"

#include <string>

namespace sfxstub {

enum class MessageIcon { Exclamation, Stop, Information };

// Everything the unlock flow asks or tells the user. The window UI and the
// terminal UI implement it; tests use a scripted fake.
class UnlockUi {
public:
    virtual ~UnlockUi() = default;
    // Fills `password` and returns true on OK; false on Cancel or close.
    virtual bool askPassword(std::string& password) = 0;
    // The overwrite question for `name`; true on OK.
    virtual bool askOverwrite(const std::string& name) = 0;
    // An error box titled "エラー" with a single OK button.
    virtual void showError(const std::string& text, MessageIcon icon) = 0;
    // The progress window: opened, advanced to 10..100, closed.
    virtual void progressStarted() = 0;
    virtual void progressAdvanced(int value) = 0;
    virtual void progressFinished() = 0;
};

namespace texts {
inline constexpr const char* kPasswordTitle = "パスワードの入力";
inline constexpr const char* kProgressTitle = "ファイルを複合化中・・・";
inline constexpr const char* kErrorTitle = "エラー";
inline constexpr const char* kConfirmTitle = "確認";
inline constexpr const char* kOverwriteQuestion = "このファイルは既に存在します。上書きしますか？";
inline constexpr const char* kWrongPassword = "パスワードが間違っています。";
inline constexpr const char* kCannotVerify = "パスワードを認証出来ません。";
inline constexpr const char* kNoMemory = "メモリが不足しています。";
inline constexpr const char* kDamaged = "ファイルが壊れています。";
inline constexpr const char* kInvalid = "ファイルが不正です。";
inline constexpr const char* kCannotCreate = "ファイルが作成できません。";
inline constexpr const char* kAppeared =
    "復元中に同じ名前のファイルが作られたため、復元を中止しました。"
    "そのファイルは変更していません。";
}  // namespace texts

// "<name>\n<question>", as the overwrite box shows it; the name escaped.
inline std::string overwriteText(const std::string& name) {
    return common::shownText(name) + "\n" + texts::kOverwriteQuestion;
}

}  // namespace sfxstub

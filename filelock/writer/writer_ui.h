#pragma once

#include <functional>
#include <string>
#include <utility>

namespace zant {

// The library's only dialogue with the user: the overwrite question and the
// progress window, of a lock or of a restore. It never shows error messages.
class WriterUi {
public:
    virtual ~WriterUi() = default;
    // The caller's own stop request (its window closing, say), asked beside
    // the progress window's 中止 button.
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    // True once the user or the caller asked the run to stop. Asked from
    // the thread that runs the lock.
    bool stopRequested() const { return userStopped() || (m_stopCheck && m_stopCheck()); }
    // True when the user agreed to replace `outputPath`.
    virtual bool askOverwrite(const std::string& outputPath) = 0;
    virtual void progressStarted() = 0;
    // 10, 20, ..., 100; lets the caller's windows repaint.
    virtual void progressAdvanced(int value) = 0;
    virtual void progressFinished() = 0;

protected:
    // The progress window's 中止 button was pressed.
    virtual bool userStopped() const { return false; }

private:
    std::function<bool()> m_stopCheck;
};

// For processes without a QApplication: no windows, and an existing output
// is never replaced unasked.
class HeadlessWriterUi : public WriterUi {
public:
    bool askOverwrite(const std::string&) override { return false; }
    void progressStarted() override {}
    void progressAdvanced(int) override {}
    void progressFinished() override {}
};

namespace texts {
inline constexpr const char* kConfirmTitle = "確認";
inline constexpr const char* kOverwriteQuestion = "このファイルは既に存在します。上書きしますか？";
inline constexpr const char* kProgressTitle = "ファイルを暗号化中・・・";
inline constexpr const char* kProgressName = "暗号化の進行状況";
inline constexpr const char* kRestoreTitle = "ファイルを復元中・・・";
inline constexpr const char* kRestoreName = "復元の進行状況";
inline constexpr const char* kStop = "中止";
inline constexpr const char* kStopping = "中止中…";
}  // namespace texts

}  // namespace zant

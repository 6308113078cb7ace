#pragma once

#include "writer_ui.h"

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

class QWidget;

namespace zant {

class ProgressDialog;

// The overwrite question and the progress window in Qt, owned by `owner`.
// Widgets live on the GUI thread: when the lock runs on another thread every
// call is carried over and waited for.
class QtWriterUi : public WriterUi {
public:
    enum class Run { Lock, Restore };
    // `run` picks the progress window's title.
    explicit QtWriterUi(QWidget* owner, Run run = Run::Lock);
    ~QtWriterUi() override;

    // True when the process runs a QApplication (widgets can be shown).
    static bool available();

    bool askOverwrite(const std::string& outputPath) override;
    void progressStarted() override;
    void progressAdvanced(int value) override;
    void progressFinished() override;

protected:
    bool userStopped() const override { return m_userStopped->load(); }

private:
    void onGuiThread(const std::function<void()>& work);
    static void letGuiRun();

    QPointer<QWidget> m_owner;
    Run m_run;
    std::unique_ptr<ProgressDialog> m_progress;
    // Set on the GUI thread by the window's 中止 button, read by the run.
    std::shared_ptr<std::atomic<bool>> m_userStopped = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zant

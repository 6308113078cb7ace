#include "qt_writer_ui.h"

#include "progress_dialog.h"

#include "common/shown_text.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace zant {

QtWriterUi::QtWriterUi(QWidget* owner, Run run) : m_owner(owner), m_run(run) {}

QtWriterUi::~QtWriterUi() {
    if (m_progress)
        progressFinished();
}

bool QtWriterUi::available() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void QtWriterUi::onGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

void QtWriterUi::letGuiRun() {
    // A caller that runs the lock on its GUI thread holds that thread for the
    // whole run: let its windows and timers go on. From any other thread the
    // GUI thread's own event loop paints the dialog.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

bool QtWriterUi::askOverwrite(const std::string& outputPath) {
    bool agreed = false;
    onGuiThread([&] {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(texts::kConfirmTitle),
                        // The path may hold a name from inside a locked file.
                        QString::fromStdString(common::shownText(outputPath)) + QLatin1Char('\n') +
                            QString::fromUtf8(texts::kOverwriteQuestion),
                        QMessageBox::Ok | QMessageBox::Cancel, m_owner.data());
        box.setObjectName(QStringLiteral("ZantOverwriteQuestion"));
        box.setDefaultButton(QMessageBox::Ok);
        agreed = box.exec() == QMessageBox::Ok;
    });
    return agreed;
}

void QtWriterUi::progressStarted() {
    onGuiThread([&] {
        if (m_run == Run::Restore)
            m_progress = std::make_unique<ProgressDialog>(m_owner.data(),
                                                          QString::fromUtf8(texts::kRestoreTitle),
                                                          QString::fromUtf8(texts::kRestoreName));
        else
            m_progress = std::make_unique<ProgressDialog>(m_owner.data());
        m_progress->onStop([stopped = m_userStopped] { stopped->store(true); });
        m_progress->show();
    });
    letGuiRun();
}

void QtWriterUi::progressAdvanced(int value) {
    onGuiThread([&] {
        if (!m_progress)
            return;
        m_progress->setValue(value);
    });
    letGuiRun();
}

void QtWriterUi::progressFinished() {
    onGuiThread([&] {
        if (!m_progress)
            return;
        m_progress->finish();
        m_progress.reset();
    });
    letGuiRun();
}

}  // namespace zant

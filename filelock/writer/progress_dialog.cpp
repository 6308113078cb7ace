/*
 * Builds the modal progress window and handles its one stop request. The 中止 button and Escape both
 * lead to askStop, which acts only once: it disables the button, shows the stopping text and calls
 * the callback set by onStop. setValue moves the bar and shows "N/100" until a stop is asked, and
 * after that the label keeps the stopping text. Close requests are ignored unless finish() set the
 * finishing flag first.
 */
#include "progress_dialog.h"

#include "writer_ui.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace zant {

// These window flags give a title bar with no close button.
ProgressDialog::ProgressDialog(QWidget* owner, const QString& title, const QString& barName)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_bar(new QProgressBar(this)),
      m_label(new QLabel(QStringLiteral("0/100"), this)),
      m_stopButton(new QPushButton(QString::fromUtf8(texts::kStop), this)) {
    setObjectName(QStringLiteral("ZantProgress"));
    setWindowTitle(title.isEmpty() ? QString::fromUtf8(texts::kProgressTitle) : title);
    setModal(true);
    // 187 x 43 dialog units: bar at (8, 11) 172 x 13, label at (146, 30) 34 x 9.
    // Below them, the 中止 button.
    setFixedSize(281, 104);
    m_bar->setObjectName(QStringLiteral("ProgressBar"));
    m_bar->setAccessibleName(barName.isEmpty() ? QString::fromUtf8(texts::kProgressName) : barName);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setGeometry(12, 18, 258, 21);
    m_label->setObjectName(QStringLiteral("ProgressLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setGeometry(209, 47, 61, 18);
    m_stopButton->setObjectName(QStringLiteral("StopButton"));
    m_stopButton->setGeometry(190, 70, 80, 26);
    connect(m_stopButton, &QPushButton::clicked, this, &ProgressDialog::askStop);
}

void ProgressDialog::askStop() {
    // A second click or Escape does nothing, so the stop callback runs at most once.
    if (m_stopAsked)
        return;
    m_stopAsked = true;
    m_stopButton->setEnabled(false);
    m_label->setText(QString::fromUtf8(texts::kStopping));
    if (m_stop)
        m_stop();
}

void ProgressDialog::setValue(int value) {
    m_bar->setValue(value);
    // After a stop the bar still moves, but the label is not overwritten.
    if (!m_stopAsked)
        m_label->setText(QStringLiteral("%1/100").arg(value));
}

int ProgressDialog::value() const {
    return m_bar->value();
}

QString ProgressDialog::labelText() const {
    return m_label->text();
}

void ProgressDialog::finish() {
    // The flag is set before close() so that closeEvent accepts this close.
    m_finishing = true;
    close();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // Only the run itself ends the window.
    if (m_finishing)
        event->accept();
    else
        event->ignore();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog would reject on Escape: here it asks the run to stop.
        askStop();
        return;
    }
    // Every key other than Escape keeps the dialog's usual handling.
    QDialog::keyPressEvent(event);
}

}  // namespace zant

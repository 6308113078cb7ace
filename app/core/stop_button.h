#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace kelvarro {

// The 中止 button beside a job's progress bar. It is enabled only while the
// page's job runs (startBusyJob enables it); a click or Esc then asks the
// job to stop, and the button greys out until the job has ended.
QPushButton* makeStopButton(QWidget* parent, const QString& objectName);

}  // namespace kelvarro

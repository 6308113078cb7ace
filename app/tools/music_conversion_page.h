#pragma once

#include "core/app_context.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kelvarro {

// Tool page 1: WAV to WMA conversion of the picked file.
class MusicConversionPage : public QWidget {
    Q_OBJECT
public:
    explicit MusicConversionPage(AppContext& context, QWidget* parent = nullptr);

    // The selected-file box; writing it runs the box's change rule.
    void setMusicFileName(const QString& path);
    QString musicFileName() const;

private:
    void onMusicFileNameChanged(const QString& text);

    AppContext& m_context;
    QRadioButton* m_musicType[3] = {};
    QLineEdit* m_musicFileName = nullptr;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer* m_timer2 = nullptr;
};

}  // namespace kelvarro

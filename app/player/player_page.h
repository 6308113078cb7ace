#pragma once

#include "core/app_context.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;

namespace kelvarro {

// Main page 2: the MP3/WAV player with its drive, folder and file lists.
class PlayerPage : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPage(AppContext& context, QWidget* parent = nullptr);

private:
    QWidget* buildBrowser();
    QWidget* buildTransport();

    AppContext& m_context;
    QComboBox* m_drive = nullptr;
    QListWidget* m_dir = nullptr;
    QListWidget* m_files = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QSlider* m_position = nullptr;
    QLabel* m_nowSec = nullptr;
    QLabel* m_allSec = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_artist = nullptr;
    QLabel* m_album = nullptr;
    QTimer* m_timer1 = nullptr;
};

}  // namespace kelvarro

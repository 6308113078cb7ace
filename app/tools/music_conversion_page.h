#pragma once

#include "core/app_context.h"

#include <QWidget>

#include "tools/wma_options.h"

#include <daskoro.h>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace kelvarro {

class BusyScope;
class EncoderLibrary;
class OutputFolderRow;
class PlayerControl;

// Tool page 1: conversion of the picked music file into WMA (WAV through the
// WMA writer, other inputs through the transcoder), MP3, AAC, Opus or FLAC.
class MusicConversionPage : public QWidget {
    Q_OBJECT
public:
    // A null library leaves the page inert (tests of other pages).
    MusicConversionPage(AppContext& context, EncoderLibrary* library, PlayerControl* player,
                        QWidget* parent = nullptr);
    ~MusicConversionPage() override;

    // Enables the option controls of the selected output kind only.
    void applyMusicOptions();
    // What the option controls say now.
    MusicOutputOptions readOptions() const;

    // StartMusic: asks, stops the player if need be, opens and starts the encoding.
    void onStartClicked();
    // Timer2: follows the encoding and reports its end.
    void onTimer2();

    // Opens the encoding with trimmed texts; non-zero when opened.
    int16_t OpenWmaEncoding(const QString& source, const QString& output, EncodeInfo& info,
                            WmaOptions& options);

    // The selected-file box; writing it runs the box's change rule.
    void setMusicFileName(const QString& path);
    QString musicFileName() const;

    // An encoding runs; stopEncoding() asks it to end without a file.
    bool isEncoding() const;
    void stopEncoding();

private:
    void onMusicFileNameChanged(const QString& text);

    void startEncoding();
    // Any other pair: the transcoder on a job, reported when it ends.
    void startTranscoding();
    void restoreOptions();
    void rememberOptions() const;

    AppContext& m_context;
    EncoderLibrary* m_library;
    PlayerControl* m_player;
    EncodeInfo m_encodeInfo{};
    int m_progressShift = 0;  // bytes to progress units: shifted right by this
    std::unique_ptr<BusyScope> m_busy;
    QRadioButton* m_musicType[kMusicKindCount] = {};
    QLabel* m_wmaBitrateLabel = nullptr;
    QComboBox* m_mp3Mode = nullptr;
    QComboBox* m_aacBitrate = nullptr;
    QComboBox* m_opusBitrate = nullptr;
    QSlider* m_flacLevel = nullptr;
    QLabel* m_flacLevelLabel = nullptr;
    QLabel* m_flacLevelMemo = nullptr;
    QLineEdit* m_musicFileName = nullptr;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
    OutputFolderRow* m_output = nullptr;
    QString m_outputFolder;  // of the encoding under way
    QTimer* m_timer2 = nullptr;
};

}  // namespace kelvarro

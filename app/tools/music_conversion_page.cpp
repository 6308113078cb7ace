/*
 * Builds the music conversion page and runs one conversion of the file named in the read-only box.
 * The radio buttons and per-kind controls feed readOptions(), which both the start path and the
 * settings store read. restoreOptions() fills the controls once, and rememberOptions() rewrites
 * the settings on each later change. On start, a WAV source bound for WMA goes to the WMA writer,
 * which onTimer2() polls through m_timer2 until it ends; every other pair runs the transcoder on a
 * busy job whose end callback reports. Both paths keep the output folder in m_outputFolder for the
 * closing message.
 */
#include "music_conversion_page.h"

#include "core/audio_formats.h"
#include "core/busy_job.h"
#include "core/busy_scope.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/path_functions.h"
#include "core/player_control.h"
#include "core/stop_button.h"
#include "core/widget_factory.h"
#include "libs/encoder_library.h"
#include "tools/output_folder_row.h"
#include "tools/wma_options.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace kelvarro {

namespace {
// Poll interval of the WMA writer, so the bar moves at most five times a second.
constexpr int kTimer2IntervalMs = 200;
const QString kProgramTitle = QStringLiteral("Kelvarro");
}  // namespace

// All controls are built before restoreOptions() and the remembering connections, which must come
// last so that restoring does not write settings.
MusicConversionPage::MusicConversionPage(AppContext& context, EncoderLibrary* library,
                                         PlayerControl* player, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library), m_player(player) {
    setObjectName(QStringLiteral("MusicConversionPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame = makeFrame(this, QStringLiteral("MusicFrame"), QStringLiteral("音楽変換パターン"));
    auto* grid = new QGridLayout(frame);
    const QString captions[kMusicKindCount] = {QStringLiteral("WMA"), QStringLiteral("MP3"),
                                               QStringLiteral("AAC (.m4a)"), QStringLiteral("Opus"),
                                               QStringLiteral("FLAC")};
    // Index i of m_musicType is MusicKind i, which readOptions() and restoreOptions() rely on;
    // clicked fires on user action only and refreshes which controls are enabled.
    for (int i = 0; i < kMusicKindCount; ++i) {
        m_musicType[i] = new QRadioButton(captions[i], frame);
        m_musicType[i]->setObjectName(arrayName(QStringLiteral("MusicType"), i));
        grid->addWidget(m_musicType[i], i, 0);
        connect(m_musicType[i], &QRadioButton::clicked, this,
                &MusicConversionPage::applyMusicOptions);
    }
    // Gives the group a checked button before restoreOptions() picks the stored one.
    m_musicType[0]->setChecked(true);

    // WAV goes through the WMA writer at its one designed rate; other inputs
    // are made to match it.
    m_wmaBitrateLabel =
        makeLabel(frame, QStringLiteral("WMA_Bitrate_Label"), QStringLiteral("128kbps"));
    grid->addWidget(m_wmaBitrateLabel, 0, 1);

    const auto addCombo = [&](const QString& name, int row) {
        auto* combo = new QComboBox(frame);
        combo->setObjectName(name);
        grid->addWidget(combo, row, 1);
        return combo;
    };
    // Each MP3 entry carries a QPoint of bitrate and quality: VBR V2 holds (0, 2) and CBR 192kbps
    // holds (192, 0). readOptions() splits the point, and restoreOptions() finds the entry by the
    // same pair.
    m_mp3Mode = addCombo(QStringLiteral("MP3_Mode_Combo"), 1);
    for (int quality = 0; quality <= 9; ++quality) {
        m_mp3Mode->addItem(QStringLiteral("VBR V%1").arg(quality), QPoint(0, quality));
    }
    for (int rate : kMp3Bitrates) {
        m_mp3Mode->addItem(QStringLiteral("CBR %1kbps").arg(rate), QPoint(rate, 0));
    }
    m_aacBitrate = addCombo(QStringLiteral("AAC_Bitrate_Combo"), 2);
    for (int rate : kAacBitrates) {
        m_aacBitrate->addItem(QStringLiteral("%1kbps").arg(rate), rate);
    }
    m_opusBitrate = addCombo(QStringLiteral("Opus_Bitrate_Combo"), 3);
    for (int rate : kOpusBitrates) {
        m_opusBitrate->addItem(QStringLiteral("%1kbps").arg(rate), rate);
    }

    m_flacLevel = new QSlider(Qt::Horizontal, frame);
    m_flacLevel->setObjectName(QStringLiteral("FLAC_Level_Slider"));
    // Single and page steps of 1 let the keys move the level one at a time over 0 to 8.
    m_flacLevel->setRange(0, 8);
    m_flacLevel->setSingleStep(1);
    m_flacLevel->setPageStep(1);
    m_flacLevel->setMinimumWidth(160);
    grid->addWidget(m_flacLevel, 4, 1);
    m_flacLevelLabel = makeLabel(frame, QStringLiteral("FLAC_Level_Label"), QStringLiteral("5"));
    m_flacLevelLabel->setMinimumWidth(28);
    grid->addWidget(m_flacLevelLabel, 4, 2);
    m_flacLevelMemo =
        makeLabel(frame, QStringLiteral("FLAC_Level_Memo"), QStringLiteral("(高速) 0～8 (高圧縮)"));
    grid->addWidget(m_flacLevelMemo, 5, 1, 1, 2);
    // The number label follows the slider, including the value that restoreOptions() sets.
    connect(m_flacLevel, &QSlider::valueChanged, this,
            [this](int value) { m_flacLevelLabel->setText(QString::number(value)); });
    grid->setColumnStretch(3, 1);
    layout->addWidget(frame);

    layout->addWidget(
        makeLabel(this, QStringLiteral("MusicLabel"),
                  QStringLiteral("現在リストで選択されているファイルのみ変換します。")));
    // Read-only: the text comes in through setMusicFileName(), and each change goes to
    // onMusicFileNameChanged(), which gates the start button.
    m_musicFileName = new QLineEdit(this);
    m_musicFileName->setObjectName(QStringLiteral("MusicFileName"));
    m_musicFileName->setReadOnly(true);
    layout->addWidget(m_musicFileName);
    connect(m_musicFileName, &QLineEdit::textChanged, this,
            &MusicConversionPage::onMusicFileNameChanged);

    m_output =
        new OutputFolderRow(context.programFolder, ProgramFolder::kMusic, context.prompter, this);
    layout->addWidget(m_output);
    m_start = makeButton(this, QStringLiteral("StartMusic"), QStringLiteral("出力処理"));
    // Stays off until a music file name arrives.
    m_start->setEnabled(false);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    auto* progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkMusicProgress"));
    // A 0..1 range at 0 is the idle empty bar; the end of each job returns the bar to it.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    progressRow->addWidget(m_progress, 1);
    m_stop = makeStopButton(this, QStringLiteral("StopMusicButton"));
    connect(m_stop, &QPushButton::clicked, this, &MusicConversionPage::stopEncoding);
    progressRow->addWidget(m_stop);
    layout->addLayout(progressRow);
    layout->addStretch();

    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    connect(m_timer2, &QTimer::timeout, this, &MusicConversionPage::onTimer2);
    connect(m_start, &QPushButton::clicked, this, &MusicConversionPage::onStartClicked);

    // Restoring runs before the rememberOptions connections below; otherwise the first restored
    // control would save the other controls' not-yet-restored values. applyMusicOptions() follows
    // because setChecked() does not emit clicked.
    restoreOptions();
    applyMusicOptions();
    for (QRadioButton* type : m_musicType) {
        connect(type, &QRadioButton::toggled, this, &MusicConversionPage::rememberOptions);
    }
    for (QComboBox* combo : {m_mp3Mode, m_aacBitrate, m_opusBitrate}) {
        connect(combo, &QComboBox::currentIndexChanged, this,
                &MusicConversionPage::rememberOptions);
    }
    connect(m_flacLevel, &QSlider::valueChanged, this, &MusicConversionPage::rememberOptions);

    // Row by row: each kind, then its own option.
    const QList<QWidget*> tabOrder = {m_musicType[0], m_musicType[1], m_mp3Mode,     m_musicType[2],
                                      m_aacBitrate,   m_musicType[3], m_opusBitrate, m_musicType[4],
                                      m_flacLevel,    m_output,       m_start};
    // Chains each neighbouring pair, so focus moves in the list's order.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
}

void MusicConversionPage::applyMusicOptions() {
    const MusicKind kind = readOptions().kind;
    m_wmaBitrateLabel->setEnabled(kind == MusicKind::Wma);
    m_mp3Mode->setEnabled(kind == MusicKind::Mp3);
    m_aacBitrate->setEnabled(kind == MusicKind::Aac);
    m_opusBitrate->setEnabled(kind == MusicKind::Opus);
    // The FLAC slider, its number and its range memo switch on and off together.
    for (QWidget* control :
         {static_cast<QWidget*>(m_flacLevel), static_cast<QWidget*>(m_flacLevelLabel),
          static_cast<QWidget*>(m_flacLevelMemo)}) {
        control->setEnabled(kind == MusicKind::Flac);
    }
}

MusicOutputOptions MusicConversionPage::readOptions() const {
    MusicOutputOptions options;
    // Buttons in one frame are auto-exclusive, so at most one matches; if none is checked, the
    // kind stays the default Wma.
    for (int i = 0; i < kMusicKindCount; ++i) {
        if (m_musicType[i]->isChecked()) {
            options.kind = static_cast<MusicKind>(i);
        }
    }
    // Worked: "CBR 256kbps" gives bitrate 256 and quality 0, while "VBR V0" gives 0 and 0.
    const QPoint mp3 = m_mp3Mode->currentData().toPoint();
    options.mp3Bitrate = mp3.x();
    options.mp3Quality = mp3.y();
    options.aacBitrate = m_aacBitrate->currentData().toInt();
    options.opusBitrate = m_opusBitrate->currentData().toInt();
    options.flacLevel = m_flacLevel->value();
    return options;
}

namespace {

const QString kMusicSettings = QStringLiteral("music/");

// Selects the entry holding value, or else the one holding fallback.
void selectData(QComboBox* combo, const QVariant& value, const QVariant& fallback) {
    // A stored value that is not in the list, such as an AAC rate of 100, falls back to the
    // default entry.
    int index = combo->findData(value);
    if (index < 0) {
        index = combo->findData(fallback);
    }
    combo->setCurrentIndex(index);
}

}  // namespace

void MusicConversionPage::restoreOptions() {
    const QSettings settings;
    const MusicOutputOptions defaults;
    const int kind = settings.value(kMusicSettings + QStringLiteral("kind"), 0).toInt();
    // A stored kind that is negative or 5 and up selects the first button.
    m_musicType[kind >= 0 && kind < kMusicKindCount ? kind : 0]->setChecked(true);
    const QPoint mp3Default(defaults.mp3Bitrate, defaults.mp3Quality);
    // Missing keys read as 0 and 2, which is the VBR V2 entry.
    selectData(m_mp3Mode,
               QPoint(settings.value(kMusicSettings + QStringLiteral("mp3Bitrate"), 0).toInt(),
                      settings.value(kMusicSettings + QStringLiteral("mp3Quality"), 2).toInt()),
               mp3Default);
    selectData(m_aacBitrate, settings.value(kMusicSettings + QStringLiteral("aacBitrate")),
               defaults.aacBitrate);
    selectData(m_opusBitrate, settings.value(kMusicSettings + QStringLiteral("opusBitrate")),
               defaults.opusBitrate);
    // The valueChanged connection also updates the number label.
    m_flacLevel->setValue(
        settings.value(kMusicSettings + QStringLiteral("flacLevel"), defaults.flacLevel).toInt());
}

void MusicConversionPage::rememberOptions() const {
    // Writes all six keys on every control change, using the values the controls hold now.
    const MusicOutputOptions options = readOptions();
    QSettings settings;
    settings.setValue(kMusicSettings + QStringLiteral("kind"), static_cast<int>(options.kind));
    settings.setValue(kMusicSettings + QStringLiteral("mp3Bitrate"), options.mp3Bitrate);
    settings.setValue(kMusicSettings + QStringLiteral("mp3Quality"), options.mp3Quality);
    settings.setValue(kMusicSettings + QStringLiteral("aacBitrate"), options.aacBitrate);
    settings.setValue(kMusicSettings + QStringLiteral("opusBitrate"), options.opusBitrate);
    settings.setValue(kMusicSettings + QStringLiteral("flacLevel"), options.flacLevel);
}

MusicConversionPage::~MusicConversionPage() = default;

void MusicConversionPage::onStartClicked() {
    // With a null library the button does nothing.
    if (m_library == nullptr) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("音楽を変換します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    runGuarded(m_context.prompter, [this] {
        // A playing track must stop first; declining the second question ends the start without
        // converting.
        if (m_player != nullptr && m_player->trackActive()) {
            if (!m_context.prompter.confirm(
                    QStringLiteral("再生中の音楽を停止しなければ変換作業ができません。停止してもよ"
                                   "ろしいですか？"),
                    QStringLiteral("確認"))) {
                return;
            }
            m_player->stopForConversion();
        }
        // Only a .wav source (in any case) with WMA chosen takes the writer; song.flac to WMA, for
        // example, goes to the transcoder at 128 kbit/s.
        if (usesWmaWriter(readOptions().kind, m_musicFileName->text())) {
            startEncoding();
        } else {
            startTranscoding();
        }
    });
}

void MusicConversionPage::startEncoding() {
    WmaOptions options = defaultWmaOptions();
    const QString source = m_musicFileName->text();
    // Kept for the closing message, so a folder change during the run does not change the folder
    // the message points to.
    m_outputFolder = m_output->path();
    const QString output =
        m_outputFolder + QLatin1Char('/') + GetFileBaseName(source) + QStringLiteral(".wma");
    // A zero return leaves the page as it was: no busy scope, no timer and the stop button
    // untouched.
    if (OpenWmaEncoding(source, output, m_encodeInfo, options) == 0) {
        m_context.prompter.tell(QStringLiteral("エンコード失敗"), kProgramTitle);
        return;
    }
    m_library->encodeStart();
    // DataBytes reads negative above 2 GiB; the bar's int range then counts
    // in halves so it stays positive and moves.
    const auto dataBytes = static_cast<uint32_t>(m_encodeInfo.DataBytes);
    // Worked: 3 GiB is 3221225472, which exceeds 2147483647, so the shift is 1 and the maximum is
    // 1610612736; onTimer2() shifts the encoded bytes the same way.
    m_progressShift = dataBytes > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? 1 : 0;
    m_progress->setMaximum(static_cast<int>(dataBytes >> m_progressShift));
    // Held until onTimer2() sees the end and resets it.
    m_busy = std::make_unique<BusyScope>(m_context.mainWindow, m_stop);
    m_stop->setEnabled(true);
    // From here on isEncoding() is true, so stopEncoding() can act.
    m_timer2->start(kTimer2IntervalMs);
}

namespace {

// What a transcoding job hands back to the page.
struct TranscodeEnd {
    // Starts as failed, so a job that returns without setting the result reports failure.
    int32_t result = DSKO_RESULT_FAILED;
    QString message;
};

// Transcoder progress is counted in thousandths of the track duration.
constexpr int kProgressSteps = 1000;

}  // namespace

void MusicConversionPage::startTranscoding() {
    const MusicOutputOptions choice = readOptions();
    const TranscodeOptions options = transcodeOptions(choice);
    const QString source = m_musicFileName->text();
    m_outputFolder = m_output->path();
    const QString output =
        m_outputFolder + QLatin1Char('/') + GetFileBaseName(source) + musicExtension(choice.kind);
    m_library->bindTranscode();
    m_progress->setMaximum(kProgressSteps);
    m_progress->setValue(0);
    // Built on the GUI thread before the job starts, with the source name shown escaped.
    const QString done =
        QStringLiteral("[%1]→[%2] エンコードに成功しました。")
            .arg(displayName(musicFormatCaption(source)), musicFormatCaption(output));
    // The worker lambda captures this pointer and UTF-8 copies of the paths rather than the page,
    // so the constData() pointers stay valid for the whole call.
    EncoderLibrary* library = m_library;
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [library, options, source = source.toUtf8(),
         output = output.toUtf8()](JobControl& control) {
            // Stack state that the capture-less callback reaches through its void* context; it
            // lives as long as the synchronous transcode call.
            struct Watch {
                JobControl& control;
                int lastStep = -1;
            } watch{control};
            // Capture-less, so it converts to the library's function-pointer callback type.
            const DskoTranscodeProgress progress = [](void* context, uint32_t doneMs,
                                                      uint32_t totalMs) -> int32_t {
                auto& watch = *static_cast<Watch*>(context);
                if (totalMs > 0) {
                    // Worked: 30000 of 120000 ms gives step 250. The min caps the step at 1000 if
                    // the done time passes the total, and uint64_t keeps doneMs * 1000 from
                    // overflowing 32 bits. A zero total skips reporting.
                    const int step = static_cast<int>(std::min<uint64_t>(
                        kProgressSteps, uint64_t(doneMs) * kProgressSteps / totalMs));
                    // Reports only when the step changes, so there are at most 1001 reports
                    // whatever the callback rate.
                    if (step != watch.lastStep) {
                        watch.lastStep = step;
                        watch.control.reportProgress(step);
                    }
                }
                // Hands a stop request back to the transcoder as 1, otherwise 0, on every call.
                return watch.control.stopRequested() ? 1 : 0;
            };
            // Zero-filled so the text is NUL-terminated even when the library writes nothing; its
            // full size is passed with it.
            char message[1024] = {};
            TranscodeEnd end;
            end.result = library->transcode(source.constData(), output.constData(), &options,
                                            progress, &watch, message, sizeof message);
            end.message = QString::fromUtf8(message);
            return QVariant::fromValue(end);
        },
        [this, done](Job& finished, const QVariant& result) {
            runGuardedAfter(m_context.prompter, finished, [&] {
                const auto end = result.value<TranscodeEnd>();
                m_progress->setValue(0);
                m_progress->setMaximum(1);
                if (end.result == DSKO_RESULT_COMPLETED) {
                    m_context.prompter.tellResult(done, m_outputFolder, kProgramTitle);
                } else if (end.result == DSKO_RESULT_STOPPED) {
                    m_context.prompter.tellResult(
                        QStringLiteral(
                            "エンコードを中止しました。作成途中のファイルは残していません。"),
                        m_outputFolder, kProgramTitle);
                } else {
                    // The library names the file with its control characters escaped.
                    m_context.prompter.tell(
                        QStringLiteral("エンコード失敗\n") + displayName(end.message),
                        kProgramTitle);
                }
            });
        },
        m_stop);
    // The job's progress steps drive the bar, whose maximum was set to 1000 above.
    connect(job, &Job::progress, m_progress, &QProgressBar::setValue);
}

int16_t MusicConversionPage::OpenWmaEncoding(const QString& source, const QString& output,
                                             EncodeInfo& info, WmaOptions& options) {
    // Trims the five text fields of options in place before the library sees them.
    normaliseWmaTexts(options);
    // The locals keep the UTF-8 buffers alive for the encodeOpen call.
    const QByteArray sourcePath = source.toUtf8();
    const QByteArray outputPath = output.toUtf8();
    return static_cast<int16_t>(
        m_library->encodeOpen(sourcePath.constData(), outputPath.constData(), &info, &options));
}

void MusicConversionPage::onTimer2() {
    runGuarded(m_context.prompter, [this] {
        uint32_t bytesEncoded = 0;
        // Non-zero means the writer is still running, with bytesEncoded holding the count so far.
        if (m_library->getEncodeState(&bytesEncoded) != 0) {
            m_progress->setValue(static_cast<int>(bytesEncoded >> m_progressShift));
            return;
        }
        // Stopped before the message box, whose own event loop would tick it again.
        m_timer2->stop();
        m_stop->setEnabled(false);
        const int32_t result = m_library->getEncodeResult();
        // Ends the scope started in startEncoding() before any message box appears.
        m_busy.reset();
        if (result == DSKO_RESULT_COMPLETED) {
            m_context.prompter.tellResult(QStringLiteral("[Wav]→[Wma] エンコードに成功しました。"),
                                          m_outputFolder, kProgramTitle);
        } else if (result == DSKO_RESULT_STOPPED) {
            m_context.prompter.tellResult(
                QStringLiteral("エンコードを中止しました。作成途中のファイルは残していません。"),
                m_outputFolder, kProgramTitle);
        } else {
            m_context.prompter.tell(QStringLiteral("エンコード失敗"), kProgramTitle);
        }
        m_progress->setValue(0);
        m_progress->setMaximum(1);
    });
}

bool MusicConversionPage::isEncoding() const {
    // Tied to the writer's poll timer, so it stays false during a transcoding job.
    return m_timer2->isActive();
}

void MusicConversionPage::stopEncoding() {
    if (!isEncoding()) {
        return;
    }
    // Disabled at once so further clicks send no second stop; the end still arrives through
    // onTimer2().
    m_stop->setEnabled(false);
    runGuarded(m_context.prompter, [this] { m_library->encodeStop(); });
}

void MusicConversionPage::setMusicFileName(const QString& path) {
    // setText emits textChanged only when the text differs, so setting the same path again does
    // not rerun the rule.
    m_musicFileName->setText(path);
}

QString MusicConversionPage::musicFileName() const {
    return m_musicFileName->text();
}

void MusicConversionPage::onMusicFileNameChanged(const QString& text) {
    // An empty name disables the button, and a name that isMusicFile() accepts enables it.
    if (text.isEmpty()) {
        m_start->setEnabled(false);
    } else if (isMusicFile(text)) {
        m_start->setEnabled(true);
    }
}

}  // namespace kelvarro

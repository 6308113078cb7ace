#include "music_conversion_page.h"

#include "core/busy_scope.h"
#include "core/guarded_handler.h"
#include "core/path_functions.h"
#include "core/player_control.h"
#include "core/stop_button.h"
#include "core/widget_factory.h"
#include "libs/encoder_library.h"
#include "tools/output_folder_row.h"
#include "tools/wma_options.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace kelvarro {

namespace {
constexpr int kTimer2IntervalMs = 200;
const QString kProgramTitle = QStringLiteral("Kelvarro");
}  // namespace

MusicConversionPage::MusicConversionPage(AppContext& context, EncoderLibrary* library,
                                         PlayerControl* player, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library), m_player(player) {
    setObjectName(QStringLiteral("MusicConversionPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame = makeFrame(this, QStringLiteral("MusicFrame"), QStringLiteral("音楽変換パターン"));
    auto* grid = new QGridLayout(frame);
    const QString captions[] = {QStringLiteral("WAV → WMA"), QStringLiteral("WAV → MP3"),
                                QStringLiteral("MP3 → WAV")};
    for (int i = 0; i < 3; ++i) {
        m_musicType[i] = new QRadioButton(captions[i], frame);
        m_musicType[i]->setObjectName(arrayName(QStringLiteral("MusicType"), i));
        grid->addWidget(m_musicType[i], i, 0);
    }
    m_musicType[0]->setChecked(true);
    // Conversions that do not exist: shown disabled, in red.
    for (int i = 1; i < 3; ++i) {
        m_musicType[i]->setEnabled(false);
        m_musicType[i]->setStyleSheet(QStringLiteral("QRadioButton { color: red; }"));
    }
    grid->addWidget(
        makeLabel(frame, QStringLiteral("Label3"), QStringLiteral("←現在使用できません")), 1, 1);
    grid->addWidget(
        makeLabel(frame, QStringLiteral("Label7"), QStringLiteral("←現在使用できません")), 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(frame);

    layout->addWidget(
        makeLabel(this, QStringLiteral("MusicLabel"),
                  QStringLiteral("現在リストで選択されているファイルのみ変換します。")));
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
    m_start->setEnabled(false);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    auto* progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkMusicProgress"));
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
}

MusicConversionPage::~MusicConversionPage() = default;

void MusicConversionPage::onStartClicked() {
    if (m_library == nullptr) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("音楽を変換します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    runGuarded(m_context.prompter, [this] {
        if (m_player != nullptr && m_player->trackActive()) {
            if (!m_context.prompter.confirm(
                    QStringLiteral("再生中の音楽を停止しなければ変換作業ができません。停止してもよ"
                                   "ろしいですか？"),
                    QStringLiteral("確認"))) {
                return;
            }
            m_player->stopForConversion();
        }
        if (m_musicType[0]->isChecked()) {
            startEncoding();
        }
    });
}

void MusicConversionPage::startEncoding() {
    WmaOptions options = defaultWmaOptions();
    const QString source = m_musicFileName->text();
    m_outputFolder = m_output->path();
    const QString output =
        m_outputFolder + QLatin1Char('/') + GetFileBaseName(source) + QStringLiteral(".wma");
    if (OpenWmaEncoding(source, output, m_encodeInfo, options) == 0) {
        m_context.prompter.tell(QStringLiteral("エンコード失敗"), kProgramTitle);
        return;
    }
    m_library->encodeStart();
    // DataBytes reads negative above 2 GiB; the bar's int range then counts
    // in halves so it stays positive and moves.
    const auto dataBytes = static_cast<uint32_t>(m_encodeInfo.DataBytes);
    m_progressShift = dataBytes > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? 1 : 0;
    m_progress->setMaximum(static_cast<int>(dataBytes >> m_progressShift));
    m_busy = std::make_unique<BusyScope>(m_context.mainWindow, m_stop);
    m_stop->setEnabled(true);
    m_timer2->start(kTimer2IntervalMs);
}

int16_t MusicConversionPage::OpenWmaEncoding(const QString& source, const QString& output,
                                             EncodeInfo& info, WmaOptions& options) {
    normaliseWmaTexts(options);
    const QByteArray sourcePath = source.toUtf8();
    const QByteArray outputPath = output.toUtf8();
    return static_cast<int16_t>(
        m_library->encodeOpen(sourcePath.constData(), outputPath.constData(), &info, &options));
}

void MusicConversionPage::onTimer2() {
    runGuarded(m_context.prompter, [this] {
        uint32_t bytesEncoded = 0;
        if (m_library->getEncodeState(&bytesEncoded) != 0) {
            m_progress->setValue(static_cast<int>(bytesEncoded >> m_progressShift));
            return;
        }
        // Stopped before the message box, whose own event loop would tick it again.
        m_timer2->stop();
        m_stop->setEnabled(false);
        const int32_t result = m_library->getEncodeResult();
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
    return m_timer2->isActive();
}

void MusicConversionPage::stopEncoding() {
    if (!isEncoding()) {
        return;
    }
    m_stop->setEnabled(false);
    runGuarded(m_context.prompter, [this] { m_library->encodeStop(); });
}

void MusicConversionPage::setMusicFileName(const QString& path) {
    m_musicFileName->setText(path);
}

QString MusicConversionPage::musicFileName() const {
    return m_musicFileName->text();
}

void MusicConversionPage::onMusicFileNameChanged(const QString& text) {
    if (text.isEmpty()) {
        m_start->setEnabled(false);
    } else if (GetFileExtension(text) == QStringLiteral(".wav")) {
        m_start->setEnabled(true);
    }
}

}  // namespace kelvarro

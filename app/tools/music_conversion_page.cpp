#include "music_conversion_page.h"

#include "core/widget_factory.h"
#include "worklist/path_functions.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvarro {

MusicConversionPage::MusicConversionPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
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
    grid->addWidget(makeLabel(frame, QStringLiteral("Label3"), QStringLiteral("←現在使用できません")), 1, 1);
    grid->addWidget(makeLabel(frame, QStringLiteral("Label7"), QStringLiteral("←現在使用できません")), 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(frame);

    layout->addWidget(makeLabel(this, QStringLiteral("MusicLabel"),
                                QStringLiteral("現在リストで選択されているファイルのみ変換します。")));
    m_musicFileName = new QLineEdit(this);
    m_musicFileName->setObjectName(QStringLiteral("MusicFileName"));
    m_musicFileName->setReadOnly(true);
    layout->addWidget(m_musicFileName);
    connect(m_musicFileName, &QLineEdit::textChanged, this,
            &MusicConversionPage::onMusicFileNameChanged);

    m_start = makeButton(this, QStringLiteral("StartMusic"), QStringLiteral("出力処理"));
    m_start->setEnabled(false);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkMusicProgress"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    layout->addStretch();

    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
}

void MusicConversionPage::setMusicFileName(const QString& path) { m_musicFileName->setText(path); }

QString MusicConversionPage::musicFileName() const { return m_musicFileName->text(); }

void MusicConversionPage::onMusicFileNameChanged(const QString& text) {
    if (text.isEmpty()) {
        m_start->setEnabled(false);
    } else if (GetFileExtension(text) == QStringLiteral(".wav")) {
        m_start->setEnabled(true);
    }
}

}  // namespace kelvarro

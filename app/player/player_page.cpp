#include "player_page.h"

#include "core/widget_factory.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvarro {

PlayerPage::PlayerPage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("PlayerPage"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(buildBrowser(), 1);
    layout->addWidget(buildTransport(), 1);
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
}

QWidget* PlayerPage::buildBrowser() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_drive = new QComboBox(box);
    m_drive->setObjectName(QStringLiteral("MusicDrive"));
    layout->addWidget(m_drive);
    m_dir = new QListWidget(box);
    m_dir->setObjectName(QStringLiteral("MusicDir"));
    layout->addWidget(m_dir, 1);
    m_files = new QListWidget(box);
    m_files->setObjectName(QStringLiteral("MusicFileList"));
    layout->addWidget(m_files, 1);
    return box;
}

QWidget* PlayerPage::buildTransport() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* info = makeFrame(box, QStringLiteral("MusicInfoFrame"), QStringLiteral("曲情報"));
    auto* grid = new QGridLayout(info);
    auto addTag = [&](int row, const QString& caption, const QString& name, QLabel*& value) {
        grid->addWidget(new QLabel(caption, info), row, 0);
        value = makeLabel(info, name);
        grid->addWidget(value, row, 1);
    };
    addTag(0, QStringLiteral("曲名："), QStringLiteral("MusicInfo_Name"), m_title);
    addTag(1, QStringLiteral("ｱｰﾃｨｽﾄ："), QStringLiteral("MusicInfo_Artist"), m_artist);
    addTag(2, QStringLiteral("ｱﾙﾊﾞﾑ："), QStringLiteral("MusicInfo_Albam"), m_album);
    grid->setColumnStretch(1, 1);
    layout->addWidget(info);

    auto* times = new QGridLayout;
    times->addWidget(new QLabel(QStringLiteral("現在時間"), box), 0, 0);
    m_nowSec = makeLabel(box, QStringLiteral("MusicNowSec"), QStringLiteral("00:00:00"));
    times->addWidget(m_nowSec, 0, 1);
    times->addWidget(new QLabel(QStringLiteral("演奏時間"), box), 0, 2);
    m_allSec = makeLabel(box, QStringLiteral("MusicAllSec"), QStringLiteral("00:00:00"));
    times->addWidget(m_allSec, 0, 3);
    layout->addLayout(times);

    m_position = new QSlider(Qt::Horizontal, box);
    m_position->setObjectName(QStringLiteral("MusicPositionSlider"));
    m_position->setRange(0, 10);
    m_position->setSingleStep(1);
    m_position->setPageStep(5);
    m_position->setValue(0);
    layout->addWidget(m_position);

    auto* buttons = new QHBoxLayout;
    m_back = makeButton(box, QStringLiteral("MusicBack"), QStringLiteral("≪"));
    m_play = makeButton(box, QStringLiteral("MusicPlay"), QStringLiteral("再生"));
    m_pause = makeButton(box, QStringLiteral("MusicRe"), QStringLiteral("一時停止"));
    m_stop = makeButton(box, QStringLiteral("MusicStop"), QStringLiteral("停止"));
    m_next = makeButton(box, QStringLiteral("MusicNext"), QStringLiteral("≫"));
    for (auto* button : {m_back, m_play, m_pause, m_stop, m_next}) {
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    layout->addStretch();
    return box;
}

}  // namespace kelvarro

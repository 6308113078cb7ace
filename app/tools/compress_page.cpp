#include "compress_page.h"

#include "core/widget_factory.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvarro {

CompressPage::CompressPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("CompressPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame = makeFrame(this, QStringLiteral("CompressTypeFrame"), QStringLiteral("圧縮パターン"));
    auto* frameLayout = new QVBoxLayout(frame);
    auto* zip = new QRadioButton(QStringLiteral("ZIP"), frame);
    zip->setObjectName(arrayName(QStringLiteral("CompressType"), 0));
    zip->setChecked(true);
    frameLayout->addWidget(zip);
    layout->addWidget(frame);
    layout->addWidget(makeLabel(this, QStringLiteral("CompressLabel"),
                                QStringLiteral("リストにある全てのファイルを圧縮ファイルにします。")));
    m_start = makeButton(this, QStringLiteral("StartCompressButton"), QStringLiteral("出力処理"));
    layout->addWidget(m_start, 0, Qt::AlignRight);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkCompressProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    layout->addStretch();
}

}  // namespace kelvarro

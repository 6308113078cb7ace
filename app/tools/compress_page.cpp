#include "compress_page.h"

#include "core/background.h"
#include "core/busy_scope.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/widget_factory.h"
#include "libs/zip_libraries.h"
#include "core/zip_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvarro {

namespace {
constexpr uint32_t kReasonSize = 512;
constexpr int kProgressScale = 1000;
// A result for a list file that could not be written: the library is not called.
constexpr int32_t kListFileFailed = -1;
}  // namespace

CompressPage::CompressPage(AppContext& context, ZipLibrary* library, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library) {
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
    connect(m_start, &QPushButton::clicked, this, &CompressPage::onStartClicked);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkCompressProgress"));
    m_progress->setRange(0, kProgressScale);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    layout->addStretch();
}

}  // namespace kelvarro

namespace kelvarro {

void CompressPage::onStartClicked() {
    if (m_library == nullptr) {
        return;
    }
    m_context.jobList.CollectWorkList({category::kGraphic, category::kMusic, category::kOthers});
    const QStringList entries = m_context.jobList.entries();
    if (entries.isEmpty()) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("圧縮ファイルを作成します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    ZipOutcome outcome{kListFileFailed, {}};
    if (!runGuarded(m_context.prompter, [&] { outcome = runZip(entries); })) {
        return;
    }
    QString text = outcome.result == 0 ? QStringLiteral("圧縮に成功しました。")
                                       : QStringLiteral("圧縮に失敗しました。");
    if (!outcome.text.isEmpty()) {
        text += QLatin1Char('\n') + displayName(outcome.text);
    }
    m_context.prompter.tell(text, QStringLiteral("結果"));
}

CompressPage::ZipOutcome CompressPage::runZip(const QStringList& entries) {
    m_library->bindAll();
    const QString listPath = m_context.programFolder.child(QStringLiteral("Com.lst"));
    const QString baseFolder = archiveBaseFolder(entries);
    const QString archive = archivePath(m_context.programFolder, entries);
    // Nothing is written and the library is not called for a path the
    // command line or the list file cannot carry.
    if (QString refusal = zipRefusal(archive, baseFolder, listPath, entries); !refusal.isEmpty()) {
        return {kListFileFailed, refusal};
    }
    int32_t result = kListFileFailed;
    char reason[kReasonSize] = {};
    {
        BusyScope busy(m_context.mainWindow);
        m_progress->setValue(0);
        QFile list(listPath);
        if (list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray content = archiveListContent(entries, baseFolder);
            const bool written = list.write(content) == content.size();
            list.close();
            if (written) {
                const QByteArray command = zipCommand(archive, baseFolder, listPath).toUtf8();
                QPointer<QProgressBar> bar = m_progress;
                auto progress = [bar](uint32_t permille) {
                    QMetaObject::invokeMethod(
                        bar, [bar, permille] { if (bar) bar->setValue(static_cast<int>(permille)); },
                        Qt::QueuedConnection);
                };
                result = runInBackground([&] {
                    return m_library->Zip(m_context.mainWindow, command.constData(), reason,
                                          kReasonSize, progress);
                });
            }
        }
    }
    QFile::remove(listPath);
    QCoreApplication::processEvents();  // let the last progress report land
    m_progress->setValue(0);
    return {result, QString::fromUtf8(reason)};
}

}  // namespace kelvarro

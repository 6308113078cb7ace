/*
 * Builds the batch image conversion page: five format radio buttons with their own options and
 * quality sliders, an output folder row, a start button, and a progress bar with a stop button.
 * Option state is loaded from QSettings at construction and saved on every later change. Starting
 * runs CollectWorkList with the graphic category and asks for confirmation. It then reads the
 * options into one ImageJob per listed entry and runs convertImages in a busy job, whose progress
 * drives the bar and whose result becomes one message.
 */
#include "image_page.h"

#include "core/busy_job.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/stop_button.h"
#include "core/widget_factory.h"
#include "libs/image_library.h"
#include "tools/image_conversion.h"
#include "tools/output_folder_row.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QVBoxLayout>

namespace kelvarro {

ImagePage::ImagePage(AppContext& context, ImageLibrary* library, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library) {
    setObjectName(QStringLiteral("ImagePage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame =
        makeFrame(this, QStringLiteral("ImageTypeFrame"), QStringLiteral("画像変換パターン"));
    auto* grid = new QGridLayout(frame);
    const char* captions[] = {"BMP", "JPG", "PNG", "WebP", "AVIF"};
    // Rows leave room for the memo line that addQualityRow puts under each slider. JPG at 1 has
    // its memo at 2, so PNG goes to 3; WEBP at 4 has its memo at 5, so AVIF goes to 6.
    const int typeRows[] = {0, 1, 3, 4, 6};
    for (int i = 0; i < kTypeCount; ++i) {
        // All five share the frame as parent, so Qt's auto-exclusive radio buttons keep at most
        // one format checked.
        m_imageType[i] = new QRadioButton(QString::fromLatin1(captions[i]), frame);
        m_imageType[i]->setObjectName(arrayName(QStringLiteral("ImageType"), i));
        grid->addWidget(m_imageType[i], typeRows[i], 0);
        connect(m_imageType[i], &QRadioButton::clicked, this, &ImagePage::ApplyImageOptions);
    }
    m_imageType[0]->setChecked(true);

    m_bmpRle = new QCheckBox(QStringLiteral("RLE圧縮"), frame);
    m_bmpRle->setObjectName(QStringLiteral("BMP_RLE_Check"));
    grid->addWidget(m_bmpRle, 0, 1);

    m_jpgProgression = new QCheckBox(QStringLiteral("ﾌﾟﾛｸﾞﾚｯｼﾌﾞ"), frame);
    m_jpgProgression->setObjectName(QStringLiteral("JPG_Progression"));
    grid->addWidget(m_jpgProgression, 1, 1);
    // JPG keeps the three parts in separate members, while WebP and AVIF keep the whole QualityRow
    // and use its setEnabled.
    const QualityRow jpg =
        addQualityRow(frame, grid, 1, QStringLiteral("JPG"), 75, QStringLiteral("JPEG画質"));
    m_jpgQuality = jpg.slider;
    m_jpgQualityLabel = jpg.value;
    m_jpgQualityMemo = jpg.memo;

    m_pngInterlacing = new QCheckBox(QStringLiteral("ｲﾝﾀｰﾚｰｽ"), frame);
    m_pngInterlacing->setObjectName(QStringLiteral("PNG_Interlacing"));
    grid->addWidget(m_pngInterlacing, 3, 1);

    m_webpLossless = new QCheckBox(QStringLiteral("可逆圧縮"), frame);
    m_webpLossless->setObjectName(QStringLiteral("WEBP_Lossless"));
    grid->addWidget(m_webpLossless, 4, 1);
    // Lossless keeps every pixel: the quality has nothing to choose then.
    connect(m_webpLossless, &QCheckBox::toggled, this, &ImagePage::ApplyImageOptions);
    m_webpQuality =
        addQualityRow(frame, grid, 4, QStringLiteral("WEBP"), 75, QStringLiteral("WebP画質"));
    m_avifQuality =
        addQualityRow(frame, grid, 6, QStringLiteral("AVIF"), 60, QStringLiteral("AVIF画質"));
    grid->setColumnStretch(2, 1);
    layout->addWidget(frame);

    m_output =
        new OutputFolderRow(context.programFolder, ProgramFolder::kGraphic, context.prompter, this);
    layout->addWidget(m_output);
    m_start = makeButton(this, QStringLiteral("StartGrfButton"), QStringLiteral("出力処理"));
    connect(m_start, &QPushButton::clicked, this, &ImagePage::onStartClicked);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    auto* progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkGrfProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    progressRow->addWidget(m_progress, 1);
    m_stop = makeStopButton(this, QStringLiteral("StopGrfButton"));
    progressRow->addWidget(m_stop);
    layout->addLayout(progressRow);
    layout->addStretch();

    // Restoring comes before the rememberOptions connections. Otherwise each restored control
    // would save every other control's still-default value over the stored ones; for example,
    // setting the type first would overwrite the stored jpgQuality with 75 before it is read.
    restoreOptions();
    // A type switch toggles two buttons, so rememberOptions runs twice; each run writes the same
    // full set of keys.
    for (QRadioButton* type : m_imageType) {
        connect(type, &QRadioButton::toggled, this, &ImagePage::rememberOptions);
    }
    for (QCheckBox* box : {m_bmpRle, m_jpgProgression, m_pngInterlacing, m_webpLossless}) {
        connect(box, &QCheckBox::toggled, this, &ImagePage::rememberOptions);
    }
    for (QSlider* slider : {m_jpgQuality, m_webpQuality.slider, m_avifQuality.slider}) {
        connect(slider, &QSlider::valueChanged, this, &ImagePage::rememberOptions);
    }

    // Row by row: each type, then its own options.
    const QList<QWidget*> tabOrder = {m_imageType[0],   m_bmpRle,
                                      m_imageType[1],   m_jpgProgression,
                                      m_jpgQuality,     m_imageType[2],
                                      m_pngInterlacing, m_imageType[3],
                                      m_webpLossless,   m_webpQuality.slider,
                                      m_imageType[4],   m_avifQuality.slider,
                                      m_output,         m_start};
    // Chains each widget to the next, so Tab walks the list from m_imageType[0] to m_start.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
}

// Lays out one quality control on the given row: slider in column 2, value label in column 3, and
// the memo under both on row + 1. The prefix builds the object names, for example
// JPG_Quality_Slider.
ImagePage::QualityRow ImagePage::addQualityRow(QWidget* frame, QGridLayout* grid, int row,
                                               const QString& prefix, int initial,
                                               const QString& accessibleName) {
    QualityRow quality;
    quality.slider = new QSlider(Qt::Horizontal, frame);
    quality.slider->setObjectName(prefix + QStringLiteral("_Quality_Slider"));
    quality.slider->setRange(1, 100);
    quality.slider->setValue(initial);
    quality.slider->setSingleStep(1);
    // Page step 1 too, so every step, by key or groove click, moves the quality by exactly one.
    quality.slider->setPageStep(1);
    quality.slider->setMinimumWidth(160);
    quality.slider->setAccessibleName(accessibleName);
    grid->addWidget(quality.slider, row, 2);
    quality.value =
        makeLabel(frame, prefix + QStringLiteral("_Quality_Label"), QString::number(initial));
    quality.value->setMinimumWidth(28);
    grid->addWidget(quality.value, row, 3);
    quality.memo = makeLabel(frame, prefix + QStringLiteral("_Quality_Memo"),
                             QStringLiteral("(低画質) 1～100 (高画質)"));
    grid->addWidget(quality.memo, row + 1, 2, 1, 2);
    QLabel* value = quality.value;
    // The label's text is set from initial directly because setValue above ran before this
    // connection. Later setValue calls, such as those in restoreOptions, update the label through
    // here.
    connect(quality.slider, &QSlider::valueChanged, value,
            [value](int v) { value->setText(QString::number(v)); });
    return quality;
}

void ImagePage::QualityRow::setEnabled(bool enabled) const {
    slider->setEnabled(enabled);
    value->setEnabled(enabled);
    memo->setEnabled(enabled);
}

// Enables only the chosen format's controls and disables the rest; WebP's quality row also needs
// lossless off. Runs when a type is clicked and on each toggle of the lossless box.
void ImagePage::ApplyImageOptions() {
    const bool bmp = m_imageType[0]->isChecked();
    const bool jpg = m_imageType[1]->isChecked();
    const bool png = m_imageType[2]->isChecked();
    const bool webp = m_imageType[3]->isChecked();
    const bool avif = m_imageType[4]->isChecked();
    m_bmpRle->setEnabled(bmp);
    m_jpgProgression->setEnabled(jpg);
    m_jpgQuality->setEnabled(jpg);
    m_jpgQualityLabel->setEnabled(jpg);
    m_jpgQualityMemo->setEnabled(jpg);
    m_pngInterlacing->setEnabled(png);
    m_webpLossless->setEnabled(webp);
    m_webpQuality.setEnabled(webp && !m_webpLossless->isChecked());
    m_avifQuality.setEnabled(avif);
}

namespace {
// Prefix of all page keys; QSettings treats the slash as a group separator, giving keys like
// image/jpgQuality.
const QString kImageSettings = QStringLiteral("image/");
}

void ImagePage::restoreOptions() {
    const QSettings settings;
    const int type = settings.value(kImageSettings + QStringLiteral("type"), 0).toInt();
    // An out-of-range stored type, say 7 or -1, falls back to BMP.
    m_imageType[type >= 0 && type < kTypeCount ? type : 0]->setChecked(true);
    m_bmpRle->setChecked(settings.value(kImageSettings + QStringLiteral("bmpRle"), false).toBool());
    m_jpgProgression->setChecked(
        settings.value(kImageSettings + QStringLiteral("jpgProgressive"), false).toBool());
    // The slider clamps to 1..100, so a stored value outside that range lands at the nearest end.
    m_jpgQuality->setValue(
        settings.value(kImageSettings + QStringLiteral("jpgQuality"), 75).toInt());
    m_pngInterlacing->setChecked(
        settings.value(kImageSettings + QStringLiteral("pngInterlace"), false).toBool());
    m_webpQuality.slider->setValue(
        settings.value(kImageSettings + QStringLiteral("webpQuality"), 75).toInt());
    m_webpLossless->setChecked(
        settings.value(kImageSettings + QStringLiteral("webpLossless"), false).toBool());
    m_avifQuality.slider->setValue(
        settings.value(kImageSettings + QStringLiteral("avifQuality"), 60).toInt());
}

// Writes every key on any change, whichever control moved. The type is saved as the ImageFormat
// value, which matches the radio index used by restoreOptions because readOptions maps index i to
// formats[i] in the same order.
void ImagePage::rememberOptions() const {
    QSettings settings;
    settings.setValue(kImageSettings + QStringLiteral("type"),
                      static_cast<int>(readOptions().format));
    settings.setValue(kImageSettings + QStringLiteral("bmpRle"), m_bmpRle->isChecked());
    settings.setValue(kImageSettings + QStringLiteral("jpgProgressive"),
                      m_jpgProgression->isChecked());
    settings.setValue(kImageSettings + QStringLiteral("jpgQuality"), m_jpgQuality->value());
    settings.setValue(kImageSettings + QStringLiteral("pngInterlace"),
                      m_pngInterlacing->isChecked());
    settings.setValue(kImageSettings + QStringLiteral("webpQuality"),
                      m_webpQuality.slider->value());
    settings.setValue(kImageSettings + QStringLiteral("webpLossless"), m_webpLossless->isChecked());
    settings.setValue(kImageSettings + QStringLiteral("avifQuality"),
                      m_avifQuality.slider->value());
}

}  // namespace kelvarro

namespace kelvarro {

ImageOptions ImagePage::readOptions() const {
    ImageOptions options;
    static constexpr ImageFormat formats[kTypeCount] = {
        ImageFormat::Bmp, ImageFormat::Jpg, ImageFormat::Png, ImageFormat::Webp, ImageFormat::Avif};
    // There is no break, so the last checked button wins; with none checked, the format stays Bmp.
    for (int i = 0; i < kTypeCount; ++i) {
        if (m_imageType[i]->isChecked()) {
            options.format = formats[i];
        }
    }
    options.bmpRle = m_bmpRle->isChecked();
    options.jpgQuality = m_jpgQuality->value();
    options.jpgProgressive = m_jpgProgression->isChecked();
    options.pngInterlace = m_pngInterlacing->isChecked();
    options.webpLossless = m_webpLossless->isChecked();
    // Lossless, the quality only trades time for size: the encoder's usual
    // balance rather than a setting the page shows disabled.
    options.webpQuality = options.webpLossless ? 75 : m_webpQuality.slider->value();
    options.avifQuality = m_avifQuality.slider->value();
    return options;
}

void ImagePage::onStartClicked() {
    // Without a library the click does nothing and shows no message.
    if (m_library == nullptr) {
        return;
    }
    m_context.jobList.CollectWorkList({category::kGraphic});
    const QStringList sources = m_context.jobList.entries();
    // With no entries, returns quietly before asking for confirmation.
    if (sources.isEmpty()) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("一括画像変換します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    runGuarded(m_context.prompter, [&] { runJob(sources); });
}

void ImagePage::runJob(const QStringList& sources) {
    m_library->bindAll();
    const int count = static_cast<int>(sources.size());
    // onStart reports indices 0..count-1, so count-1 fills the bar; for example, 5 files give a
    // maximum of 4. A single file uses 1 rather than a 0..0 range, which QProgressBar shows as a
    // busy indicator.
    m_progress->setMaximum(count == 1 ? 1 : count - 1);
    const QString folder = m_output->path();
    std::vector<ImageJob> files;
    // Options are read here on the GUI thread, one copy per job, so changing controls during the
    // run does not affect the batch.
    for (const QString& source : sources) {
        const ImageOptions options = readOptions();
        files.push_back({source, imageOutputPath(folder, source, options.format), options});
    }
    ImageLibrary* library = m_library;
    // The work lambda captures the library pointer and the moved job list, not this, so it touches
    // no widget. The folder is captured by value, so the report names the folder the batch wrote
    // to even if the row changes.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [library, files = std::move(files)](JobControl& control) {
            return QVariant::fromValue(convertImages(
                *library, files, [&control](int index) { control.reportProgress(index); },
                [&control] { return control.stopRequested(); }));
        },
        [this, folder](Job& done, const QVariant& result) {
            runGuardedAfter(m_context.prompter, done,
                            [&] { report(result.value<ImageBatchResult>(), folder); });
        },
        m_stop);
    connect(job, &Job::progress, m_progress, &QProgressBar::setValue);
}

void ImagePage::report(const ImageBatchResult& result, const QString& folder) {
    QString text;
    // A stop gives a count message whose total adds all three outcomes; for example, 3 converted,
    // 1 failed and 6 skipped reads as 3 of 10.
    if (result.skipped > 0) {
        text = QStringLiteral("画像変換を中止しました。%1 件中 %2 件を変換しました。")
                   .arg(result.converted + result.skipped + result.failed.size())
                   .arg(result.converted);
    } else if (result.failed.isEmpty()) {
        text = QStringLiteral("画像変換に成功しました。");
    }
    // Failures are listed by display name, after the stop message if there is one; without a stop,
    // the message is only this list.
    if (!result.failed.isEmpty()) {
        // Naming the files that failed, rather than reporting success.
        QStringList names;
        for (const QString& source : result.failed) {
            names << displayName(source);
        }
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += QStringLiteral("次のファイルは変換できませんでした。\n") +
                names.join(QLatin1Char('\n'));
    }
    m_context.prompter.tellResult(text, folder);
    m_progress->setValue(0);
}

}  // namespace kelvarro

#pragma once

#include "core/app_context.h"

#include <QWidget>

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kelvarro {

class ImageLibrary;
class OutputFolderRow;
struct ImageBatchResult;
struct ImageOptions;

// Tool page 0: batch image conversion.
class ImagePage : public QWidget {
    Q_OBJECT
public:
    // A null library leaves the job inert (tests of other pages).
    ImagePage(AppContext& context, ImageLibrary* library, QWidget* parent = nullptr);

    // Enables the option controls of the selected output type only.
    void ApplyImageOptions();
    // StartGrfButton: converts every image of the work tree.
    void onStartClicked();

private:
    // Converts the files as a job; report() closes it.
    void runJob(const QStringList& sources);
    void report(const ImageBatchResult& result, const QString& folder);
    ImageOptions readOptions() const;
    // The option controls as the user left them last time, and kept so.
    void restoreOptions();
    void rememberOptions() const;

    AppContext& m_context;
    ImageLibrary* m_library;
    // Quality slider with its value and range labels, as JPEG has one.
    struct QualityRow {
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
        QLabel* memo = nullptr;
        void setEnabled(bool enabled) const;
    };
    QualityRow addQualityRow(QWidget* frame, QGridLayout* grid, int row, const QString& prefix,
                             int initial, const QString& accessibleName);

    static constexpr int kTypeCount = 5;
    QRadioButton* m_imageType[kTypeCount] = {};
    QCheckBox* m_bmpRle = nullptr;
    QCheckBox* m_jpgProgression = nullptr;
    QSlider* m_jpgQuality = nullptr;
    QLabel* m_jpgQualityLabel = nullptr;
    QLabel* m_jpgQualityMemo = nullptr;
    QCheckBox* m_pngInterlacing = nullptr;
    QCheckBox* m_webpLossless = nullptr;
    QualityRow m_webpQuality;
    QualityRow m_avifQuality;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
    OutputFolderRow* m_output = nullptr;
};

}  // namespace kelvarro

#pragma once

#include "core/app_context.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kelvarro {

// Tool page 0: batch image conversion.
class ImagePage : public QWidget {
    Q_OBJECT
public:
    explicit ImagePage(AppContext& context, QWidget* parent = nullptr);

    // Enables the option controls of the selected output type only.
    void ApplyImageOptions();

private:
    AppContext& m_context;
    QRadioButton* m_imageType[3] = {};
    QCheckBox* m_bmpRle = nullptr;
    QCheckBox* m_jpgProgression = nullptr;
    QSlider* m_jpgQuality = nullptr;
    QLabel* m_jpgQualityLabel = nullptr;
    QLabel* m_jpgQualityMemo = nullptr;
    QCheckBox* m_pngInterlacing = nullptr;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
};

}  // namespace kelvarro

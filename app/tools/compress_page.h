#pragma once

#include "core/app_context.h"

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace kelvarro {

// Tool page 2: packs the work tree's files into one ZIP archive.
class CompressPage : public QWidget {
    Q_OBJECT
public:
    explicit CompressPage(AppContext& context, QWidget* parent = nullptr);

private:
    AppContext& m_context;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
};

}  // namespace kelvarro

#pragma once

#include "core/app_context.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace kelvarro {

// Main page 0: the processor report and the CPUID register viewer.
class SysInfoPage : public QWidget {
    Q_OBJECT
public:
    explicit SysInfoPage(AppContext& context, QWidget* parent = nullptr);

private:
    QWidget* buildReportFrame();
    QWidget* buildRegisterFrame();

    AppContext& m_context;
    QPushButton* m_renew = nullptr;
    QLabel* m_cpuType = nullptr;
    QLabel* m_cpuId = nullptr;
    QLabel* m_cpuMmx = nullptr;
    QLabel* m_cpuSerial = nullptr;
    QLabel* m_cpuSpeed = nullptr;
    QSpinBox* m_leafUpDown = nullptr;
    QLabel* m_leafInput = nullptr;
    QLabel* m_eax = nullptr;
    QLabel* m_ebx = nullptr;
    QLabel* m_ecx = nullptr;
    QLabel* m_edx = nullptr;
};

}  // namespace kelvarro

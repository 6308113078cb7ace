#pragma once

#include "core/app_context.h"

#include <QString>

#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace kelvarro {

class CpuProbe;

// Main page 0: the processor report and the CPUID register viewer.
class SysInfoPage : public QWidget {
    Q_OBJECT
public:
    // A null probe leaves the page inert (tests of other pages).
    SysInfoPage(AppContext& context, CpuProbe* probe, QWidget* parent = nullptr);

    // CPU_ReNew: asks, then runs the report with the window disabled.
    void onRenewClicked();
    // Runs CPUID for the leaf shown in Obj_CPU_Res_Input and shows the registers.
    void refreshRegisters();

private:
    // The CPUID part of the report; false when there is no CPUID.
    bool runReport();
    void onLeafChanged(int value);

    QWidget* buildReportFrame();
    QWidget* buildRegisterFrame();

    AppContext& m_context;
    CpuProbe* m_probe;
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

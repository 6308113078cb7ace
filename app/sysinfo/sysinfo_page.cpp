#include "sysinfo_page.h"

#include "core/widget_factory.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kelvarro {

SysInfoPage::SysInfoPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("SysInfoPage"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(buildReportFrame(), 3);
    auto* right = new QVBoxLayout;
    right->addWidget(buildRegisterFrame());
    m_renew = makeButton(this, QStringLiteral("CPU_ReNew"), QStringLiteral("CPU測定"));
    right->addWidget(m_renew);
    layout->addLayout(right, 2);
}

QWidget* SysInfoPage::buildReportFrame() {
    auto* frame = makeFrame(this, QStringLiteral("Frame_CPU"), QStringLiteral("CPU"));
    auto* grid = new QGridLayout(frame);
    int row = 0;
    auto addRow = [&](const QString& name, const QString& caption, QLabel*& value) {
        grid->addWidget(makeLabel(frame, name + QStringLiteral("_Label"), caption), row, 0);
        value = makeLabel(frame, name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, row, 1);
        ++row;
    };
    addRow(QStringLiteral("Obj_CPU_Type"), QStringLiteral("CPU種類"), m_cpuType);
    addRow(QStringLiteral("Obj_CPU_ID"), QStringLiteral("プロセッサシグネチャ"), m_cpuId);
    grid->addWidget(makeLabel(frame, QStringLiteral("Obj_CPU_ID_Help"),
                              QStringLiteral("（タイプ・ファミリコード・モデル番号・ステッピングID）")),
                    row++, 0, 1, 2, Qt::AlignRight);
    addRow(QStringLiteral("Obj_CPU_MMX"), QStringLiteral("MMXテクノロジー"), m_cpuMmx);
    addRow(QStringLiteral("Obj_CPU_Serial"), QStringLiteral("シリアル番号"), m_cpuSerial);
    addRow(QStringLiteral("Obj_CPU_Speed"), QStringLiteral("周波数"), m_cpuSpeed);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return frame;
}

QWidget* SysInfoPage::buildRegisterFrame() {
    auto* frame = makeFrame(this, QStringLiteral("Frame_Register"), QStringLiteral("レジスタ"));
    auto* grid = new QGridLayout(frame);
    grid->addWidget(makeLabel(frame, QStringLiteral("Obj_CPU_Res_Input_Label"),
                              QStringLiteral("レジスタ・パラメータ値")),
                    0, 0);
    auto* inputRow = new QHBoxLayout;
    m_leafInput = makeLabel(frame, QStringLiteral("Obj_CPU_Res_Input"), QStringLiteral("0"));
    m_leafInput->setMinimumWidth(24);
    m_leafInput->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_leafUpDown = new QSpinBox(frame);
    m_leafUpDown->setObjectName(QStringLiteral("Obj_CPU_Res_Input_UD"));
    m_leafUpDown->setRange(0, 3);
    m_leafUpDown->setSingleStep(1);
    // An up-down control: the arrows only; the label beside it holds the value.
    m_leafUpDown->setFixedWidth(22);
    m_leafUpDown->setStyleSheet(QStringLiteral("QSpinBox { color: transparent; }"));
    inputRow->addWidget(m_leafInput);
    inputRow->addWidget(m_leafUpDown);
    inputRow->addWidget(makeLabel(frame, QStringLiteral("Obj_CPU_Res_Input_Help"),
                                  QStringLiteral("（0～3）")));
    inputRow->addStretch();
    grid->addLayout(inputRow, 0, 1);
    struct Row {
        const char* captionName;
        const char* caption;
        const char* valueName;
        QLabel** value;
    };
    const Row rows[] = {
        {"Label4", "EAX", "Obj_CPU_Res_EAX", &m_eax},
        {"Label6", "EBX", "Obj_CPU_Res_EBX", &m_ebx},
        {"Label9", "ECX", "Obj_CPU_Res_ECX", &m_ecx},
        {"Label11", "EDX", "Obj_CPU_Res_EDX", &m_edx},
    };
    int r = 1;
    for (const auto& row : rows) {
        grid->addWidget(makeLabel(frame, QString::fromLatin1(row.captionName),
                                  QString::fromLatin1(row.caption)),
                        r, 0, Qt::AlignRight);
        *row.value = makeLabel(frame, QString::fromLatin1(row.valueName));
        (*row.value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(*row.value, r, 1);
        ++r;
    }
    grid->setRowStretch(r, 1);
    return frame;
}

}  // namespace kelvarro

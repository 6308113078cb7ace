/*
 * Builds the processor page: a report frame filled from a CpuProbe, and a register viewer that
 * runs one CPUID leaf at a time. The measure button asks for confirmation, then fills the report
 * on the GUI thread while the window is busy. Only when CPUID exists does it start a background
 * job that times the clock and writes the MHz label on completion. The viewer's leaf is kept as
 * text in a label: the spin box writes that label and refreshRegisters reads it back. Probe calls
 * are skipped when the page was given no probe.
 */
#include "sysinfo_page.h"

#include "core/busy_job.h"
#include "core/busy_scope.h"
#include "core/guarded_handler.h"
#include "core/widget_factory.h"
#include "libs/cpu_probe.h"
#include "sysinfo/cpu_naming.h"

#include <brennix/display_signature.h>

#include <QGridLayout>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

namespace kelvarro {

namespace {

// Size of each text buffer handed to the probe for the vendor, the brand string and the serial
// number. The buffers start zero-filled, so the text ends at the first NUL.
constexpr int32_t kTextBufferSize = 64;
// Passed to GetCPUClockHi as the measuring time in milliseconds.
constexpr int32_t kClockMeasureMs = 2000;
// Bit 23 of the signature's FeatureFlags decides the MMX row.
constexpr uint32_t kMmxFlag = 1u << 23;

QString bufferText(const char* buffer) {
    return QString::fromLatin1(buffer);
}

}  // namespace

SysInfoPage::SysInfoPage(AppContext& context, CpuProbe* probe, QWidget* parent)
    : QWidget(parent), m_context(context), m_probe(probe) {
    setObjectName(QStringLiteral("SysInfoPage"));
    auto* layout = new QHBoxLayout(this);
    // The report frame gets stretch 3 and the right column 2, so the report takes three fifths of
    // the width.
    layout->addWidget(buildReportFrame(), 3);
    auto* right = new QVBoxLayout;
    right->addWidget(buildRegisterFrame());
    m_renew = makeButton(this, QStringLiteral("CPU_ReNew"), QStringLiteral("CPU測定"));
    right->addWidget(m_renew);
    layout->addLayout(right, 2);
    connect(m_renew, &QPushButton::clicked, this, &SysInfoPage::onRenewClicked);
    // This connection must follow buildRegisterFrame, which creates m_leafUpDown; connecting
    // earlier would use a null pointer.
    connect(m_leafUpDown, &QSpinBox::valueChanged, this, &SysInfoPage::onLeafChanged);
}

void SysInfoPage::onRenewClicked() {
    if (m_probe == nullptr) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("CPUを測定します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    bool measure = false;
    // measure stays false unless runReport returns true inside the guarded call. The busy scope
    // covers only the report, not the clock measurement.
    runGuarded(m_context.prompter, [this, &measure] {
        BusyScope busy(m_context.mainWindow);
        measure = runReport();
    });
    if (!measure) {
        return;
    }
    // Two seconds of busy waiting: off the GUI thread, so the window repaints.
    CpuProbe* probe = m_probe;
    startBusyJob(
        this, m_context.mainWindow,
        [probe](JobControl&) { return QVariant(probe->GetCPUClockHi(kClockMeasureMs)); },
        [this](Job& job, const QVariant& kiloHertz) {
            runGuardedAfter(m_context.prompter, job,
                            [&] { m_cpuSpeed->setText(formatClockMHz(kiloHertz.toInt())); });
        });
}

bool SysInfoPage::runReport() {
    if (m_probe->CpuIDsupport() == 0) {
        return false;
    }
    char buffer[kTextBufferSize] = {};
    QString vendor;
    // A zero or negative return leaves vendor empty, which modelName treats as an unlisted vendor.
    if (m_probe->VenderID(buffer, kTextBufferSize) > 0) {
        vendor = bufferText(buffer);
    }
    CpuSignature signature{};
    m_probe->GetSignature(&signature);
    // Current processors carry family and model beyond the base fields; the
    // report shows and names them as the processor documentation does.
    CpuidRegisters leaf1{};
    m_probe->CPUIDExecute(1, &leaf1);
    // Family and model come from leaf 1's EAX through the brennix helpers, while type and stepping
    // come from the signature.
    const uint32_t family = brennix::displayFamily(leaf1.Eax);
    const uint32_t model = brennix::displayModel(leaf1.Eax);
    m_cpuId->setText(signatureText(signature.ProcessorType, family, model, signature.Stepping));

    // Example: GenuineIntel with family 6 and model 11 gives code 611 and "Intel Pentium Ⅲ/Intel
    // Celeron". When the table has no name, the trimmed brand string replaces it, and an empty
    // brand keeps "Unknown".
    QString name = modelName(vendor, classificationCode(family, model));
    if (name == QLatin1String("Unknown")) {
        char brand[kTextBufferSize] = {};
        m_probe->BrandString(brand, kTextBufferSize);
        const QString trimmed = bufferText(brand).trimmed();
        if (!trimmed.isEmpty()) {
            name = trimmed;
        }
    }
    m_cpuType->setText(name);
    m_cpuMmx->setText((signature.FeatureFlags & kMmxFlag) ? QStringLiteral("Support")
                                                          : QStringLiteral("No Support"));
    // The register viewer is refreshed with whatever leaf the label currently holds.
    refreshRegisters();

    // buffer still holds the vendor text, so it is cleared before SerialNumber writes into it.
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    // A zero return shows No Support instead of the buffer.
    m_cpuSerial->setText(m_probe->SerialNumber(buffer, kTextBufferSize) != 0
                             ? bufferText(buffer)
                             : QStringLiteral("No Support"));
    return true;
}

void SysInfoPage::onLeafChanged(int value) {
    // The label is written first because refreshRegisters reads the leaf from it, not from the
    // spin box.
    m_leafInput->setText(QString::number(value));
    runGuarded(m_context.prompter, [this] { refreshRegisters(); });
}

void SysInfoPage::refreshRegisters() {
    if (m_probe == nullptr) {
        return;
    }
    // The label, not the up-down control, holds the leaf.
    const uint32_t leaf = static_cast<uint32_t>(m_leafInput->text().toInt());
    CpuidRegisters registers{};
    m_probe->CPUIDExecute(leaf, &registers);
    m_eax->setText(registerText(registers.Eax));
    m_ebx->setText(registerText(registers.Ebx));
    m_ecx->setText(registerText(registers.Ecx));
    m_edx->setText(registerText(registers.Edx));
}

QWidget* SysInfoPage::buildReportFrame() {
    auto* frame = makeFrame(this, QStringLiteral("Frame_CPU"), QStringLiteral("CPU"));
    auto* grid = new QGridLayout(frame);
    int row = 0;
    // Each call puts a caption named name_Label in column 0 and a selectable value label in column
    // 1. It stores the value label through the reference and moves on to the next row.
    auto addRow = [&](const QString& name, const QString& caption, QLabel*& value) {
        grid->addWidget(makeLabel(frame, name + QStringLiteral("_Label"), caption), row, 0);
        value = makeLabel(frame, name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, row, 1);
        ++row;
    };
    addRow(QStringLiteral("Obj_CPU_Type"), QStringLiteral("CPU種類"), m_cpuType);
    addRow(QStringLiteral("Obj_CPU_ID"), QStringLiteral("プロセッサシグネチャ"), m_cpuId);
    grid->addWidget(
        makeLabel(frame, QStringLiteral("Obj_CPU_ID_Help"),
                  QStringLiteral("（タイプ・ファミリコード・モデル番号・ステッピングID）")),
        row++, 0, 1, 2, Qt::AlignRight);
    addRow(QStringLiteral("Obj_CPU_MMX"), QStringLiteral("MMXテクノロジー"), m_cpuMmx);
    addRow(QStringLiteral("Obj_CPU_Serial"), QStringLiteral("シリアル番号"), m_cpuSerial);
    addRow(QStringLiteral("Obj_CPU_Speed"), QStringLiteral("周波数"), m_cpuSpeed);
    grid->setColumnStretch(1, 1);
    // The empty row after the last one takes the spare height, keeping the filled rows at the top.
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
    // Transparent text hides the spin box's own number, so only its arrows show beside the label.
    m_leafUpDown->setStyleSheet(QStringLiteral("QSpinBox { color: transparent; }"));
    inputRow->addWidget(m_leafInput);
    inputRow->addWidget(m_leafUpDown);
    inputRow->addWidget(
        makeLabel(frame, QStringLiteral("Obj_CPU_Res_Input_Help"), QStringLiteral("（0～3）")));
    inputRow->addStretch();
    grid->addLayout(inputRow, 0, 1);
    struct Row {
        const char* captionName;
        const char* caption;
        const char* valueName;
        QLabel** value;
    };
    // Each row pairs a caption with the address of the member that receives its value label, so
    // the loop fills m_eax through m_edx.
    const Row rows[] = {
        {"Label4", "EAX", "Obj_CPU_Res_EAX", &m_eax},
        {"Label6", "EBX", "Obj_CPU_Res_EBX", &m_ebx},
        {"Label9", "ECX", "Obj_CPU_Res_ECX", &m_ecx},
        {"Label11", "EDX", "Obj_CPU_Res_EDX", &m_edx},
    };
    // Row 0 holds the leaf input, so the registers start at row 1.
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

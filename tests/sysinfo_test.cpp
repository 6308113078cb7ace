/*
 * Tests the system-information page against FakeCpu, a scripted processor that logs each probe
 * call, and once against the real probe library. Each fixture builds the page over a fresh
 * AppFixture. renew() presses the renew button and then drains the job list, because the
 * measurement ends on a job and the labels are complete only after it. The call logs fix the order
 * in which the page asks the probe, and the label texts, found by object name, fix how the
 * registers are read.
 */
#include "libs/cpu_probe.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "sysinfo/cpu_naming.h"
#include "sysinfo/sysinfo_page.h"

#include <QLabel>
#include <QSpinBox>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// A processor made of register values; records the calls in order.
class FakeCpu final : public CpuProbe {
public:
    int32_t CpuIDsupport() override {
        calls << "CpuIDsupport";
        return support;
    }
    int32_t VenderID(char* buffer, int32_t size) override {
        calls << "VenderID";
        // Copies at most size - 1 characters; the page learns whether the vendor was read from the
        // return value, not from the text.
        std::strncpy(buffer, vendor, static_cast<size_t>(size) - 1);
        return vendorResult;
    }
    int32_t GetSignature(CpuSignature* signature) override {
        calls << "GetSignature";
        // Only the low four bits of each field come from the leaf-1 EAX here, so any extended
        // family or model the page shows must come from CPUIDExecute 1.
        signature->Stepping = leaf1Eax & 0xF;
        signature->Model = (leaf1Eax >> 4) & 0xF;
        signature->Family = (leaf1Eax >> 8) & 0xF;
        signature->ProcessorType = (leaf1Eax >> 12) & 0x3;
        signature->FeatureFlags = features;
        return 1;
    }
    int32_t CPUIDExecute(uint32_t leaf, CpuidRegisters* registers) override {
        calls << QString("CPUIDExecute %1").arg(leaf);
        *registers = leaf == 1 ? CpuidRegisters{leaf1Eax, 0, 0, features}
                               : CpuidRegisters{leaf, 0xBFEBFBFFu, 7, 1231384169u};
        return 0;
    }
    int32_t SerialNumber(char* buffer, int32_t size) override {
        calls << "SerialNumber";
        std::strncpy(buffer, serial, static_cast<size_t>(size) - 1);
        // Returns the length of the serial; an empty serial returns 0, which the report shows as
        // "No Support".
        return static_cast<int32_t>(std::strlen(serial));
    }
    uint32_t BrandString(char* buffer, int32_t size) override {
        calls << "BrandString";
        std::strncpy(buffer, brand, static_cast<size_t>(size) - 1);
        return 0x80000008u;
    }
    int32_t GetCPUClockHi(int32_t milliseconds) override {
        calls << QString("GetCPUClockHi %1").arg(milliseconds);
        // With 2394560 returned, the report shows 2394.56MHz, the value divided by 1000.
        return 2394560;
    }

    QStringList calls;
    int32_t support = 1;
    const char* vendor = "GenuineIntel";
    int32_t vendorResult = 13;
    uint32_t leaf1Eax = 0x06B1;  // family 6, model 11, stepping 1
    // Bit 23 is set, so the first report shows MMX as "Support".
    uint32_t features = 1u << 23;
    const char* serial = "";
    const char* brand = "";
};

struct SysInfoFixture {
    AppFixture app;
    FakeCpu cpu;
    // Declared after app and cpu, so both exist before the page is built and outlive it.
    SysInfoPage page{app.context, &cpu};
    QString label(const char* name) { return page.findChild<QLabel*>(name)->text(); }
    // The measurement runs as a job; the report is complete when it ends.
    void renew() {
        page.onRenewClicked();
        testing::finishJobs();
    }
};

TEST(SysInfoPage, ReportFillsTheLabelsInTheDesignedOrder) {
    SysInfoFixture f;
    f.renew();
    ASSERT_EQ(f.app.prompter.asked.size(), 1);
    EXPECT_EQ(f.app.prompter.asked[0].text, "CPUを測定します。よろしいですか？");
    EXPECT_EQ(f.app.prompter.asked[0].title, "確認");
    // Leaf 1 follows GetSignature and leaf 0 follows leaf 1; this family-6 signature brings no
    // BrandString call, and the clock is measured over 2000 milliseconds.
    EXPECT_EQ(f.cpu.calls,
              QStringList({"CpuIDsupport", "VenderID", "GetSignature", "CPUIDExecute 1",
                           "CPUIDExecute 0", "SerialNumber", "GetCPUClockHi 2000"}));
    EXPECT_EQ(f.label("Obj_CPU_Type"), "Intel Pentium Ⅲ/Intel Celeron");
    EXPECT_EQ(f.label("Obj_CPU_ID"), "0・6・11・1");
    EXPECT_EQ(f.label("Obj_CPU_MMX"), "Support");
    EXPECT_EQ(f.label("Obj_CPU_Serial"), "No Support");
    EXPECT_EQ(f.label("Obj_CPU_Speed"), "2394.56MHz");
    // The EBX label shows 0xBFEBFBFF read as a signed 32-bit number: 3219913727 - 4294967296 =
    // -1075053569.
    EXPECT_EQ(f.label("Obj_CPU_Res_EBX"), "-1075053569");
}

TEST(SysInfoPage, CurrentProcessorsShowDisplayFamilyAndTheirBrandString) {
    SysInfoFixture f;
    f.cpu.vendor = "AuthenticAMD";
    // Extended family 0x0B, extended model 0x4, family 0xF, model 0x1, stepping 2.
    f.cpu.leaf1Eax = (0x0Bu << 20) | (0x4u << 16) | (0xFu << 8) | (0x1u << 4) | 0x2;
    f.cpu.brand = "  AMD EPYC 9B14 96-Core Processor  ";
    f.cpu.serial = "0000-0686-0000-ABCD-1234-0000";
    f.renew();
    // Family 15 plus extended family 11 gives 26, and extended model 4 placed above model 1 gives
    // 0x41 = 65; the leading 0 is the processor type.
    EXPECT_EQ(f.label("Obj_CPU_ID"), "0・26・65・2");
    // The brand string is shown with its surrounding spaces trimmed.
    EXPECT_EQ(f.label("Obj_CPU_Type"), "AMD EPYC 9B14 96-Core Processor");
    EXPECT_EQ(f.label("Obj_CPU_Serial"), "0000-0686-0000-ABCD-1234-0000");
}

TEST(SysInfoPage, VendorFailureNamesUnknownAndNoCpuidChangesNothing) {
    SysInfoFixture f;
    f.cpu.vendorResult = 0;
    f.renew();
    EXPECT_EQ(f.label("Obj_CPU_Type"), "Unknown");

    SysInfoFixture g;
    g.cpu.support = 0;
    g.renew();
    // Without CPUID support the page stops after the first call and leaves every label empty.
    EXPECT_EQ(g.cpu.calls, QStringList({"CpuIDsupport"}));
    EXPECT_EQ(g.label("Obj_CPU_Type"), "");
}

TEST(SysInfoPage, AnsweringNoCallsNothing) {
    SysInfoFixture f;
    f.app.prompter.answers.push_back(PromptAnswer::No);
    f.renew();
    // A No in the confirmation box stops the report before the probe is touched, CpuIDsupport
    // included.
    EXPECT_TRUE(f.cpu.calls.isEmpty());
}

TEST(SysInfoPage, UpDownSetsTheLeafLabelAndRefreshesTheRegisters) {
    SysInfoFixture f;
    EXPECT_EQ(f.label("Obj_CPU_Res_Input"), "0");
    EXPECT_EQ(f.label("Obj_CPU_Res_EAX"), "");
    f.page.findChild<QSpinBox*>("Obj_CPU_Res_Input_UD")->setValue(3);
    EXPECT_EQ(f.label("Obj_CPU_Res_Input"), "3");
    // Moving the spin box runs the chosen leaf at once, with no confirmation box and no job;
    // nothing had run before, which is why the EAX label started empty.
    EXPECT_EQ(f.cpu.calls, QStringList({"CPUIDExecute 3"}));
    EXPECT_EQ(f.label("Obj_CPU_Res_EAX"), "3");
    EXPECT_EQ(f.label("Obj_CPU_Res_EDX"), "1231384169");
    f.page.findChild<QSpinBox*>("Obj_CPU_Res_Input_UD")->setValue(9);
    EXPECT_EQ(f.label("Obj_CPU_Res_Input"), "3") << "the range stops at 3";
}

TEST(SysInfoPage, RealProbeRegistersSpellTheVendor) {
    AppFixture app;
    LibraryBinder binder(KELVARRO_BIN_DIR);
    BrennixLibrary probe(binder);
    if (probe.CpuIDsupport() == 0) {
        GTEST_SKIP() << "no CPUID on this processor";
    }
    char vendor[13] = {};
    probe.VenderID(vendor, sizeof vendor);
    SysInfoPage page(app.context, &probe);
    // The spin box still holds leaf 0, so this reads the registers of leaf 0.
    page.refreshRegisters();
    auto reg = [&](const char* name) {
        // The labels hold the signed reading; toInt and the cast back to uint32_t restore the
        // register's bits.
        return static_cast<uint32_t>(page.findChild<QLabel*>(name)->text().toInt());
    };
    char spelled[13] = {};
    const uint32_t words[3] = {reg("Obj_CPU_Res_EBX"), reg("Obj_CPU_Res_EDX"),
                               reg("Obj_CPU_Res_ECX")};
    // EBX, EDX and ECX, in that order, hold the twelve vendor characters; copying the words byte
    // by byte relies on the little-endian x86 order, and the zeroed thirteenth byte ends the
    // string.
    std::memcpy(spelled, words, 12);
    EXPECT_STREQ(spelled, vendor);
}

}  // namespace
}  // namespace kelvarro

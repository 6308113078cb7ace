/*
 * Declares CpuProbe, the CPU probe calls the system-information page makes, and BrennixLibrary,
 * which forwards each call unchanged to a BoundFunction of the same signature. Code holding a
 * CpuProbe can run against any other implementation of these seven calls.
 */
#pragma once

#include "core/library_binder.h"

#include <brennix.h>

#include <cstdint>

namespace kelvarro {

// The CPU probe library as the system-information page uses it.
class CpuProbe {
public:
    // The destructor is virtual, so a BrennixLibrary can be deleted through a CpuProbe pointer.
    virtual ~CpuProbe() = default;
    virtual int32_t CpuIDsupport() = 0;
    // VenderID and SerialNumber fill a caller-owned buffer of the given size.
    virtual int32_t VenderID(char* buffer, int32_t size) = 0;
    virtual int32_t GetSignature(CpuSignature* signature) = 0;
    virtual int32_t CPUIDExecute(uint32_t leaf, CpuidRegisters* registers) = 0;
    virtual int32_t SerialNumber(char* buffer, int32_t size) = 0;
    // BrandString alone returns uint32_t; the others return int32_t.
    virtual uint32_t BrandString(char* buffer, int32_t size) = 0;
    // May be called from a worker thread.
    virtual int32_t GetCPUClockHi(int32_t milliseconds) = 0;
};

// libBrennix.so of the program folder, each function bound at its first call.
class BrennixLibrary final : public CpuProbe {
public:
    explicit BrennixLibrary(LibraryBinder& binder);
    int32_t CpuIDsupport() override { return m_cpuIdSupport(); }
    int32_t VenderID(char* buffer, int32_t size) override { return m_venderId(buffer, size); }
    int32_t GetSignature(CpuSignature* signature) override { return m_getSignature(signature); }
    int32_t CPUIDExecute(uint32_t leaf, CpuidRegisters* registers) override {
        return m_cpuidExecute(leaf, registers);
    }
    int32_t SerialNumber(char* buffer, int32_t size) override {
        return m_serialNumber(buffer, size);
    }
    uint32_t BrandString(char* buffer, int32_t size) override {
        return m_brandString(buffer, size);
    }
    int32_t GetCPUClockHi(int32_t milliseconds) override { return m_getCpuClockHi(milliseconds); }

private:
    // Each member's signature matches its wrapper, so a call passes its arguments and result
    // straight through.
    BoundFunction<int32_t()> m_cpuIdSupport;
    BoundFunction<int32_t(char*, int32_t)> m_venderId;
    BoundFunction<int32_t(CpuSignature*)> m_getSignature;
    BoundFunction<int32_t(uint32_t, CpuidRegisters*)> m_cpuidExecute;
    BoundFunction<int32_t(char*, int32_t)> m_serialNumber;
    BoundFunction<uint32_t(char*, int32_t)> m_brandString;
    BoundFunction<int32_t(int32_t)> m_getCpuClockHi;
};

}  // namespace kelvarro

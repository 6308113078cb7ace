/*
 * Binds the seven probe functions: each BoundFunction gets the libBrennix.so handle from
 * binder.library along with its exported symbol name.
 */
#include "cpu_probe.h"

namespace kelvarro {

namespace {
const QString kLibrary = QStringLiteral("libBrennix.so");
}

BrennixLibrary::BrennixLibrary(LibraryBinder& binder)
    : m_cpuIdSupport(binder.library(kLibrary), "CpuIDsupport"),
      m_venderId(binder.library(kLibrary), "VenderID"),
      m_getSignature(binder.library(kLibrary), "GetSignature"),
      m_cpuidExecute(binder.library(kLibrary), "CPUIDExecute"),
      m_serialNumber(binder.library(kLibrary), "SerialNumber"),
      m_brandString(binder.library(kLibrary), "BrandString"),
      m_getCpuClockHi(binder.library(kLibrary), "GetCPUClockHi") {}

}  // namespace kelvarro

#include "zip_libraries.h"

namespace kelvarro {

Unzip32Library::Unzip32Library(LibraryBinder& binder)
    : m_unzip(binder.library(QStringLiteral("libUNZIP32.so")), "UnZip") {}

Zip32jLibrary::Zip32jLibrary(LibraryBinder& binder)
    : m_zip(binder.library(QStringLiteral("libZIP32J.so")), "Zip"),
      m_setProgressCallback(binder.library(QStringLiteral("libZIP32J.so")),
                            "ZipSetProgressCallback") {}

void Zip32jLibrary::bindAll() {
    m_zip.resolved();
    m_setProgressCallback.resolved();
}

int32_t Zip32jLibrary::Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                           const std::function<void(uint32_t)>& progress) {
    auto forward = [](void* userData, uint32_t permille) {
        (*static_cast<const std::function<void(uint32_t)>*>(userData))(permille);
    };
    m_setProgressCallback(progress ? +forward : nullptr,
                          const_cast<std::function<void(uint32_t)>*>(&progress));
    const int32_t result = m_zip(owner, commandLine, output, outputSize);
    m_setProgressCallback(nullptr, nullptr);
    return result;
}

}  // namespace kelvarro

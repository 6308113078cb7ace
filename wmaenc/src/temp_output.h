// An output file written under a temporary name beside its final path.
#pragma once

#include <string>

namespace daskoro {

class TempOutput {
public:
    ~TempOutput() { discard(); }

    // Creates an empty, uniquely named file in finalPath's folder.
    bool create(const std::string &finalPath);
    const std::string &tempPath() const { return m_tempPath; }
    // Renames the file into place; on failure removes it.
    bool commit();
    // Removes the file, if one is pending.
    void discard();

private:
    std::string m_finalPath;
    std::string m_tempPath;
};

} // namespace daskoro

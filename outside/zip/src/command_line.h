// Parsers for the ZIP32J / UNZIP32 command lines. Pure: no file system access.
#pragma once

#include <string>
#include <vector>

namespace zip32 {

struct UnzipCommand {
    std::string archivePath;
    std::string destinationDir;
    std::vector<std::string> patterns;  // empty: every entry
    bool overwrite = false;
};

struct ZipCommand {
    std::string archivePath;
    std::string baseDir;
    std::string listFilePath;        // empty when no @ is given
    std::vector<std::string> names;  // names given on the line itself
    bool recurse = false;
    int level = 6;
};

// Both return an empty string on success, else a one-line reason.
std::string parseUnzipCommandLine(const std::string& line, UnzipCommand& command);
std::string parseZipCommandLine(const std::string& line, ZipCommand& command);

}  // namespace zip32

#pragma once
// Runs a table of crafted files through one helper request in a child
// process and compares each file's result line.
#include "support.h"

#include <string>
#include <vector>

namespace hostile {

struct CorpusCase {
    std::string name;
    Bytes bytes;
    // The result line, or its leading fields up to a tab.
    std::string expected;
};

// Address space the child may use outside sanitizer builds: a hostile file
// must not make a library take more than a real image or track needs.
inline constexpr std::uint64_t kMemoryLimitBytes = 1536ull << 20;

// `op` is a batch request of hostile_helper ("todib", "wav", "mp3"). Files
// go into a fresh folder; "wav" also gets an output folder that must stay
// empty. Fails the test on a crash, a hang or a wrong line.
void expectCorpus(const std::string& op, const std::vector<CorpusCase>& cases);

}  // namespace hostile

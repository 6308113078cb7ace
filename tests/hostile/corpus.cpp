/*
 * Writes every case into a fresh in folder as case0, case1 and so on, and passes them all to one
 * helper request. That request runs in a single child limited to kMemoryLimitBytes and 40 seconds.
 * Result line i is then matched against case i. The child must exit with status 0, and for wav the
 * out folder must stay empty.
 */
#include "corpus.h"

#include <gtest/gtest.h>

namespace hostile {

void expectCorpus(const std::string& op, const std::vector<CorpusCase>& cases) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::vector<std::string> args{op};
    if (op == "wav")
        args.push_back((dir / "out").string());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path file = dir / ("in/case" + std::to_string(i));
        writeFile(file, cases[i].bytes);
        args.push_back(file.string());
    }
    ChildOptions options;
    options.memoryLimitBytes = kMemoryLimitBytes;
    options.timeoutMs = 40000;
    const ChildRun run = runHelper(args, options);
    EXPECT_FALSE(run.timedOut) << "hung\n" << run.output;
    EXPECT_TRUE(run.exited && run.exitStatus == 0) << "status " << run.exitStatus << "\n"
                                                   << run.output;
    const auto lines = run.lines();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Fewer lines than cases means the child stopped early. The first missing case is reported
        // once, and the rest are skipped.
        if (i >= lines.size()) {
            ADD_FAILURE() << cases[i].name << ": no result (the child ended here)\n" << run.output;
            break;
        }
        const std::string& line = lines[i];
        const std::string& want = cases[i].expected;
        // A match is the whole line, or want followed by a tab. For example, want ok matches ok
        // and ok\t3x2 but not okay.
        const bool matches =
            line.rfind(want, 0) == 0 && (line.size() == want.size() || line[want.size()] == '\t');
        EXPECT_TRUE(matches) << cases[i].name << ": got \"" << line << "\", want \"" << want
                             << "\"";
    }
    EXPECT_EQ(listTree(dir / "out"), std::vector<std::string>{}) << "left in the output folder";
}

}  // namespace hostile

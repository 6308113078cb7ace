#pragma once

#include "core/program_folder.h"
#include "core/prompter.h"

namespace kelvarro {

// Tests the four output folders beside the program in their fixed order;
// each missing one is announced in a "報告" box and then created. A folder
// that cannot be created is reported and start-up goes on: the tool that
// needs it reports its own failure later.
void ensureOutputFolders(const ProgramFolder& folder, Prompter& prompter);

}  // namespace kelvarro

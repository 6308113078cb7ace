/*
 * Checks that the overwrite question escapes control bytes in the name.
 */
#include "unlock_ui.h"

#include <gtest/gtest.h>

TEST(OverwriteText, OverwriteQuestionShowsTheEscapedName) {
    EXPECT_EQ(sfxstub::overwriteText("a\nb\x1B"),
              std::string("a\\x0Ab\\x1B\n") + sfxstub::texts::kOverwriteQuestion);
}
